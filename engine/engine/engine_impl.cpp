#include "engine/engine/engine_impl.h"

#include <cmath>
#include <limits>
#include <system_error>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/side_files/source_index.h"
#include "engine/effects/fxrack_host.h"
#include "engine/engine/render/render.h"
#include "engine/engine/render/ring_sink.h"
#include "engine/engine/stems_relay.h"
#include "engine/model/project/project.h"
#include "engine/model/store/record_store.h"
#include "engine/stems/service/controller/stems_controller.h"

namespace tessaro::audio_engine::engine {

Engine::Impl::Impl(EngineOptions options)
    : options_(std::move(options)),
      store_(std::make_unique<model::RecordStore>()),
      recordsApplySeconds_(std::numeric_limits<double>::quiet_NaN()),
      outputRing_(options_.ringBlocks, options_.minimumFill, options_.fillRelaxCount),
      sourceIndex_(std::make_shared<render::SourceIndex>(options_.chunkMaps, options_.chunkMapsMaxBytes)) {
  if (options_.stems && !options_.stemCache.empty()) {
    auto cache = audioCache();
    stemsRelay_ = std::make_unique<StemsRelay>(options_.events, cache);
    StemsSettings settings;
    settings.cacheDirectory = options_.stemCache;
    settings.helper = options_.stems->helper;
    settings.models = options_.stems->models;
    settings.helperArguments = options_.stems->helperArguments;
    settings.device = "auto";
    settings.cacheSizeMB = 10000;
    stemsController_ = std::make_unique<StemsController>(
        std::move(settings), [this](const std::string& audioKey) { return stemSource(audioKey); },
        stemsRelay_.get());
  }
  // A thread that cannot start leaves the constructor with everything made so far destroyed; the
  // render thread then has to be stopped by hand, as the destructor does not run.
  try {
    renderThread_ = std::thread([this] { renderLoop(); });
  } catch (const std::system_error&) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  try {
    controlThread_ = std::thread([this] { controlLoop(); });
  } catch (const std::system_error&) {
    renderQuit_.store(1);
    wakeRender();
    renderThread_.join();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

Engine::Impl::~Impl() {
  closing_.exchange(1);
  if (options_.events != nullptr) options_.events->engineClosing();
  // Ends whatever play work runs before the queue drains.
  interrupt([this](std::uint64_t) { stopPlay(); });
  // A render that no play owns (one driven from outside a play) ends too and its session goes, so
  // that the render thread never reaches into the live effects host after the teardown below.
  post([this] {
    const std::uint64_t generation = nextGeneration();
    postRender(detail::StopRender{generation});
    awaitRenderGeneration(generation);
    retire(nullptr);
  });
  const bool caller = options_.messageThread == kMessageThreadCaller;
  // The live effects host is destroyed on the message thread: in 'render' mode the control thread
  // hands its teardown to the render thread.
  if (!caller) post([this] { runOnMessageThread([this] { tearDownLiveEffects(); }, false); });
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    controlStop_ = true;
  }
  controlCondition_.notify_one();
  // In 'caller' mode the control thread may wait for message-thread work that no pump will run any
  // more: this thread serves it until the control thread is gone.
  while (caller && !controlExited_.load()) {
    drainMessageQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  controlThread_.join();
  if (caller) drainMessageQueue();
  liveHost_.reset();
  hostProject_.reset();
  renderQuit_.store(1);
  wakeRender();
  renderThread_.join();
  // Plug-in operations still in the op ring belong to nobody now.
  liveOps_.forEachPending([](LiveOp& op) {
    if (op.kind == LiveOp::kPluginOp) delete op.operation();
  });
  for (detail::PluginOp* op : pendingPluginOps_) delete op;
  pendingPluginOps_.clear();
  drainReturnRings();
}

std::optional<exporter::EffectsOptions> Engine::Impl::effectsOptions() const {
  if (!options_.effects) return std::nullopt;
  exporter::EffectsOptions copy = *options_.effects;
  copy.pumpMessages = mainLoopTurn();
  return copy;
}

void Engine::Impl::addPlayNote(const std::string& text) {
  std::lock_guard<std::mutex> lock(playNotesMutex_);
  playNotes_.push_back(text);
}

std::vector<std::string> Engine::Impl::playNotes() const {
  std::lock_guard<std::mutex> lock(playNotesMutex_);
  return playNotes_;
}

void Engine::Impl::noteEffectsFailure(const std::string& text) {
  const std::int32_t failures = effectsFailures_.fetch_add(1) + 1;
  if (failures > 3) return;
  std::string note = "an effects call failed: its lanes played that block dry: " + text;
  if (failures == 3) note += " (further ones are not named)";
  addPlayNote(note);
}

void Engine::Impl::setPlayState(std::int32_t state) {
  playState_.store(state);
  if (options_.events != nullptr) options_.events->stateChanged(state);
}

}  // namespace tessaro::audio_engine::engine
