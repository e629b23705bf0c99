/*
 * Carries log-mel features through the model, beat decoding, optional gap filling and the grid
 * fit, then writes the grid as JSON. The stages run strictly in sequence, each consuming the
 * previous one's result. Cancellation comes back as an empty optional, while unusable model output
 * is thrown as an error.
 */
#include "analysis/beatgrid/beat_grid_pipeline.h"

#include <cmath>
#include <cstdio>

#include "analysis/beatgrid/beat_tracker.h"
#include "analysis/ipc/exception.h"
#include "analysis/ml/model_output_check.h"

namespace tessaro::inference::beatgrid {
namespace {

// An activation that moves less than this carries no beat; tracking it would invent a grid.
constexpr float kConstantActivation = 1e-6f;

// JSON has no notation for NaN or infinity, so such values are written as 0.
void appendNumber(std::string& out, const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, std::isfinite(value) ? value : 0.0);
  out += text;
}

}  // namespace

std::vector<float> readBeatActivation(const ml::OutputMap& outputs, int frames) {
  if (outputs.empty()) throw ModelOutputError("beatgrid model returned no output");
  const auto named = outputs.find("beat");
  const ml::OutputTensor& output = named != outputs.end() ? named->second : outputs.begin()->second;
  // A negative frame count becomes 0 here; cast directly, it would wrap to a huge size.
  const std::size_t wanted = static_cast<std::size_t>(std::max(0, frames));
  if (output.data.size() < wanted) {
    throw ModelOutputError("beat activations hold " + std::to_string(output.data.size()) + " values, expected " +
                           std::to_string(wanted));
  }
  std::vector<float> activation(output.data.begin(), output.data.begin() + static_cast<std::ptrdiff_t>(wanted));
  // Checked after the cut, so that only the frames passed on to the tracker are judged.
  ml::checkModelOutput(activation, "beat activations", kConstantActivation);
  return activation;
}

std::optional<BeatGrid> runPipeline(ml::InferenceBackend& backend, const LogMelData& features, const BeatgridParams& params,
                                    const worker::ProgressFunction& progress, const std::function<bool()>& cancelled,
                                    ml::StageTimer& timer) {
  ml::InputTensor input;
  input.name = "logmel";
  input.shape = {1, features.frames, kMelBands};
  input.rank = 3;
  // This points into the caller's features without copying them, so they must stay alive and
  // unchanged while the model runs.
  input.data = features.values.data();
  input.elementCount = features.values.size();
  ml::OutputMap outputs;
  backend.run({input}, outputs);
  const std::vector<float> activation = readBeatActivation(outputs, features.frames);
  timer.lap("model");
  progress(10);
  if (cancelled()) return std::nullopt;

  const auto frames = trackBeats(activation, params, cancelled, [&](double share) {
    // Maps the tracker's share of 0 to 1 onto 10 to 90; a share of 0.5 reports 50.
    progress(10 + static_cast<int>(80.0 * share));
  });
  // Only a cancelled run has no value. An empty beat list is a valid result and goes on to become
  // a grid with bpm 0.
  if (!frames) return std::nullopt;
  timer.lap("dbn");
  std::vector<double> beats;
  beats.reserve(frames->size());
  // At 100 frames per second, frame 49 becomes 0.49 s. trackBeats has already thrown if fps is not
  // above zero.
  for (const int frame : *frames) beats.push_back(frame / params.fps);
  if (params.fillGaps) beats = fillBeatGaps(std::move(beats), params.gapMinRatio, params.gapMaxRatio);
  BeatGrid grid = fitBeatGrid(beats, params);
  timer.lap("grid");
  progress(95);
  return grid;
}

std::string beatGridJson(const BeatGrid& grid) {
  std::string out = "{\"bpm\": ";
  appendNumber(out, "%.3f", grid.bpm);
  out += ", \"firstBeat\": ";
  appendNumber(out, "%.4f", grid.firstBeat);
  out += ", \"beats\": [";
  for (std::size_t i = 0; i < grid.beats.size(); ++i) {
    if (i > 0) out += ", ";
    appendNumber(out, "%.4f", grid.beats[i]);
  }
  // The tier is inserted without JSON escaping, which relies on it being one of the plain words
  // set by fitBeatGrid.
  out += "], \"tier\": \"" + grid.tier + "\"}";
  return out;
}

}  // namespace tessaro::inference::beatgrid
