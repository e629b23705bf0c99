/*
 * Feeds the features to the key model and gathers either rows of logits or a single set of 24
 * probabilities. inferKey chooses between one call and overlapping chunks; both go through
 * runKeyModel, which transposes the frames, and firstOutput, which checks the values. When the
 * first chunk shows a model without a per-frame head, pooledChunks starts again from frame 0
 * without context. An output of the wrong shape ends up in the result's error text, while
 * non-finite values leave as an exception.
 */
#include "analysis/key/key_inference.h"

#include <algorithm>
#include <cmath>

#include "analysis/ipc/logger.h"
#include "analysis/ml/model_output_check.h"

namespace tessaro::inference::key {
namespace {

constexpr int kClasses = 24;
const char* const kUnexpectedOutput = "unexpected model output";
const char* const kUnexpectedShape = "unexpected per-frame model output shape";

// The first output; its values must be finite, since they end up in the result's numbers.
const ml::OutputTensor* firstOutput(const ml::OutputMap& outputs) {
  // The returned pointer looks into outputs, so callers keep that map in a local for as long as
  // they read the tensor.
  if (outputs.empty()) return nullptr;
  const ml::OutputTensor& tensor = outputs.begin()->second;
  ml::checkModelOutput(tensor.data, "key model outputs", 0.0f);
  return &tensor;
}

bool perFrame(const ml::OutputTensor& tensor) { return tensor.rank == 3 && tensor.shape[2] == kClasses; }

// Does no bounds check: the caller makes sure that the tensor holds at least to * 24 values.
void appendRows(const ml::OutputTensor& tensor, std::size_t from, std::size_t to, std::vector<std::vector<float>>& rows) {
  for (std::size_t r = from; r < to; ++r) {
    const float* row = tensor.data.data() + r * kClasses;
    rows.emplace_back(row, row + kClasses);
  }
}

// The weighted geometric mean of the chunks' probabilities, normalised.
KeyInference pooledChunks(ml::InferenceBackend& backend, const std::vector<float>& features, int frames,
                          const std::function<void(int)>& progress, const std::function<bool()>& cancelled) {
  KeyInference result;
  std::vector<double> sums(kClasses, 0.0);
  double totalWeight = 0.0;
  for (int off = 0; off < frames; off += kChunkFrames) {
    if (cancelled()) {
      result.cancelled = true;
      return result;
    }
    const int length = std::min(kChunkFrames, frames - off);
    const ml::OutputMap outputs = runKeyModel(backend, features, off, length);
    const ml::OutputTensor* output = firstOutput(outputs);
    if (output == nullptr || output->data.size() < kClasses) {
      result.error = kUnexpectedOutput;
      return result;
    }
    // Counts whole rows, so a last chunk under 128 frames weighs nothing: 65537 frames give four
    // weights of 128 and one of 0. The total stays above 0 because this path is only taken beyond
    // 65536 frames.
    const double weight = static_cast<double>(length / kFramesPerRow);
    // The floor keeps the logarithm finite when the model gives a class probability 0.
    for (int k = 0; k < kClasses; ++k) sums[k] += std::log(std::max(1e-30, static_cast<double>(output->data[k]))) * weight;
    totalWeight += weight;
    progress(70 + static_cast<int>(20.0 * (off + length) / frames));
  }
  // Taking the largest sum off first makes the best class exp(0) = 1, so the values cannot all
  // underflow to 0 before the division by their sum.
  const double largest = *std::max_element(sums.begin(), sums.end());
  std::vector<float> q(kClasses);
  double sum = 0.0;
  for (int k = 0; k < kClasses; ++k) {
    q[k] = static_cast<float>(std::exp((sums[k] - largest) / totalWeight));
    sum += q[k];
  }
  result.pooled = true;
  for (int k = 0; k < kClasses; ++k) result.probabilities.push_back(static_cast<float>(q[k] / sum));
  Logger::instance().log(Logger::Level::Info, "Key model has no per-frame head; pooled {} windows",
                         (frames + kChunkFrames - 1) / kChunkFrames);
  return result;
}

}  // namespace

ml::OutputMap runKeyModel(ml::InferenceBackend& backend, const std::vector<float>& features, int start, int count) {
  std::vector<float> input(static_cast<std::size_t>(kFeatureRows) * static_cast<std::size_t>(count));
  for (int t = 0; t < count; ++t) {
    const float* frame = features.data() + static_cast<std::size_t>(start + t) * kFeatureRows;
    // From frame-major to bin-major: with count 300, bin 2 of frame 5 lands at 2 * 300 + 5 = 605.
    for (int b = 0; b < kFeatureRows; ++b) input[static_cast<std::size_t>(b) * static_cast<std::size_t>(count) + static_cast<std::size_t>(t)] = frame[b];
  }
  ml::InputTensor tensor;
  tensor.name = "input";
  tensor.shape = {1, 1, kFeatureRows, count};
  tensor.rank = 4;
  tensor.data = input.data();
  tensor.elementCount = input.size();
  ml::OutputMap outputs;
  backend.run({tensor}, outputs);
  return outputs;
}

KeyInference inferKey(ml::InferenceBackend& backend, const std::vector<float>& features, int frames,
                      const std::function<void(int)>& progress, const std::function<bool()>& cancelled) {
  KeyInference result;
  // The one-call path neither reports progress nor asks cancelled.
  if (frames <= kSingleCallFrames) {
    const ml::OutputMap outputs = runKeyModel(backend, features, 0, frames);
    const ml::OutputTensor* output = firstOutput(outputs);
    if (output == nullptr || output->data.size() < kClasses) {
      result.error = kUnexpectedOutput;
    } else if (output->rank == 3) {
      if (!perFrame(*output) || output->shape[1] <= 0) {
        result.error = kUnexpectedShape;
      } else {
        // The smallest of the three row counts, so a shape that promises more than the data holds
        // is not read past its end. The check for shape[1] <= 0 has to come before this unsigned
        // cast.
        const std::size_t count = std::min({output->data.size() / kClasses, output->elementCount() / kClasses,
                                            static_cast<std::size_t>(output->shape[1])});
        appendRows(*output, 0, count, result.rows);
      }
    } else {
      result.pooled = true;
      result.probabilities.assign(output->data.begin(), output->data.begin() + kClasses);
    }
    return result;
  }
  for (int off = 0; off < frames; off += kChunkFrames) {
    if (cancelled()) {
      result.cancelled = true;
      return result;
    }
    const int end = off + std::min(frames - off, kChunkFrames);
    const int from = std::max(0, off - kContextFrames);
    const int to = std::min(end + kContextFrames, frames);
    const ml::OutputMap outputs = runKeyModel(backend, features, from, to - from);
    const ml::OutputTensor* output = firstOutput(outputs);
    if (output == nullptr) {
      result.error = kUnexpectedOutput;
      return result;
    }
    if (!perFrame(*output)) {
      // Only the first chunk may switch to pooling; a later change of shape is an error.
      if (off == 0) return pooledChunks(backend, features, frames, progress, cancelled);
      result.error = kUnexpectedOutput;
      return result;
    }
    // Rows up to end, leaving out the trailing context. For the chunk at 16384 that is (32768 -
    // 15360) / 128 = 136, of which the first 8 are leading context, so 128 are kept.
    const std::size_t usable = static_cast<std::size_t>((end - from) / kFramesPerRow);
    if (output->shape[1] < static_cast<std::int64_t>(usable) || output->data.size() < usable * kClasses) {
      result.error = kUnexpectedShape;
      return result;
    }
    const std::size_t skip = from > 0 ? kContextFrames / kFramesPerRow : 0;
    if (usable > skip) appendRows(*output, skip, usable, result.rows);
    progress(70 + static_cast<int>(20.0 * end / frames));
  }
  return result;
}

}  // namespace tessaro::inference::key
