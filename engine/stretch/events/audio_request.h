#pragma once
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::stretch {

// One request a feed passes to a conversation.
struct AudioRequest {
  // Echoed in every answer.
  std::uint32_t tag1 = 0;
  std::int32_t sequence = 0;
  // Index into the beat plan; echoed.
  std::int32_t beat = 0;
  bool restart = false;
  bool last = false;
  std::uint32_t sampleRate = 44100;
  // Output frame where the output starts after a (re)creation.
  std::uint32_t outputOffset = 0;
  std::uint32_t inputFrames = 0;
  // Output frame the output must reach and not pass; -1 none.
  std::int32_t outputEnd = -1;
  // Input frames from this request's start to the end point.
  std::int32_t framesToEnd = 0;
  std::vector<float> inputLeft, inputRight;
  // Audio before the input, for priming a new stretcher.
  std::vector<float> prerollLeft, prerollRight;
  bool recordTaps = false;
};

}  // namespace tessaro::audio_engine::stretch
