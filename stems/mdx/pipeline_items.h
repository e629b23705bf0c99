#pragma once
// The records of the MDX chunk pipeline's two work queues, one per chunk each.
#include <cstdint>
#include <functional>
#include <future>

#include "stems/core/tensors/tensor.h"

namespace tessaro::mdx {

// A chunk [2, chunk_size], its spectrum [2, n_fft / 2 + 1, frames] and the network input built
// from it [4, F, T].
struct PreparedChunk {
  core::FloatTensor2 chunk;
  core::ComplexTensor3 spectrum;
  core::FloatTensor3 modelInput;
};

struct PreprocessItem {
  std::int64_t chunkIndex = 0;
  core::FloatTensor2 chunk;  // [2, chunk_size]
  std::promise<PreparedChunk> result;
};

struct PostprocessItem {
  std::int64_t chunkIndex = 0;
  core::ComplexTensor3 spectrum;  // the chunk's own spectrum
  core::FloatTensor3 modelOutput;  // [4, F, T]
  core::FloatTensor2 chunk;        // [2, N]
  std::int64_t length = 0;         // N
  // Takes the finished chunk on the postprocessing worker, which handles the chunks in order (the
  // threaded pipeline blends them there); then the result is left empty.
  std::function<void(const core::FloatTensor3& stems)> blend;
  std::promise<core::FloatTensor3> result;  // [2, 2, N]: primary stem, then the remainder
};

}  // namespace tessaro::mdx
