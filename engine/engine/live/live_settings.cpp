#include "engine/engine/live/live_settings.h"

#include <utility>

namespace tessaro::audio_engine::engine {

void LiveSettings::requestSeek(const SeekRequest& request) {
  std::lock_guard lock(mutex_);
  seek_ = request;
}

std::optional<SeekRequest> LiveSettings::takeSeek() {
  std::lock_guard lock(mutex_);
  return std::exchange(seek_, std::nullopt);
}

void LiveSettings::requestLoop(const LoopRange& loop) {
  std::lock_guard lock(mutex_);
  pendingLoop_ = loop;
}

std::optional<LoopRange> LiveSettings::takeLoop() {
  std::lock_guard lock(mutex_);
  return std::exchange(pendingLoop_, std::nullopt);
}

LoopRange LiveSettings::startPlay() {
  std::lock_guard lock(mutex_);
  seek_.reset();
  if (pendingLoop_) loop_ = *std::exchange(pendingLoop_, std::nullopt);
  return loop_;
}

LoopRange LiveSettings::currentLoop() const {
  std::lock_guard lock(mutex_);
  return loop_;
}

void LiveSettings::setCurrentLoop(const LoopRange& loop) {
  std::lock_guard lock(mutex_);
  loop_ = loop;
}

void LiveSettings::setMetronome(const MetronomeSettings& settings) {
  std::lock_guard lock(mutex_);
  metronome_.settings = settings;
  if (metronome_.settings.beatsPerBar <= 0) metronome_.settings.beatsPerBar = 4;
  ++metronome_.changes;
}

LiveSettings::Counted<MetronomeSettings> LiveSettings::metronome() const {
  std::lock_guard lock(mutex_);
  return metronome_;
}

void LiveSettings::setPreviewMode(const PreviewModeSettings& settings) {
  std::lock_guard lock(mutex_);
  previewMode_.settings = settings;
  ++previewMode_.changes;
}

LiveSettings::Counted<PreviewModeSettings> LiveSettings::previewMode() const {
  std::lock_guard lock(mutex_);
  return previewMode_;
}

}  // namespace tessaro::audio_engine::engine
