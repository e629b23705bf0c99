// The professional "EADA.EACA" scratch (120 beats per minute, 44.1 kHz, the profile's windowed-sinc
// kernel) rendered whole against reading as many frames as it reads (its pass at the natural
// speed) once through the windowed-sinc kernel, both channels: what the render does on top of
// its reads (trajectory, loudness, envelope, mutes, the stretch to the pattern's length and the
// low-pass).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine/scratch/patterns/letter_pattern.h"
#include "engine/scratch/patterns/pattern_builder.h"
#include "engine/scratch/rendering/scratch_renderer.h"
#include "engine/scratch/motion/trajectory_profile.h"

namespace scratch = tessaro::audio_engine::scratch;

namespace {

constexpr double kRate = 44100;

struct Source {
  Source() : left(static_cast<std::size_t>(kRate * 4)), right(left.size()) {
    for (std::size_t i = 0; i < left.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      left[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * (100 + 200 * t) * t));
      right[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 330 * t));
    }
  }
  scratch::SourceView view() const {
    return {left.data(), right.data(), static_cast<std::int64_t>(left.size()), static_cast<double>(left.size())};
  }
  std::vector<float> left, right;
};

const Source& source() {
  static const Source made;
  return made;
}

scratch::ScratchOptions options() {
  scratch::ScratchOptions o;
  o.msPerUnit = 33.66;
  o.tempo = 120;
  o.sampleRate = kRate;
  o.profile = 1;
  o.easing = 1.0;
  return o;
}

// The frames of the render's pass at the pattern's natural speed, each read once.
std::int64_t readFrames() {
  scratch::ScratchOptions layout = options();
  layout.msPerUnit = scratch::templateLetterStep();
  return static_cast<std::int64_t>(std::ceil(scratch::naturalDuration(scratch::buildPattern("EADA.EACA", layout)) * kRate));
}

void BM_ProfessionalRender(benchmark::State& state) {
  scratch::ScratchOptions layout = options();
  layout.msPerUnit = scratch::templateLetterStep();
  for (auto _ : state) {
    const scratch::Pattern pattern = scratch::buildPattern("EADA.EACA", layout);
    const scratch::StereoBuffer out = scratch::renderScratch(source().view(), pattern, options());
    benchmark::DoNotOptimize(out.left.data());
  }
  state.counters["reads"] = static_cast<double>(readFrames());
}
BENCHMARK(BM_ProfessionalRender)->Unit(benchmark::kMillisecond);

void BM_SincReads(benchmark::State& state) {
  const std::int64_t frames = readFrames();
  const scratch::SourceView view = source().view();
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  for (auto _ : state) {
    for (std::int64_t i = 0; i < frames; ++i) {
      double l, r;
      view.sincPair(1000.0 + static_cast<double>(i) * 1.37, 1.37, l, r);
      left[static_cast<std::size_t>(i)] = static_cast<float>(l);
      right[static_cast<std::size_t>(i)] = static_cast<float>(r);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["reads"] = static_cast<double>(frames);
}
BENCHMARK(BM_SincReads)->Unit(benchmark::kMillisecond);

// The kernel as its formula reads, one channel at a time with every sine from the JavaScript
// engine's functions: what the render's reads would cost without the rotation.
void BM_FormulaSincReads(benchmark::State& state) {
  const std::int64_t frames = readFrames();
  const scratch::SourceView view = source().view();
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  for (auto _ : state) {
    for (std::int64_t i = 0; i < frames; ++i) {
      const double x = 1000.0 + static_cast<double>(i) * 1.37;
      left[static_cast<std::size_t>(i)] = static_cast<float>(view.sampleAt(0, x, 2, 1.37));
      right[static_cast<std::size_t>(i)] = static_cast<float>(view.sampleAt(1, x, 2, 1.37));
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["reads"] = static_cast<double>(frames);
}
BENCHMARK(BM_FormulaSincReads)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  if (!reporter.run(argc, argv)) return 1;
  reporter.printRatios({{"BM_ProfessionalRender", "BM_SincReads"},
                        {"BM_ProfessionalRender", "BM_FormulaSincReads"}});
  // The professional EADA.EACA render's own time.
  if (const std::optional<BenchmarkSpread> render = reporter.spread("BM_ProfessionalRender")) {
    printRatio("BM_ProfessionalRender (ms)", render->median / 1e6, "worst BM_ProfessionalRender (ms)",
               render->worst / 1e6);
  } else {
    printUnmeasuredRatio("BM_ProfessionalRender (ms)", "BM_ProfessionalRender was not measured");
  }
  return 0;
}
