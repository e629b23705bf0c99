#include "engine/synth/kernels/fft_pairs.h"

#include <cmath>
#include <numbers>

#include "engine/core/js_math.h"

namespace tessaro::audio_engine::synth {

namespace jsmath = core::jsmath;

void fftPairs(float* data, std::int32_t n, int sign, const KernelTable& table) {
  if (n <= 1) return;
  const double log2n = std::round(std::log2(static_cast<double>(n)));
  const int stages = std::isfinite(log2n) ? static_cast<int>(std::min(log2n, 64.0)) : 0;
  double cosines[64], sines[64];
  for (int t = 0; t < stages; ++t) {
    const double angle = std::numbers::pi / std::ldexp(1.0, t);
    cosines[t] = jsmath::cos(angle);
    sines[t] = sign * jsmath::sin(angle);
  }
  if (const auto passes = table.fftPasses; passes != nullptr) {
    passes(data, 2 * n, stages, cosines, sines);
    return;
  }
  for (int t = 0; t < stages; ++t) {
    const std::int64_t m = std::int64_t{1} << t;
    const double c = cosines[t], s = sines[t];
    double g = 1.0, f = 0.0;
    for (std::int64_t j = 0; j < m; ++j) {
      for (std::int64_t h = j; h + m < n; h += 2 * m) {
        float* r = data + 4 * h;
        float* q = data + 4 * (h + m);
        for (int side = 0; side < 2; ++side) {
          const double qReal = q[side], qImag = q[side + 2];
          const double rReal = r[side], rImag = r[side + 2];
          const double tReal = qReal * g - qImag * f;
          const double tImag = qReal * f + qImag * g;
          q[side] = static_cast<float>(rReal - tReal);
          q[side + 2] = static_cast<float>(rImag - tImag);
          r[side] = static_cast<float>(rReal + tReal);
          r[side + 2] = static_cast<float>(rImag + tImag);
        }
      }
      const double nextF = f * c + s * g;
      const double nextG = c * g - s * f;
      f = nextF;
      g = nextG;
    }
  }
}

}  // namespace tessaro::audio_engine::synth
