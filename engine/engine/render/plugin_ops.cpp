// Plug-in operations of the application's plugin messages: during a live play they travel to the
// render thread and are applied to the play's effects host between blocks, under the lane gate;
// otherwise they go to the live effects host on the message thread. Operations the render thread
// is done with go back through the finished ring, so that it frees nothing.
#include <exception>
#include <memory>
#include <utility>

#include "engine/effects/fxrack_host.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/render/render.h"
#include "engine/export/synth/synth_session.h"

namespace tessaro::audio_engine::engine {
namespace {

void applyPluginOp(effects::FxrackHost& host, const detail::PluginOp& op) {
  switch (op.kind) {
    case detail::PluginOp::kSetParameters:
      host.setParameters(op.lane, op.parameters);
      break;
    case detail::PluginOp::kEnableProcessing:
      host.enablePluginProcessing(op.lane, op.pluginId, op.enabled);
      break;
    case detail::PluginOp::kLoopcloudVolume:
      host.setLoopcloudVolume(op.volume);
      break;
    default:
      break;
  }
}

}  // namespace

void Engine::Impl::pluginOp(PluginOpRequest request) {
  if (request.kind != detail::PluginOp::kLoopcloudVolume && static_cast<std::uint32_t>(request.lane) >= 64) return;
  auto op = std::make_unique<detail::PluginOp>();
  op->kind = request.kind;
  op->lane = request.lane;
  op->pluginId = std::move(request.pluginId);
  op->enabled = request.enabled;
  op->volume = request.volume;
  if (request.kind == detail::PluginOp::kSetParameters) {
    for (PluginParameterEntry& entry : request.parameters) {
      synth::ParameterChange change;
      change.parameterId = std::move(entry.parameterId);
      change.parameterName = std::move(entry.parameterName);
      change.pluginId = op->pluginId;
      change.value = entry.value;
      change.hasParameterId = !change.parameterId.empty();
      change.hasPluginId = !change.pluginId.empty();
      op->parameters.push_back(std::move(change));
    }
  }
  if (overridesWait_.load() != 0) {
    postOp(LiveOp::pluginOp(op.release()));
    return;
  }
  forwardPluginOp(std::move(op));
}

void Engine::Impl::forwardPluginOp(std::unique_ptr<detail::PluginOp> op) {
  std::shared_ptr<detail::PluginOp> shared(std::move(op));
  postToMessageThread([this, shared] {
    runOrDeferLive([this, shared] {
      if (!liveHost_) return;
      try {
        applyPluginOp(*liveHost_, *shared);
      } catch (const std::exception&) {
        // A refused operation changes nothing; the application sees the plug-in as it is.
      }
    });
  });
}

void Engine::Impl::takePluginOp(detail::PluginOp* op) {
  const bool liveRender = render_ && render_->live();
  if (!liveRender && !livePlayActive()) {
    forwardPluginOp(std::unique_ptr<detail::PluginOp>(op));
    return;
  }
  if (pendingPluginOps_.size() >= kPendingPluginOps) {
    finishPluginOp(op);
    return;
  }
  pendingPluginOps_.push_back(op);
}

void Engine::Impl::deliverPluginOps() {
  if (pendingPluginOps_.empty()) return;
  if (!(render_ && render_->live())) {
    if (livePlayActive()) return;
    for (detail::PluginOp* op : pendingPluginOps_) forwardPluginOp(std::unique_ptr<detail::PluginOp>(op));
    pendingPluginOps_.clear();
    return;
  }
  effects::FxrackHost* host = render_->session->effectsHost();
  std::uint64_t heldBack = 0;
  std::size_t kept = 0;
  for (detail::PluginOp* op : pendingPluginOps_) {
    if (host == nullptr) {
      finishPluginOp(op);
      continue;
    }
    const bool needsLane = op->kind != detail::PluginOp::kLoopcloudVolume;
    const std::uint64_t bit = needsLane ? 1ull << (static_cast<std::uint32_t>(op->lane) & 63u) : 0;
    if (needsLane && ((heldBack & bit) != 0 || !host->enterLane(op->lane))) {
      heldBack |= bit;
      pendingPluginOps_[kept++] = op;
      continue;
    }
    try {
      applyPluginOp(*host, *op);
    } catch (const std::exception&) {
      // As on the message thread: a refused operation changes nothing.
    }
    if (needsLane) host->exitLane(op->lane);
    finishPluginOp(op);
  }
  pendingPluginOps_.resize(kept);
}

void Engine::Impl::finishPluginOp(detail::PluginOp* op) {
  std::atomic<detail::PluginOp*>& slot = finishedPluginOps_[finishedWrite_];
  if (slot.load(std::memory_order_acquire) != nullptr) {
    delete op;  // the ring is full: nobody drained it
    return;
  }
  slot.store(op, std::memory_order_release);
  finishedWrite_ = (finishedWrite_ + 1) % finishedPluginOps_.size();
}

void Engine::Impl::drainReturnRings() {
  heldDrops_.freeDropped();
  releasedBuffers_.drain();
  spentCommands_.drain();
  for (;;) {
    detail::PluginOp* op = finishedPluginOps_[finishedRead_].exchange(nullptr, std::memory_order_acq_rel);
    if (op == nullptr) return;
    delete op;
    finishedRead_ = (finishedRead_ + 1) % finishedPluginOps_.size();
  }
}

}  // namespace tessaro::audio_engine::engine
