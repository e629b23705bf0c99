#pragma once
// Running the phrase model over the features and lag matrices of a track: in one call up to 48000
// frames, in chunks with 1200 frames of context beyond that. The model gives one output frame per
// 5 input frames: a boundary activation and K = 8 label scores.
#include <functional>
#include <vector>

#include "analysis/ml/inference_backend.h"
#include "analysis/phrases/frame_matrix.h"

namespace tessaro::inference::phrases {

inline constexpr int kSingleCallFrames = 48000;
inline constexpr int kContextFrames = 1200;
inline constexpr int kFramesPerOutput = 5;
inline constexpr int kLabelClasses = 8;

struct PhraseOutputs {
  int frames = 0;  // N
  int classes = 0; // K
  std::vector<float> boundaries;  // N
  std::vector<float> labels;      // N x K, frame-major
};

// Columns [start, end) of the three matrices as the inputs "spec", "sslm1", "sslm2" [1, 1, R, n].
ml::OutputMap runPhrasesModel(ml::InferenceBackend& backend, const FrameMatrix& features, const FrameMatrix& sslm1,
                              const FrameMatrix& sslm2, int start, int end);

// progress gets whole percents while chunking. Throws std::out_of_range for a model without
// "boundaries" or "labels", and ModelOutputError naming what is short: labels without 8 classes or
// N x 8 values, boundaries with fewer than N values, a chunk run with fewer frames than its length / 5.
PhraseOutputs inferPhrases(ml::InferenceBackend& backend, const FrameMatrix& features, const FrameMatrix& sslm1,
                           const FrameMatrix& sslm2, const std::function<void(int)>& progress,
                           const std::function<bool()>& cancelled, bool& wasCancelled);

}  // namespace tessaro::inference::phrases
