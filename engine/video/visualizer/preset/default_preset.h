#pragma once
// The built-in preset "blank": shown before any preset is loaded and blended out of by the first.
#include <memory>

#include "engine/video/presets/preset.h"

namespace tessaro::audio_engine::video::bc {

// A new, independent preset (own variable table) on every call.
std::unique_ptr<Preset> makeDefaultPreset();

}  // namespace tessaro::audio_engine::video::bc
