#pragma once
// Where the audio of an export goes: a file (FileSink), the session's stream to the application or
// the video export. Every call comes from the export's one thread.
#include <cstddef>

namespace tessaro::audio_engine::exporter {

class AudioSink {
 public:
  virtual ~AudioSink() = default;
  // One block as two channel arrays of `frames` samples each.
  virtual void writePlanar(const float* left, const float* right, std::size_t frames) = 0;
  // One block of interleaved stereo samples (2 x frames floats).
  virtual void writeInterleaved(const float* samples, std::size_t frames) = 0;
  // The mix beat of the block that follows; a sink may ignore it.
  virtual void setBeatTime(double beat) = 0;
  // The last block has been written: completes the output or throws.
  virtual void finish() = 0;
};

}  // namespace tessaro::audio_engine::exporter
