/*
 * Designs the converter's low-pass filter for a rate pair and keeps finished kernels in a shared
 * cache. SrcKernel::build computes one long windowed sinc at L times the input rate, then deals it
 * out into L rows of 29 taps, so that each output needs a single row. The loops that use a kernel
 * rely on that row layout and on phaseOffsets.
 */
#include "rekordbox-addon/audio/decoding/src_kernel.h"

#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "rekordbox-addon/audio/decoding/analysis_timeline.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr int kBesselTerms = 22;
constexpr std::size_t kMaxCachedKernels = 8;

struct WindowShape {
  double cutoff;
  double kaiserBeta;
};

WindowShape shapeOf(std::int32_t input, std::int32_t output) noexcept {
  if (input == 44100 && output == 48000) return {0.54, 8};
  if (input == 44100 && (output == 88200 || output == 96000)) return {0.58, 10};
  if (input == 44100 && (output == 176400 || output == 192000)) return {0.48, 9};
  if (input == 48000 && output == 44100) return {0.52, 8};
  if (input == 48000 && output == 96000) return {0.45, 10};
  if ((input == 88200 || input == 96000) && output == 44100) return {0.55, 6};
  if (input == 96000 && output == 48000) return {0.47, 10};
  return {0.45, 12};
}

}  // namespace

SrcKernel SrcKernel::build(std::int32_t inputRate, std::int32_t outputRate) {
  SrcKernel kernel;
  const std::int32_t L = outputRate / 50;
  const std::int32_t M = inputRate / 50;
  const WindowShape shape = shapeOf(inputRate, outputRate);
  kernel.phases = L;
  kernel.inputStep = M;
  kernel.cutoff = shape.cutoff;
  kernel.kaiserBeta = shape.kaiserBeta;
  const double half = shape.kaiserBeta * 0.5;

  // The terms of the modified Bessel function I0 by its power series.
  double c[kBesselTerms];
  double e = 1;
  double i0 = 0;
  // Here e is i factorial, so c[i] is 1 / (i!)^2, the weight of (x / 2)^(2i) in the series. The
  // window below reuses these weights.
  for (int i = 0; i < kBesselTerms; ++i) {
    if (i > 0) e = e * i;
    c[i] = 1 / (e * e);
    i0 = std::fma(c[i], std::pow(half, 2 * i), i0);
  }

  const std::int64_t n = std::int64_t{kSrcTaps} * L;
  // Dividing by the larger of L and M makes the cutoff a fraction of the lower rate: 44100 to
  // 48000 Hz gives 0.54 * 44100 = 23814 Hz, and the reverse 0.52 * 44100 = 22932 Hz.
  const double g0 = shape.cutoff / static_cast<double>(outputRate > inputRate ? L : M);
  const double h2 = (1 / static_cast<double>(n - 1)) + (1 / static_cast<double>(n - 1));
  const std::int64_t centre = n / 2;
  const double pi = 3.141592653589793;
  const double g0TwoPi = g0 * 2 * pi;
  std::vector<double> prototype(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    double s;
    if (i == centre) {
      // The limit of the sinc at its centre, where the formula would divide zero by zero.
      s = 2 * g0;
    } else {
      const double d = static_cast<double>(i - centre);
      s = std::sin(d * g0TwoPi) / (d * pi);
    }
    const double x = static_cast<double>(i) * h2;
    const double l = x - 1;
    // Computes l * l with a single rounding, since x * l - l = l * (x - 1).
    const double m = std::fma(x, l, -l);
    const double w = std::sqrt(1 - m);
    double t = 0;
    for (int j = 0; j < kBesselTerms; ++j) t = std::fma(c[j], std::pow(w * half, 2 * j), t);
    prototype[static_cast<std::size_t>(i)] = t * s / i0;
  }

  kernel.phaseOffsets.resize(static_cast<std::size_t>(L));
  kernel.coefficients.resize(static_cast<std::size_t>(n));
  for (std::int32_t j = 0; j < L; ++j) {
    kernel.phaseOffsets[static_cast<std::size_t>(j)] = j * M / L;
    // For L = 960 and M = 882, phase 2 lies at 1764 / 960: one whole input sample on, with
    // remainder 804.
    const std::int32_t g = j * M % L;
    for (int k = 0; k < kSrcTaps; ++k) {
      // Rows are stored mirrored, so tap k multiplies the k-th oldest input directly. With g =
      // 804, tap 0 takes prototype entry 155 and tap 28 entry 27035. The factor L makes up for
      // each row using only one in L entries.
      const std::int64_t index = std::int64_t{k + 1} * L - g - 1;
      kernel.coefficients[static_cast<std::size_t>(kSrcTaps * j + k)] =
          static_cast<float>(static_cast<double>(L) * prototype[static_cast<std::size_t>(index)]);
    }
  }
  return kernel;
}

std::shared_ptr<const SrcKernel> getSrcKernel(std::int32_t inputRate, std::int32_t outputRate) {
  if (!rekordboxRateSupported(inputRate) || !rekordboxRateSupported(outputRate)) {
    throw std::invalid_argument("rekordbox's converter does not resample " + std::to_string(inputRate) +
                                " Hz audio to " + std::to_string(outputRate) + " Hz");
  }
  static std::mutex mutex;
  static std::map<std::pair<std::int32_t, std::int32_t>, std::shared_ptr<const SrcKernel>> cache;
  // Held during the build too, so threads asking for the same pair do not build it twice.
  const std::lock_guard lock(mutex);
  const auto key = std::make_pair(inputRate, outputRate);
  if (const auto found = cache.find(key); found != cache.end()) return found->second;
  // Kernels already handed out survive this through their shared pointers.
  if (cache.size() >= kMaxCachedKernels) cache.clear();
  auto kernel = std::make_shared<const SrcKernel>(SrcKernel::build(inputRate, outputRate));
  cache[key] = kernel;
  return kernel;
}

}  // namespace tessaro::exporter::rekordbox
