/*
 * Holds one chunk's worth of weighted sums and weights as a window that starts at the current
 * chunk. Each call to add slides the window forward, adds the new chunk with its fades, divides
 * the frames that no later chunk will touch by their weights and hands them to the sink. The steps
 * rely on calls coming in index order, since what slides out of the window is gone.
 */
#include "stems/mdx/chunk_blender.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "stems/core/logger.h"
#include "stems/core/tensors/tensor_helpers.h"
#include "stems/core/tensors/tensor_shape.h"

namespace tessaro::mdx {
namespace {

constexpr std::int64_t kStems = 2;
constexpr std::int64_t kChannels = 2;

}  // namespace

ChunkBlender::ChunkBlender(std::int64_t chunkSize, std::int64_t overlap, std::int64_t chunks, std::int64_t length)
    : chunkSize_(chunkSize),
      overlap_(overlap),
      step_(chunkSize - overlap),
      chunks_(chunks),
      length_(length),
      fadeIn_(static_cast<std::size_t>(overlap)),
      fadeOut_(static_cast<std::size_t>(overlap)),
      sums_(core::FloatTensor3::zeros({kStems, kChannels, chunkSize})),
      weights_(core::FloatTensor2::zeros({kChannels, chunkSize})) {
  // A single shared frame cannot be a ramp, as the divisor overlap - 1 would be 0; it is taken
  // wholly from the later chunk.
  if (overlap == 1) {
    fadeIn_[0] = 1.0f;
    fadeOut_[0] = 0.0f;
  } else if (overlap > 1) {
    // An overlap of 5 gives d = 0.25: in by 0, 0.25, 0.5, 0.75, 1 and out by the reverse, so each
    // pair adds up to 1.
    const float d = 1.0f / static_cast<float>(overlap - 1);
    for (std::int64_t i = 0; i < overlap; ++i) {
      fadeIn_[static_cast<std::size_t>(i)] = static_cast<float>(i) * d;
      fadeOut_[static_cast<std::size_t>(i)] = static_cast<float>(overlap - 1 - i) * d;
    }
    // Rounding in i * d may miss 1 by a little, so both full-weight ends are set outright.
    fadeIn_.back() = 1.0f;
    fadeOut_.front() = 1.0f;
  }
}

void ChunkBlender::add(std::int64_t index, const core::FloatTensor3& result, core::StemSink& sink) {
  const std::int64_t start = index * step_;
  TSO_STEM_LOG(core::LogLevel::DEBUG, "Processing chunk", index, "start_pos =", start, "chunk dims:",
               core::formatShape({result.size(0), result.size(1), result.size(2)}));
  // The window moves on to this chunk's start; what it leaves behind was written out.
  const std::int64_t shift = std::min(start - windowStart_, chunkSize_);
  if (shift > 0) {
    const std::int64_t kept = chunkSize_ - shift;
    const auto slide = [&](float* row) {
      std::memmove(row, row + shift, static_cast<std::size_t>(kept) * sizeof(float));
      std::fill(row + kept, row + chunkSize_, 0.0f);
    };
    for (std::int64_t row = 0; row < kStems * kChannels; ++row) slide(sums_.data() + row * chunkSize_);
    for (std::int64_t c = 0; c < kChannels; ++c) slide(weights_.data() + c * chunkSize_);
  }
  windowStart_ = start;

  const std::int64_t end = std::min({chunkSize_, result.size(2), length_ - start});
  for (std::int64_t i = 0; i < end; ++i) {
    float weight = 1.0f;
    // With chunkSize 10 and overlap 4, frames 0 to 3 of a middle chunk fade in, 4 and 5 count in
    // full and 6 to 9 fade out.
    if (index > 0 && i < overlap_) {
      weight = fadeIn_[static_cast<std::size_t>(i)];
    } else if (index < chunks_ - 1 && i >= step_) {
      weight = fadeOut_[static_cast<std::size_t>(i - step_)];
    }
    for (std::int64_t c = 0; c < kChannels; ++c) {
      for (std::int64_t s = 0; s < kStems; ++s) sums_(s, c, i) += weight * result(s, c, i);
      weights_(c, i) += weight;
    }
  }

  // Final: up to the next chunk's start, or to the signal's end after the last chunk.
  const std::int64_t finalEnd = std::min(length_, index + 1 < chunks_ ? start + step_ : length_);
  // Three chunks of 10 with step 6 on 20 frames: chunk 0 finishes frames 0 to 5, chunk 1 finishes
  // 6 to 11, and the last finishes the remaining 8. The lower bound covers a start beyond the end.
  const std::int64_t inWindow = std::max<std::int64_t>(0, std::min(finalEnd, start + chunkSize_) - start);
  for (std::int64_t c = 0; c < kChannels; ++c) {
    const float* weight = weights_.data() + c * chunkSize_;
    for (std::int64_t s = 0; s < kStems; ++s) {
      float* row = sums_.data() + sums_.offset(s, c, 0);
      for (std::int64_t j = 0; j < inWindow; ++j) {
        // The quotient overwrites the sum; the next call slides these frames out before it adds
        // anything, so no frame is divided and then summed again.
        if (weight[j] > 1e-8f) row[j] /= weight[j];
      }
    }
  }
  for (std::int64_t s = 0; s < kStems; ++s) {
    for (std::int64_t c = 0; c < kChannels; ++c) {
      const float* row = sums_.data() + sums_.offset(s, c, 0);
      if (!core::allFinite(row, inWindow)) throw std::runtime_error("Separated audio holds NaN or infinite samples");
      if (inWindow > 0) sink.write(s, c, start, inWindow, row);
    }
  }
  // Frames past the last chunk's reach got no weight: they are silence.
  for (std::int64_t at = start + inWindow; at < finalEnd;) {
    // Blocks of at most 65536 frames bound the zero buffer: 150000 frames go out as 65536, 65536
    // and 18928.
    const std::int64_t count = std::min<std::int64_t>(finalEnd - at, 65536);
    zeros_.assign(static_cast<std::size_t>(count), 0.0f);
    for (std::int64_t s = 0; s < kStems; ++s) {
      for (std::int64_t c = 0; c < kChannels; ++c) sink.write(s, c, at, count, zeros_.data());
    }
    at += count;
  }
}

}  // namespace tessaro::mdx
