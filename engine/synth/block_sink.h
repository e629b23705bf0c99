#pragma once
// Where a controller delivers its finished blocks during live play (the device ring); an export
// takes them through a record callback instead.
#include <cstdint>

namespace tessaro::audio_engine::synth {

// The effects latencies that held when a block was delivered (seconds; -1 and 0 before any
// latency report).
struct RecordMetaData {
  double hostLatency = -1.0;
  double mixerLatency = 0.0;
};

struct BlockCommit {
  std::int64_t blockIndex = 0;
  double time = 0.0;
  double timeOffset = 0.0;
  RecordMetaData metadata;
};

class BlockSink {
 public:
  struct Buffer {
    float* data = nullptr;
    std::int64_t capacity = 0;  // floats
  };
  virtual ~BlockSink() = default;
  // The buffer for the next block; may wait until the device has room.
  virtual Buffer nextBuffer() = 0;
  // Completes the buffer handed out last.
  virtual void commit(const BlockCommit& commit) = 0;
};

}  // namespace tessaro::audio_engine::synth
