#pragma once
// What a note is started with.
#include <cstdint>
#include <memory>
#include <string>

namespace tessaro::audio_engine::synth {

// Keeps a note's source alive while the note can sound; released when the note finishes.
class SourceHold {
 public:
  virtual ~SourceHold() = default;
  virtual void release() = 0;
};

struct NoteRecord {
  std::int32_t channel = 0;
  std::int32_t noteNumber = 0;
  std::string source;  // the stream cache key; empty for generated notes
  std::int32_t sourceChannel = 0;
  double gain = 1.0;
  double sourceOffset = 0.0;  // seconds into the source at the note's start
  double speed = 1.0;
  std::uint32_t gainControl = 0;  // 7 or more: that control scales the gain
  std::shared_ptr<SourceHold> sourceHold;
};

}  // namespace tessaro::audio_engine::synth
