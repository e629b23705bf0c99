#pragma once
// One slot of the output ring: 2048 interleaved stereo frames of 32-bit floats and 11 metadata
// words. Written by the render thread and the preview voice, played by the device output.
#include <cstdint>

namespace tessaro::audio_engine::engine {

inline constexpr std::int32_t kBlockFrames = 2048;
inline constexpr double kSampleRate = 44100.0;
inline constexpr double kBlockSeconds = kBlockFrames / kSampleRate;

struct BlockMetadata {
  std::uint64_t sequence = 0;     // the render's block count at commit
  std::uint64_t anchorId = 0;     // the live segment's id, or the preview's
  double time = 0.0;              // synth seconds at the block's first frame
  double planOffset = 0.0;        // synth seconds at which mix time 0 lies
  double mixTime = 0.0;           // time - planOffset
  double beat = 0.0;              // the beat map's beat at the mix time; 0 without a beat map
  double masterLatency = -1.0;    // seconds; -1 in a slot that never held a block
  double mixerLatency = 0.0;      // seconds
  std::uint8_t endFlag = 0;       // 1 only in the end-marker block
  std::uint8_t padding[7] = {};
  std::uint64_t readMisses = 0;   // the session's stream-cache read misses at commit
  std::uint64_t segmentKey = 0;
};
static_assert(sizeof(BlockMetadata) == 11 * 8);

struct AudioBlock {
  float samples[kBlockFrames * 2] = {};
  BlockMetadata meta;
};

}  // namespace tessaro::audio_engine::engine
