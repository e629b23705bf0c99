#pragma once
// One scratch passage that renders on its own channel.
#include <cstdint>

namespace tessaro::audio_engine::timeline::runtime {
class EffectEntry;
}

namespace tessaro::audio_engine::schedule {

struct ScratchUse {
  // The clip source whose beat plays the scratch.
  std::uint64_t clipSource = 0;
  // The entry that carries the scratch, kept alive by the schedule's hold on the mix timeline.
  const timeline::runtime::EffectEntry* effectEntry = nullptr;
  // Index of its scratch remap in the effect entry's remaps.
  std::uint64_t remapIndex = 0;
  // The scratch number + scratchChannelBase.
  std::int32_t channel = 0;
  // Index in the schedule's beats of the beat at which it was first met.
  std::uint64_t beat = 0;
};

}  // namespace tessaro::audio_engine::schedule
