// The threaded Demucs pipeline over 60 s of stereo with the benchmark network (four 7 x 7
// convolutions over the spectrum, which cost a segment more than its transforms), against bare ONNX
// Runtime runs of the same nine segment inputs on a default session with the same thread count, in
// the same run. The pipeline computes the spectra and inverse transforms beside the network, so the
// ratio shows how much of that work, and of the model's own session set-up, stays in the network's
// way.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bench/stems/pipeline_bench_support.h"
#include "stems/core/logger.h"
#include "stems/demucs/demucs_onnx.h"
#include "stems/demucs/spectrogram.h"
#include "testing/paths/test_folders.h"

namespace {

using tessaro::core::FloatTensor2;
using tessaro::core::FloatTensor3;
using tessaro::core::FloatTensor4;
using tessaro::stems_bench::kFrames;
using tessaro::stems_bench::kRate;
using tessaro::stems_bench::testTrack;
namespace demucs = tessaro::demucs;

constexpr std::int64_t kSegment = 343980;

const std::string& benchModelPath() {
  static const std::string path = (test_folders::models() / "demucs_bench.onnx").string();
  return path;
}

struct SegmentInput {
  FloatTensor3 waveform;
  FloatTensor4 spectrum;
};

// The segments the pipeline gives the network: the normalised track cut as the model cuts it.
const std::vector<SegmentInput>& segments() {
  static const std::vector<SegmentInput> inputs = [] {
    const FloatTensor2& audio = testTrack();
    double sum = 0, squares = 0;
    for (std::int64_t i = 0; i < audio.count(); ++i) sum += audio.data()[i];
    const double mean = sum / static_cast<double>(audio.count());
    for (std::int64_t i = 0; i < audio.count(); ++i) squares += (audio.data()[i] - mean) * (audio.data()[i] - mean);
    const double deviation = std::sqrt(squares / static_cast<double>(audio.count()));
    const std::int64_t pad = 22050, regionStart = pad / 2, region = kFrames + pad - pad / 2;
    const std::int64_t stride = static_cast<std::int64_t>(0.94f * static_cast<float>(kSegment));
    std::vector<SegmentInput> cut;
    for (std::int64_t offset = 0; offset < region; offset += stride) {
      FloatTensor3 waveform = FloatTensor3::zeros({1, 2, kSegment});
      for (std::int64_t c = 0; c < 2; ++c) {
        for (std::int64_t k = 0; k < std::min(region - offset, kSegment); ++k) {
          const std::int64_t n = offset + k - (pad - regionStart);
          if (n >= 0 && n < kFrames) waveform(0, c, k) = static_cast<float>((audio(c, n) - mean) / deviation);
        }
      }
      FloatTensor4 spectrum = demucs::packChannelPairs(demucs::alignedSpectrogram(waveform, 4096, 1024));
      cut.push_back({std::move(waveform), std::move(spectrum)});
    }
    return cut;
  }();
  return inputs;
}

void threadedPipeline(benchmark::State& state) {
  demucs::DemucsOnnx model(benchModelPath(), kRate, kSegment, 2, true, "cpu");
  for (auto _ : state) benchmark::DoNotOptimize(model.process(testTrack(), {}, nullptr));
}

void bareNetwork(benchmark::State& state) {
  tessaro::stems_bench::BareNetwork network(benchModelPath());
  const std::vector<SegmentInput>& inputs = segments();
  for (auto _ : state) {
    for (const SegmentInput& input : inputs) network.run(input.waveform, input.spectrum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::core::setLogLevel(tessaro::core::LogLevel::WARNING);
  segments();
  return tessaro::stems_bench::runPipelineAgainstNetwork(argc, argv, "ThreadedPipeline", threadedPipeline,
                                                         "BareNetwork", bareNetwork);
}
