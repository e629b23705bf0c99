#pragma once
// The records of the Demucs pipeline's two work queues, one per segment each.
#include <cstdint>
#include <functional>
#include <future>

#include "stems/core/tensors/tensor.h"
#include "stems/demucs/segment_results.h"

namespace tessaro::demucs {

struct PreprocessTask {
  std::int64_t segmentIndex = 0;
  core::FloatTensor3 waveform;    // [1, C, S]: the normalised segment, zeros past validLength
  std::int64_t segmentLength = 0;
  std::int64_t validLength = 0;   // frames inside the processed region
  std::promise<PreprocessedSegment> result;
};

struct PostprocessTask {
  std::int64_t segmentIndex = 0;
  core::ComplexTensor4 spectrogram;  // [1, C, 2048, T] of the segment
  core::FloatTensor4 spectral;       // the network's spectral branch
  core::FloatTensor4 time;           // the network's time branch
  std::int64_t segmentLength = 0;
  std::int64_t validLength = 0;
  // Takes the segment's sources on the postprocessing worker, which handles the segments in order
  // (the threaded pipeline blends them there); then the result is left empty.
  std::function<void(const core::FloatTensor4& sources)> blend;
  std::promise<core::FloatTensor4> result;  // [1, 4, C, validLength]: the segment's four sources
};

}  // namespace tessaro::demucs
