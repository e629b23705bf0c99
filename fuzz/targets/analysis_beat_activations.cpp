// Model outputs as the beat grid module reads them (any shape, data shorter or longer than the shape
// says, any float values), then beat tracking, gap filling, the grid fit and the result text. The
// reader either names what it cannot use or gives exactly one value per frame; the tracker gives
// ascending beats inside the frames; the grid's beats ascend, its tier is one of the four and its
// text has the result's layout. The first byte gives the frame count (1 to 160).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analysis/beatgrid/beat_grid_fit.h"
#include "analysis/beatgrid/beat_grid_pipeline.h"
#include "analysis/beatgrid/beat_tracker.h"
#include "analysis/ipc/exception.h"

namespace inference = tessaro::inference;
namespace beatgrid = tessaro::inference::beatgrid;
namespace ml = tessaro::inference::ml;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  const auto byte = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
  const int frames = 1 + byte() % 160;
  const int outputCount = byte() % 3;
  ml::OutputMap outputs;
  for (int o = 0; o < outputCount; ++o) {
    ml::OutputTensor tensor;
    tensor.rank = byte() % 7;
    for (int d = 0; d < tensor.rank; ++d) tensor.shape[static_cast<std::size_t>(d)] = byte();
    const std::size_t values = byte() * 2u;
    for (std::size_t v = 0; v < values && at + 4 <= size; ++v) {
      float value = 0.0f;
      std::memcpy(&value, data + at, 4);
      at += 4;
      tensor.data.push_back(value);
    }
    outputs.emplace(o == 0 ? "beat" : "out" + std::to_string(o), std::move(tensor));
  }
  std::vector<float> activation;
  try {
    activation = beatgrid::readBeatActivation(outputs, frames);
  } catch (const inference::ModelOutputError&) {
    return 0;
  }
  if (activation.size() != static_cast<std::size_t>(frames)) std::abort();

  // A narrower tempo range than the module's keeps each run small; the decoding is the same.
  beatgrid::BeatgridParams params;
  params.minBpm = 100.0;
  params.maxBpm = 160.0;
  const auto beats = beatgrid::trackBeats(activation, params, [] { return false; }, nullptr);
  if (!beats) std::abort();
  for (std::size_t i = 0; i < beats->size(); ++i) {
    const int beat = (*beats)[i];
    if (beat < 0 || beat >= frames || (i > 0 && beat <= (*beats)[i - 1])) std::abort();
  }
  std::vector<double> times;
  for (const int beat : *beats) times.push_back(beat / params.fps);
  const auto filled = beatgrid::fillBeatGaps(times, params.gapMinRatio, params.gapMaxRatio);
  const beatgrid::BeatGrid grid = beatgrid::fitBeatGrid(filled, params);
  if (!std::is_sorted(grid.beats.begin(), grid.beats.end())) std::abort();
  if (grid.tier != "pure-linear" && grid.tier != "near-linear" && grid.tier != "steady-drift" && grid.tier != "variable") {
    std::abort();
  }
  const std::string json = beatgrid::beatGridJson(grid);
  if (json.rfind("{\"bpm\": ", 0) != 0 || json.find("\"tier\": \"" + grid.tier + "\"}") == std::string::npos ||
      json.find("nan") != std::string::npos || json.find("inf") != std::string::npos) {
    std::abort();
  }
  return 0;
}
