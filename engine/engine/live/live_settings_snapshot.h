#pragma once
// The metronome and preview mode as the play steps copy them, with the count of changes of each.
#include <cstdint>

#include "engine/engine/live/metronome_settings.h"
#include "engine/engine/live/preview_mode_settings.h"

namespace tessaro::audio_engine::engine {

struct LiveSettingsSnapshot {
  MetronomeSettings metronome;
  std::uint64_t metronomeChanges = 0;
  PreviewModeSettings previewMode;
  std::uint64_t previewModeChanges = 0;

  bool operator==(const LiveSettingsSnapshot&) const = default;
};

}  // namespace tessaro::audio_engine::engine
