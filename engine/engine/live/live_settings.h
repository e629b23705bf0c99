#pragma once
// The settings the session changes while a play runs and the play steps pick up: the pending seek,
// the pending and current loop, the metronome and preview mode, each change counted. Every call
// holds the lock only for the copy; the engine bumps its live change counter after each change.
#include <cstdint>
#include <mutex>
#include <optional>

#include "engine/engine/live/live_settings_snapshot.h"
#include "engine/engine/live/loop_range.h"
#include "engine/engine/live/seek_request.h"

namespace tessaro::audio_engine::engine {

class LiveSettings {
 public:
  // A later seek replaces one not taken yet.
  void requestSeek(const SeekRequest& request);
  std::optional<SeekRequest> takeSeek();
  void requestLoop(const LoopRange& loop);
  std::optional<LoopRange> takeLoop();
  // A new play: the pending seek is dropped and a pending loop becomes the current loop.
  LoopRange startPlay();
  LoopRange currentLoop() const;
  void setCurrentLoop(const LoopRange& loop);

  // A bar of no beats (or fewer) is one of 4.
  void setMetronome(const MetronomeSettings& settings);
  void setPreviewMode(const PreviewModeSettings& settings);
  LiveSettingsSnapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::optional<SeekRequest> seek_;
  std::optional<LoopRange> pendingLoop_;
  LoopRange loop_;
  LiveSettingsSnapshot settings_;
};

}  // namespace tessaro::audio_engine::engine
