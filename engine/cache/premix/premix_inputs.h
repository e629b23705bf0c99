#pragma once
// The seam through which a premix reads source audio: the live audio cache and an export's source
// inputs both serve it, and differ only in the two decisions below.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::render {

class PremixInputs {
 public:
  virtual ~PremixInputs() = default;

  // Frames [start, start + count) of the source's channel (0 its own audio, others its stems) to
  // index (frame - start) of both planes, never at or beyond capacity. A negative start first
  // zeroes the first capacity floats of both planes. True when every frame was delivered, or the
  // frames delivered run to the source's known end; frames not delivered are left as they were
  // (callers that need silence there clear the planes first).
  virtual bool read(const std::string& key, std::int32_t channel, std::int64_t start, std::int64_t count, float* left,
                    float* right, std::uint64_t capacity) = 0;

  // True when a stem read that missed has been filled with silence and the block may be used.
  virtual bool stemMissIsSilence() const = 0;

  // The premix item of the lane has been produced: what only it still needed may go.
  virtual void releaseItem(std::uint64_t lane, std::uint64_t item) = 0;
};

}  // namespace tessaro::audio_engine::render
