/*
 * Passes requests and settings from the session to the play steps under one mutex. Requests for a
 * seek or a loop are held until a step takes them, and a newer one overwrites the older. Settings
 * are copied out whole by snapshot, and their change counts tell a step whether to act.
 */
#include "engine/engine/live/live_settings.h"

#include <utility>

namespace tessaro::audio_engine::engine {

void LiveSettings::requestSeek(const SeekRequest& request) {
  std::lock_guard lock(mutex_);
  seek_ = request;
}

std::optional<SeekRequest> LiveSettings::takeSeek() {
  std::lock_guard lock(mutex_);
  // Reading and clearing under one lock delivers a request once and can't lose one that arrives in
  // between.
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
  settings_.metronome = settings;
  if (settings_.metronome.beatsPerBar <= 0) settings_.metronome.beatsPerBar = 4;
  // Counted even when the values stay equal.
  ++settings_.metronomeChanges;
}

void LiveSettings::setPreviewMode(const PreviewModeSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_.previewMode = settings;
  ++settings_.previewModeChanges;
}

LiveSettingsSnapshot LiveSettings::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

}  // namespace tessaro::audio_engine::engine
