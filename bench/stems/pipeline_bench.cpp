// The threaded Demucs pipeline over 60 s of stereo with the benchmark network (four 7 x 7
// convolutions over the spectrum, which cost a segment more than its transforms), against bare ONNX
// Runtime runs of the same nine segment inputs with the same session options in the same run. The
// pipeline computes the spectra and inverse transforms beside the network, so the ratio shows how
// much of that work stays in the network's way.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "stems/core/logger.h"
#include "stems/demucs/demucs_onnx.h"
#include "stems/demucs/spectrogram.h"

namespace {

using tessaro::core::FloatTensor2;
using tessaro::core::FloatTensor3;
using tessaro::core::FloatTensor4;
namespace demucs = tessaro::demucs;

constexpr std::int64_t kRate = 44100;
constexpr std::int64_t kSegment = 343980;
constexpr std::int64_t kFrames = 60 * kRate;

const std::string& benchModelPath() {
  static const std::string path = std::string(TSO_TEST_MODELS_DIR) + "/demucs_bench.onnx";
  return path;
}

const FloatTensor2& track() {
  static const FloatTensor2 audio = [] {
    FloatTensor2 rows({2, kFrames});
    for (std::int64_t c = 0; c < 2; ++c) {
      for (std::int64_t n = 0; n < kFrames; ++n) {
        const double t = static_cast<double>(n) / kRate;
        rows(c, n) = static_cast<float>(0.4 * std::sin(2 * M_PI * (110.0 + 55.0 * c) * t) + 0.2 * std::sin(2 * M_PI * 2500.0 * t));
      }
    }
    return rows;
  }();
  return audio;
}

// The network alone, with the model base's session options and input buffers.
class BareNetwork : public tessaro::core::OnnxModelBase {
 public:
  BareNetwork() : OnnxModelBase(benchModelPath(), false, false, "cpu") {
    initSessionFromFile(benchModelPath());
    prepareInferenceBuffers();
  }
  bool validateModelIO() override { return true; }
  void setExpectedShapes() override {
    inputShapes[0] = {1, 2, kSegment};
    inputShapes[1] = {1, 4, 2048, 336};
  }
  void initThreading() override {}
  void shutdownThreads() override {}

  void run(const FloatTensor3& waveform, const FloatTensor4& spectrum) {
    copyToInputBuffer(waveform, 0);
    copyToInputBuffer(spectrum, 1);
    benchmark::DoNotOptimize(session->Run(*runOptions, inputNamePtrs.data(), buffers->inputTensors.data(), 2,
                                          outputNamePtrs.data(), outputNamePtrs.size()));
  }
};

struct SegmentInput {
  FloatTensor3 waveform;
  FloatTensor4 spectrum;
};

// The segments the pipeline gives the network: the normalised track cut as the model cuts it.
const std::vector<SegmentInput>& segments() {
  static const std::vector<SegmentInput> inputs = [] {
    const FloatTensor2& audio = track();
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
  for (auto _ : state) benchmark::DoNotOptimize(model.process(track(), {}, nullptr));
}

void bareNetwork(benchmark::State& state) {
  BareNetwork network;
  const std::vector<SegmentInput>& inputs = segments();
  for (auto _ : state) {
    for (const SegmentInput& input : inputs) network.run(input.waveform, input.spectrum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::core::setLogLevel(tessaro::core::LogLevel::WARNING);
  segments();
  using Function = void (*)(benchmark::State&);
  const std::pair<const char*, Function> benchmarks[] = {{"ThreadedPipeline", threadedPipeline},
                                                         {"BareNetwork", bareNetwork}};
  for (const auto& [name, function] : benchmarks) {
    benchmark::RegisterBenchmark(name, function)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5);
  }
  return runWithRatios(argc, argv, {{"ThreadedPipeline", "BareNetwork", "at most 1.10"}});
}
