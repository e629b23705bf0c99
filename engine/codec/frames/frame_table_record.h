#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "engine/codec/frames/frame_packet.h"
#include "engine/codec/frames/resume_point.h"
#include "engine/codec/frames/stream_description.h"

namespace tessaro::audio_engine::codec {

// The plain form of a frame table, as ".frames" side files store it.
struct FrameTableRecord {
  std::uint32_t outputRate = 0;
  StreamDescription stream;
  double duration = 0;
  std::int64_t totalOutputFrames = 0;
  std::vector<FramePacket> entries;
  std::uint32_t primingSamples = 0;
  std::vector<std::int32_t> selection;
  std::map<std::int32_t, ResumePoint> resumePoints;

  bool operator==(const FrameTableRecord&) const = default;
};

}  // namespace tessaro::audio_engine::codec
