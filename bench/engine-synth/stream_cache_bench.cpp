// StreamCache::read of one block's window from a channel of 10,000 blocks against one of 10: the
// first block is found by bisection, so the long channel should cost about as much. Every block
// shares one pair of planes, so that both channels read memory that stays in the caches and the
// ratio shows the lookup, not the memory system.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/synth/stream_cache.h"

namespace synth = tessaro::audio_engine::synth;

namespace {

constexpr std::int64_t kBlockFrames = 4096;
constexpr std::int64_t kReadFrames = 2048;

void fill(synth::StreamCache& cache, std::int64_t blocks) {
  const auto left = std::make_shared<const std::vector<float>>(kBlockFrames, 0.25f);
  const auto right = std::make_shared<const std::vector<float>>(kBlockFrames, -0.25f);
  cache.setSampleRate("track", 44100);
  for (std::int64_t b = 0; b < blocks; ++b) cache.putShared(left, right, "track", 0, b * kBlockFrames, kBlockFrames, 0);
}

void readFrom(benchmark::State& state, std::int64_t blocks) {
  synth::StreamCache cache;
  fill(cache, blocks);
  std::vector<float> left(kReadFrames), right(kReadFrames);
  synth::StereoSpan target{left.data(), right.data(), left.size()};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> offset(0, blocks * kBlockFrames - kReadFrames);
  std::vector<std::int64_t> offsets(1024);
  for (auto& o : offsets) o = offset(random);
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.read(target, "track", 0, offsets[next], kReadFrames));
    next = (next + 1) % offsets.size();
  }
}

void BM_ReadFrom10000Blocks(benchmark::State& state) { readFrom(state, 10000); }
BENCHMARK(BM_ReadFrom10000Blocks)->Repetitions(7);

void BM_ReadFrom10Blocks(benchmark::State& state) { readFrom(state, 10); }
BENCHMARK(BM_ReadFrom10Blocks)->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
  return runWithRatios(argc, argv, {{"BM_ReadFrom10000Blocks", "BM_ReadFrom10Blocks"}});
}
