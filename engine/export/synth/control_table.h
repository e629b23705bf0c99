#pragma once
// The controls a synth's channels know: one entry per control numbered 1 to 16383 of a control
// evaluator, and, when the live play builds a table for an edit, how the dynamic controls of the
// previous evaluator were renumbered (old number, new number; 0 when the control went).
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/synth/channels/control_list.h"

namespace tessaro::audio_engine::exporter {

struct ControlTable {
  std::vector<synth::ControlListEntry> entries;
  std::vector<std::pair<std::int32_t, std::int32_t>> renumbered;
};

}  // namespace tessaro::audio_engine::exporter
