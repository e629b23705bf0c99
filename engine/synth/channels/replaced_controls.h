#pragma once
// What setting a desk's controls replaced: every channel's old control list, the defaults that
// had to grow, and the parameter tables of the effects lanes that read those lists. Whoever holds
// it frees it, so that a render thread can hand it to another thread.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/synth/channels/control_list.h"
#include "engine/synth/shaders/vst_tracker.h"

namespace tessaro::audio_engine::synth {

struct ReplacedControls {
  std::vector<ControlList::Storage> lists;
  std::vector<std::unordered_map<std::uint32_t, double>> defaults;
  std::vector<VSTTracker::ReplacedTable> laneTables;
};

}  // namespace tessaro::audio_engine::synth
