#pragma once
// The base values that every loaded preset, custom wave and custom shape starts from, in the order
// of a loaded preset's lists. Built once, on first use, and kept until the process ends.
#include "engine/video/presets/equations/base_values.h"

namespace tessaro::audio_engine::video::bc {

// 69 names, from "decay" to "ib_a".
const BaseValues& presetBaseDefaults();
// 13 names, from "enabled" to "additive".
const BaseValues& waveBaseDefaults();
// 24 names, from "enabled" to "border_a".
const BaseValues& shapeBaseDefaults();

}  // namespace tessaro::audio_engine::video::bc
