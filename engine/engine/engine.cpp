/*
 * Passes the engine's public calls on to a single Impl that holds all the state, made in the
 * constructor and destroyed with the engine. A few calls add a step here: loadProject warms the
 * effects, pluginLoadResult queues its work for the message thread, and the stems calls first
 * check that there is a controller.
 */
#include "engine/engine/engine.h"

#include "engine/engine/engine_impl.h"
#include "engine/engine/render/render.h"
#include "engine/engine/render/ring_sink.h"
#include "engine/engine/stems_relay.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/synth/kernels/kernel_table.h"

namespace tessaro::audio_engine::engine {

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// Impl, which the header only declares.
Engine::~Engine() = default;

RecordsResult Engine::applyRecords(model::ChangeSet changes) { return impl_->applyRecords(std::move(changes)); }

RecordsResult Engine::loadProject(model::ChangeSet changes) {
  RecordsResult result = impl_->loadProject(std::move(changes));
  // Only accepted records warm the effects; after a refusal the result goes back with nothing
  // further done. applyRecords has no such step.
  if (result.accepted) impl_->warmEffects();
  return result;
}

std::shared_ptr<const model::Project> Engine::project() const { return impl_->project(); }

void Engine::pump() { impl_->pumpMessageThread(); }

void Engine::stop() { impl_->requestStop(); }

std::int32_t Engine::playState() const { return impl_->playState(); }

std::vector<std::string> Engine::playNotes() const { return impl_->playNotes(); }

TimingRecord Engine::lastTiming() const { return impl_->lastTiming(); }

exporter::ExportReport Engine::exportProject(exporter::AudioSink* sink, exporter::ExportOptions options) {
  return impl_->exportProject(sink, std::move(options));
}

void Engine::pluginOp(PluginOpRequest request) { impl_->pluginOp(std::move(request)); }

void Engine::pluginLoadResult(std::int32_t lane, const std::string& requestedId, const std::string& loadedId) {
  Impl* impl = impl_.get();
  // The ids are captured by value, since the caller's strings may be gone by the time the message
  // thread runs this. The Impl is captured as a plain pointer, so it must outlive the queued work.
  impl->postToMessageThread(
      [impl, lane, requestedId, loadedId] { impl->pluginLoadResult(lane, requestedId, loadedId); });
}

void Engine::withLiveEffects(std::function<void(effects::FxrackHost*)> fn) { impl_->withLiveEffects(std::move(fn)); }

void Engine::withLivePlugin(std::int32_t lane, const std::string& pluginId,
                            std::function<void(effects::FxrackHost*)> fn) {
  impl_->withLivePlugin(lane, pluginId, std::move(fn));
}

std::string Engine::isa() { return synth::kernelSetName(); }

void Engine::configureStems(const std::string& device, std::uint64_t cacheSizeMB) {
  StemsController* controller = impl_->stemsController();
  // Leaving here also avoids the relay call below, which relies on a relay being there whenever a
  // controller is.
  if (controller == nullptr) return;
  controller->configure(device, cacheSizeMB);
  // Runs after configure, so the controller already has the new device and cache size.
  impl_->stemsRelay()->applyAvailability();
}

void Engine::cancelStems(const std::string& audioKey) {
  if (StemsController* controller = impl_->stemsController()) controller->cancel(audioKey);
}

void Engine::cancelStemsPrepare(const std::string& prepareId) {
  if (StemsController* controller = impl_->stemsController()) controller->cancelPrepare(prepareId);
}

void Engine::clearStems(const std::string& audioKey) {
  if (StemsController* controller = impl_->stemsController()) controller->clear(audioKey);
}

// The same test that guards the stems calls above, so false means that they have no effect.
bool Engine::hasStems() const { return impl_->stemsController() != nullptr; }

std::size_t Engine::pullBlocks(std::span<AudioBlock> blocks) { return impl_->pullBlocks(blocks); }

bool Engine::isHolding() const { return impl_->isHolding(); }
bool Engine::emptyPullExcused() const { return impl_->emptyPullExcused(); }

EngineStatistics Engine::statsSnapshot() const { return impl_->statsSnapshot(); }

std::vector<SourcePosition> Engine::sourcePositions() const { return impl_->sourcePositions(); }

ControlValues Engine::controlValuesSnapshot() const { return impl_->controlValuesSnapshot(); }

}  // namespace tessaro::audio_engine::engine
