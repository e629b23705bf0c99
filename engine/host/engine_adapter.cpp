/*
 * Forwards the host's calls to the one engine::Engine it owns, and throws NotImplemented through
 * notYet for those the engine does not offer. Exports are the exception: exportProject takes the
 * engine's current project and runs exporter::exportMix itself. For that the constructor keeps the
 * stem cache, thread count and effects from the options before the engine takes them over.
 */
#include "engine/host/engine_adapter.h"

#include <stdexcept>

#include "engine/export/export_mix.h"
#include "engine/host/not_implemented.h"

namespace tessaro::audio_engine::host {
namespace {

// Being noreturn lets a function with a result, such as override, end in this call without a
// return statement.
[[noreturn]] void notYet(const char* operation) {
  throw NotImplemented(std::string("the engine has no ") + operation + " yet");
}

}  // namespace

// The three kept options must be read before std::move gives the options away. Members are
// initialised in the order the class declares them, not in the order of this list, so engine_ has
// to stay declared after the other three.
EngineAdapter::EngineAdapter(engine::EngineOptions options)
    : stemCache_(options.stemCache),
      threads_(options.threads),
      effects_(options.effects),
      engine_(std::make_unique<engine::Engine>(std::move(options))) {}

void EngineAdapter::pump() { engine_->pump(); }
void EngineAdapter::stop() { engine_->stop(); }
std::int32_t EngineAdapter::playState() const { return engine_->playState(); }
engine::RecordsResult EngineAdapter::loadProject(model::ChangeSet changes) {
  return engine_->loadProject(std::move(changes));
}
engine::RecordsResult EngineAdapter::applyRecords(model::ChangeSet changes) {
  return engine_->applyRecords(std::move(changes));
}
exporter::ExportReport EngineAdapter::exportProject(exporter::AudioSink* sink, exporter::ExportOptions options) {
  // The engine's own export entry is not in this build: the export runs here on the engine's
  // current project, with the engine's stem cache, workers and effects library.
  auto project = engine_->project();
  // Both refusals come before the sink is touched, so a refused export has written nothing to it.
  if (!project) throw std::runtime_error("no project is loaded");
  const auto state = engine_->playState();
  // Play states 1 and 2 refuse the export; with any other value it goes ahead.
  if (state == 1 || state == 2) throw std::runtime_error("a play is running: stop it first");
  // Whatever the caller put in these three fields is overwritten; the other options pass through
  // as given. The options came by value, so the caller's own copy does not change.
  options.stemCache = stemCache_;
  options.threads = static_cast<std::int32_t>(threads_);
  options.effects = effects_;
  return exporter::exportMix(project, sink, std::move(options));
}
// The calls that end in notYet ignore their arguments and throw before changing anything, so a
// caller has to expect NotImplemented from them.
void EngineAdapter::seek(double, bool, double) { notYet("seek"); }
void EngineAdapter::planStemsAround(std::int64_t, bool) { notYet("planStemsAround"); }
void EngineAdapter::setLoop(std::int64_t, std::int64_t) { notYet("setLoop"); }
void EngineAdapter::clearLoop() { notYet("clearLoop"); }
bool EngineAdapter::override(std::int32_t, const std::string&, std::optional<double>) { notYet("override"); }
void EngineAdapter::skipAutomation(std::int32_t) { notYet("skipAutomation"); }
void EngineAdapter::setStemSolos(const std::map<std::string, std::string>&) { notYet("setStemSolos"); }
void EngineAdapter::setAutomaticVolume(bool) { notYet("setAutomaticVolume"); }
void EngineAdapter::setMetronome(bool, std::optional<double>, std::int32_t) { notYet("setMetronome"); }
void EngineAdapter::setPreviewMode(bool, bool, double) { notYet("setPreviewMode"); }
// Configuring, cancelling and clearing stems reach the engine, but starting them does not:
// separateStems and prepareStems throw.
void EngineAdapter::configureStems(const std::string& device, std::uint64_t cacheSizeMB) {
  engine_->configureStems(device, cacheSizeMB);
}
void EngineAdapter::separateStems(const std::string&, const std::string&) { notYet("separateStems"); }
// A prepare is cancelled by its own id, while cancelStems and clearStems go by the audio key.
void EngineAdapter::cancelStemsPrepare(const std::string& prepareId) { engine_->cancelStemsPrepare(prepareId); }
void EngineAdapter::cancelStems(const std::string& audioKey) { engine_->cancelStems(audioKey); }
void EngineAdapter::clearStems(const std::string& audioKey) { engine_->clearStems(audioKey); }
void EngineAdapter::prepareStems(const std::string&, std::int64_t, std::optional<std::int64_t>, bool, bool) {
  notYet("prepareStems");
}

}  // namespace tessaro::audio_engine::host
