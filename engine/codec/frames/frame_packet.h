#pragma once
#include <cstdint>

namespace tessaro::audio_engine::codec {

// One entry of a frame table: a decoded frame and the packet after whose sending it came out.
struct FramePacket {
  std::int32_t index = 0;
  std::int64_t position = -1;    // byte position of the packet in the file; -1 when unknown
  std::int32_t size = 0;         // byte size of the packet
  std::int32_t outputFrames = 0; // frames the frame became at the output rate (the drain's go to the last entry)
  std::int32_t decodedSamples = 0;  // samples per channel at the source rate
  std::int64_t pts = 0;          // stream time base
  bool hasPts = false;

  bool operator==(const FramePacket&) const = default;
};

}  // namespace tessaro::audio_engine::codec
