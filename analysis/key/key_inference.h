#pragma once
// Running the key model over the 84-row features of a track: in one call up to 65536 frames, in
// chunks of 16384 frames with 1024 frames of context beyond that. The model has either a per-frame
// head ([1, F, 24] logits, one row per 128 frames) or a pooled one (24 probabilities).
#include <functional>
#include <string>
#include <vector>

#include "analysis/ml/inference_backend.h"

namespace tessaro::inference::key {

inline constexpr int kFeatureRows = 84;
inline constexpr int kSingleCallFrames = 65536;
inline constexpr int kChunkFrames = 16384;
inline constexpr int kContextFrames = 1024;
inline constexpr int kFramesPerRow = 128;

struct KeyInference {
  std::string error;                         // an error object's text when not empty
  bool cancelled = false;
  bool pooled = false;                       // probabilities holds the 24 values
  std::vector<float> probabilities;          // pooled head
  std::vector<std::vector<float>> rows;      // per-frame head: rows of 24 logits
};

// features: frame-major, frames x 84. ModelOutputError "key model outputs are not finite" for an
// output holding NaN or infinity. progress gets whole percents (70 to 90 while chunking);
// cancelled is asked before every chunk.
KeyInference inferKey(ml::InferenceBackend& backend, const std::vector<float>& features, int frames,
                      const std::function<void(int)>& progress, const std::function<bool()>& cancelled);

// Frames [start, start + count) as the input "input" [1, 1, 84, count], bin-major.
ml::OutputMap runKeyModel(ml::InferenceBackend& backend, const std::vector<float>& features, int start, int count);

}  // namespace tessaro::inference::key
