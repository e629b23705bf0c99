#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stretch/events/stretch_beat.h"

namespace tessaro::audio_engine::stretch {

// What a feed passes to set a conversation up.
struct StretchSetup {
  std::uint32_t sampleRate = 44100;
  std::vector<StretchBeat> beats;
  // "pro" or "eff".
  std::string mode = "pro";
  // Adds Rubber Band's OptionThreadingAlways (0x20000) to every beat's option word.
  bool threadingAlways = false;
  // Echoed in the answer to the set-up (as tag1 and sequence).
  std::uint32_t tag1 = 0;
  std::uint32_t tag2 = 0;
};

}  // namespace tessaro::audio_engine::stretch
