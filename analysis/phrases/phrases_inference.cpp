/*
 * Feeds the three frame matrices to the phrase model and gathers one boundary value and 8 label
 * scores per output frame. Short tracks take a single call; longer ones go through overlapping
 * chunks whose overlap is thrown away, so the joined result has no gaps or repeats. Both paths run
 * the model through runPhrasesModel and check the returned sizes before copying, since the copies
 * are plain iterator ranges with no bounds test. One frame range is cut from all three matrices,
 * so they must have the same number of columns.
 */
#include "analysis/phrases/phrases_inference.h"

#include <algorithm>
#include <functional>

#include "analysis/ipc/exception.h"

namespace tessaro::inference::phrases {
namespace {

// FrameMatrix keeps the rows of one frame together, but the shape [1, 1, rows, n] wants the frames
// of one row together, so this copy transposes. With n = 100, row 2 of the frame start + 3 lands
// at 2 * 100 + 3 = 203.
std::vector<float> toBandMajor(const FrameMatrix& m, int start, int end) {
  const int n = end - start;
  std::vector<float> out(static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(n));
  for (int t = 0; t < n; ++t) {
    const float* column = m.column(start + t);
    for (int r = 0; r < m.rows; ++r) out[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(t)] = column[r];
  }
  return out;
}

std::string count(std::size_t n) { return std::to_string(n); }

}  // namespace

ml::OutputMap runPhrasesModel(ml::InferenceBackend& backend, const FrameMatrix& features, const FrameMatrix& sslm1,
                              const FrameMatrix& sslm2, int start, int end) {
  const int n = end - start;
  // The input tensors hold bare pointers into these vectors, so they must stay alive and unchanged
  // until backend.run returns.
  const std::vector<float> spec = toBandMajor(features, start, end), one = toBandMajor(sslm1, start, end),
                           two = toBandMajor(sslm2, start, end);
  std::vector<ml::InputTensor> inputs;
  auto add = [&](const char* name, const std::vector<float>& data, int rows) {
    ml::InputTensor input;
    input.name = name;
    input.shape = {1, 1, rows, n};
    input.rank = 4;
    input.data = data.data();
    input.elementCount = data.size();
    inputs.push_back(input);
  };
  add("spec", spec, features.rows);
  add("sslm1", one, sslm1.rows);
  add("sslm2", two, sslm2.rows);
  ml::OutputMap outputs;
  backend.run(inputs, outputs);
  return outputs;
}

PhraseOutputs inferPhrases(ml::InferenceBackend& backend, const FrameMatrix& features, const FrameMatrix& sslm1,
                           const FrameMatrix& sslm2, const std::function<void(int)>& progress,
                           const std::function<bool()>& cancelled, bool& wasCancelled) {
  wasCancelled = false;
  const int T = features.cols;
  PhraseOutputs result;
  if (T <= kSingleCallFrames) {
    const ml::OutputMap outputs = runPhrasesModel(backend, features, sslm1, sslm2, 0, T);
    const ml::OutputTensor& boundaries = outputs.at("boundaries");
    const ml::OutputTensor& labels = outputs.at("labels");
    // The frame count comes from the model here, not from T / 5, and the checks below hold both
    // data arrays to it. A label tensor of rank below 3 counts as 0 classes and so throws.
    result.frames = boundaries.rank >= 2 ? static_cast<int>(boundaries.shape[1]) : static_cast<int>(boundaries.data.size());
    result.classes = labels.rank >= 3 ? static_cast<int>(labels.shape[2]) : 0;
    if (result.classes != kLabelClasses) {
      throw ModelOutputError("phrases labels have " + std::to_string(result.classes) + " classes, expected 8");
    }
    if (boundaries.data.size() < static_cast<std::size_t>(result.frames)) {
      throw ModelOutputError("phrases boundaries hold " + count(boundaries.data.size()) + " values, expected " +
                             std::to_string(result.frames));
    }
    const std::size_t needed = static_cast<std::size_t>(result.frames) * kLabelClasses;
    if (labels.data.size() < needed) {
      throw ModelOutputError("phrases labels hold " + count(labels.data.size()) + " values, expected " + count(needed));
    }
    result.boundaries.assign(boundaries.data.begin(), boundaries.data.begin() + result.frames);
    result.labels.assign(labels.data.begin(), labels.data.begin() + static_cast<std::ptrdiff_t>(needed));
    return result;
  }
  // Up to 4 trailing input frames that fill no whole output frame are dropped: T = 100003 gives N
  // = 20000 and D = 100000.
  const int N = T / kFramesPerOutput;
  const int D = kFramesPerOutput * N;
  // The fewest chunks of at most 48000 frames, made nearly equal so that the last one is not a
  // short rest. D = 100000 gives 3 chunks, and 33334 rounded up to a multiple of 5 gives E =
  // 33335. Chunk starts must be multiples of 5 or they would fall inside an output frame.
  const int chunks = (D + kSingleCallFrames - 1) / kSingleCallFrames;
  const int E = ((D + chunks - 1) / chunks + 4) / 5 * 5;
  result.frames = N;
  result.classes = kLabelClasses;
  result.boundaries.assign(static_cast<std::size_t>(N), 0.0f);
  result.labels.assign(static_cast<std::size_t>(N) * kLabelClasses, 0.0f);
  for (int H = 0; H < D; H += E) {
    if (cancelled()) {
      // The result is only partly filled at this point, with zeros for the chunks not yet run, so
      // the caller must test wasCancelled before using it.
      wasCancelled = true;
      return result;
    }
    const int M = std::min(H + E, D);
    // Context is cut off at the track's ends. The chunk at H = 33335 runs over 32135 to 67870, so
    // a call can be longer than kSingleCallFrames by up to two contexts.
    const int from = std::max(0, H - kContextFrames), to = std::min(M + kContextFrames, D);
    const ml::OutputMap outputs = runPhrasesModel(backend, features, sslm1, sslm2, from, to);
    const ml::OutputTensor& boundaries = outputs.at("boundaries");
    const ml::OutputTensor& labels = outputs.at("labels");
    const std::size_t runFrames = static_cast<std::size_t>((to - from) / kFramesPerOutput);
    if (labels.rank < 3 || labels.shape[2] != kLabelClasses) {
      throw ModelOutputError("phrases labels have " + std::to_string(labels.rank >= 3 ? labels.shape[2] : 0) +
                             " classes, expected 8");
    }
    if (boundaries.data.size() < runFrames) {
      throw ModelOutputError("phrases boundaries hold " + count(boundaries.data.size()) + " frames for a run of " +
                             std::to_string(to - from) + ", expected " + count(runFrames));
    }
    if (labels.data.size() < runFrames * kLabelClasses) {
      throw ModelOutputError("phrases labels hold " + count(labels.data.size()) + " values for a run of " +
                             std::to_string(to - from) + ", expected " + count(runFrames * kLabelClasses));
    }
    // Output frames of the left context to skip: 1200 / 5 = 240, or fewer where the track starts
    // sooner. The first chunk has no left context and skips none.
    const std::size_t first = H > kContextFrames ? kContextFrames / kFramesPerOutput : static_cast<std::size_t>(H / kFramesPerOutput);
    const std::size_t own = static_cast<std::size_t>((M - H) / kFramesPerOutput);
    std::copy(boundaries.data.begin() + static_cast<std::ptrdiff_t>(first),
              boundaries.data.begin() + static_cast<std::ptrdiff_t>(first + own),
              result.boundaries.begin() + H / kFramesPerOutput);
    std::copy(labels.data.begin() + static_cast<std::ptrdiff_t>(first * kLabelClasses),
              labels.data.begin() + static_cast<std::ptrdiff_t>((first + own) * kLabelClasses),
              result.labels.begin() + static_cast<std::ptrdiff_t>(H / kFramesPerOutput) * kLabelClasses);
    // Chunks share the range 70 to 90 by input frames done: M = 33335 of 100000 reports 76.
    progress(70 + static_cast<int>(20.0 * M / std::max(D, 1)));
  }
  return result;
}

}  // namespace tessaro::inference::phrases
