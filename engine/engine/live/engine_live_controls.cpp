// engine::Engine's live controls, forwarded to the implementation.
#include "engine/engine/engine.h"
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {

// These forwarders add no checks and no locking of their own: range checks and thread rules are
// the implementation's business.
void Engine::setChannelMuted(std::int32_t channel, bool muted) { impl_->setChannelMuted(channel, muted); }

void Engine::setAutomaticVolume(bool enabled) { impl_->setAutomaticVolume(enabled); }

// The word override is reserved only in certain places of a declaration, so it can name a method.
// The implementation's bool reaches the caller unchanged.
bool Engine::override(std::int32_t lane, const std::string& name, std::optional<double> value) {
  return impl_->override(lane, name, value);
}

std::optional<std::int32_t> Engine::controlNumber(const std::string& name) const { return impl_->controlNumber(name); }

std::uint64_t Engine::controlMapVersion() const { return impl_->controlMapVersion(); }

void Engine::setMetronome(const MetronomeSettings& settings) { impl_->setMetronome(settings); }

// Order and sign of the beats are not checked here. The live play's set-up treats the end as
// exclusive: a start at or past endBeat moves to startBeat, or to 0 if that is negative.
void Engine::setLoop(std::int32_t startBeat, std::int32_t endBeat) { impl_->setLoop(startBeat, endBeat); }

void Engine::clearLoop() { impl_->clearLoop(); }

void Engine::seek(double beat, SeekOptions options) { impl_->seek(beat, options); }

void Engine::setPreviewMode(const PreviewModeSettings& settings) { impl_->setPreviewMode(settings); }

void Engine::skipAutomation(std::int32_t lane) { impl_->skipAutomation(lane); }

// Taken by value and moved on, so a caller that passes a temporary pays for no copy.
void Engine::setStemSolos(StemSolos solos) { impl_->setStemSolos(std::move(solos)); }

// hq and allStems are adjacent bools, so a call that swaps them still compiles.
void Engine::prepareStems(const std::string& id, std::int32_t fromBeat, std::optional<std::int32_t> toBeat, bool hq,
                          bool allStems) {
  impl_->prepareStems(id, fromBeat, toBeat, hq, allStems);
}

void Engine::planStemsAround(std::int32_t beat, bool hq) { impl_->planStemsAround(beat, hq); }

void Engine::separateStems(const std::string& audioKey, const std::string& stemType) {
  impl_->separateStems(audioKey, stemType);
}

void Engine::sourceIndex(const std::string& audioKey, const std::string& chunkVersion,
                         std::optional<codec::ChunkMap> chunkMap) {
  impl_->sourceIndex(audioKey, chunkVersion, std::move(chunkMap));
}

}  // namespace tessaro::audio_engine::engine
