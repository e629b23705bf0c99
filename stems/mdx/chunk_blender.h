#pragma once
// The cross-faded overlap-add of MDX chunk results, done as the chunks come: chunk k starts at
// k x step, is faded in over its first `overlap` frames (but the first chunk) and out over its last
// (but the last chunk), and every frame is divided by the weights it got. Once chunk k is in, the
// frames before chunk k + 1 starts are final and go to the sink, so only one chunk of sums is held.
#include <cstdint>
#include <vector>

#include "stems/core/audio_io/stem_sink.h"
#include "stems/core/tensors/tensor.h"

namespace tessaro::mdx {

class ChunkBlender {
 public:
  // `chunks` results of up to chunkSize frames each for a signal of `length` frames.
  ChunkBlender(std::int64_t chunkSize, std::int64_t overlap, std::int64_t chunks, std::int64_t length);

  // Adds chunk `index`'s result [2 stems, 2 channels, n] (chunks in order) and writes the frames it
  // finished to the sink; frames no chunk reaches come out as zeros. Throws std::runtime_error for a
  // finished frame that is NaN or infinite, and what the sink throws.
  void add(std::int64_t index, const core::FloatTensor3& result, core::StemSink& sink);

 private:
  std::int64_t chunkSize_;
  std::int64_t overlap_;
  std::int64_t step_;
  std::int64_t chunks_;
  std::int64_t length_;
  std::vector<float> fadeIn_;
  std::vector<float> fadeOut_;
  core::FloatTensor3 sums_;  // [2, 2, chunkSize]: frames windowStart_ to windowStart_ + chunkSize
  core::FloatTensor2 weights_;  // [2, chunkSize]
  std::int64_t windowStart_ = 0;
  std::vector<float> zeros_;
};

}  // namespace tessaro::mdx
