// The threaded MDX pipeline over 60 s of stereo with the benchmark network (two 5 x 5 convolutions
// over the network input, which cost a chunk more than its transforms), against bare ONNX Runtime
// runs of the same chunk inputs on a default session with the same thread count, in the same run.
// The pipeline computes the spectra and inverse transforms beside the network, so the ratio shows
// how much of that work, and of the model's own session set-up, stays in the network's way.
#include <string>
#include <vector>

#include "bench/stems/pipeline_bench_support.h"
#include "stems/core/logger.h"
#include "stems/mdx/mdx_onnx.h"
#include "testing/paths/test_folders.h"

namespace {

using tessaro::core::FloatTensor2;
using tessaro::core::FloatTensor3;
using tessaro::core::FloatTensor4;
using tessaro::stems_bench::kRate;
using tessaro::stems_bench::testTrack;
namespace mdx = tessaro::mdx;

const std::string& benchModelPath() {
  static const std::string path = (test_folders::models() / "mdx_bench.onnx").string();
  return path;
}

// The network inputs of the track's chunks, as the model builds them, [1, 4, 3072, 256].
const std::vector<FloatTensor4>& chunkInputs() {
  static const std::vector<FloatTensor4> inputs = [] {
    mdx::MDXOnnx model(benchModelPath(), mdx::MDX_VOCALS, kRate, 0, false, "cpu");
    std::vector<FloatTensor4> built;
    for (const FloatTensor2& chunk : model.splitIntoChunks(model.padToChunkGrid(testTrack()).first)) {
      built.push_back(model.buildModelInput(model.chunkSpectrum(chunk)).reshaped<4>({1, 4, 3072, 256}));
    }
    return built;
  }();
  return inputs;
}

void threadedPipeline(benchmark::State& state) {
  mdx::MDXOnnx model(benchModelPath(), mdx::MDX_VOCALS, kRate, 0, true, "cpu");
  for (auto _ : state) benchmark::DoNotOptimize(model.process(testTrack(), {}, nullptr));
}

void bareNetwork(benchmark::State& state) {
  tessaro::stems_bench::BareNetwork network(benchModelPath());
  for (auto _ : state) {
    for (const FloatTensor4& input : chunkInputs()) network.run(input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tessaro::core::setLogLevel(tessaro::core::LogLevel::WARNING);
  chunkInputs();
  return tessaro::stems_bench::runPipelineAgainstNetwork(argc, argv, "MdxThreadedPipeline", threadedPipeline,
                                                         "MdxBareNetwork", bareNetwork);
}
