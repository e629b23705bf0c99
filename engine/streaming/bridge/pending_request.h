#pragma once
// A waiting request of the stream bridge, shared by the bridge's pending map and the caller that
// waits for its answer.
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::streaming {

struct PendingRequest {
  bool done = false;
  std::int64_t result = 0;  // negative: a failure code; else the number of bytes delivered
  std::vector<std::uint8_t> bytes;
  bool eof = false;         // these bytes reach the end of the data
  std::int64_t requested = 0;  // the request's byte count; a longer answer keeps only this many
};

}  // namespace tessaro::audio_engine::streaming
