#include "analysis/phrases/sslm_builder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "analysis/dsp/vector_kernels.h"
#include "analysis/phrases/sslm_steps.h"

namespace tessaro::inference::phrases {

SslmResult SslmBuilder::compute(const FrameMatrix& features, const SslmConfig& config,
                                const std::function<void(float)>& progress) {
  timer_.reset();
  const FrameMatrix pooled = maxPoolFrames(features, config.timePool);
  const int P = pooled.cols;
  timer_.lap("pool");
  if (!dct_ || dctSize_ != features.rows) {
    dct_ = dsp::DCTPlan::create(features.rows, fftBackend_);
    dctSize_ = features.rows;
  }
  const FrameMatrix cepstra = dctFrames(pooled, *dct_);
  timer_.lap("dct");
  FrameMatrix frames = stackFrames(cepstra, config.stackRadius);
  timer_.lap("stack");
  const auto rows = static_cast<std::size_t>(frames.rows);
#pragma omp parallel for schedule(static)
  for (int j = 0; j < P; ++j) {
    float* column = frames.column(j);
    dsp::scaleVector(column, 1.0f / std::max(1e-10f, std::sqrt(dsp::sumOfSquares(column, rows))), column, rows);
  }

  const int L = config.maxLag;
  const int lambda = std::min(P - 1, L);
  const int q = std::clamp(static_cast<int>((config.quantile + config.quantile) * static_cast<float>(L)), 0, 2 * L - 1);
  const int k = std::min(q + 1, L);
  std::vector<float> neighbours(static_cast<std::size_t>(P) * static_cast<std::size_t>(k));
  std::atomic<int> counter{0};
  const double perFrame = 0.5 / std::max(P, 1);
  auto report = [&](double base) {
    const int c = counter.fetch_add(1) + 1;
    if (progress && c % 2048 == 0) progress(static_cast<float>(base + c * perFrame));
  };

#pragma omp parallel
  {
    std::vector<float> d(static_cast<std::size_t>(L));
#pragma omp for schedule(static)
    for (int j = 0; j < P; ++j) {
      lagDistances(frames, j, lambda, L, d.data());
      std::partial_sort(d.begin(), d.begin() + k, d.end());
      std::copy(d.begin(), d.begin() + k, neighbours.begin() + static_cast<std::ptrdiff_t>(j) * k);
      report(0.0);
    }
  }
  timer_.lap("cosine");
  if (progress) progress(0.5f);
  counter.store(0);

  FrameMatrix sslm1(config.lagBins1, P), sslm2(config.lagBins2, P);
#pragma omp parallel
  {
    std::vector<float> d(static_cast<std::size_t>(L)), v(static_cast<std::size_t>(L)), s(static_cast<std::size_t>(L));
#pragma omp for schedule(static)
    for (int j = 0; j < P; ++j) {
      lagDistances(frames, j, lambda, L, d.data());
      const float* a = neighbours.data() + static_cast<std::size_t>(j) * static_cast<std::size_t>(k);
      for (int l = 1; l <= L; ++l) {
        const int other = ((j - l) % P + P) % P;
        const float* b = neighbours.data() + static_cast<std::size_t>(other) * static_cast<std::size_t>(k);
        const float epsilon = unionRank(a, b, k, q);
        v[static_cast<std::size_t>(l - 1)] = 1.0f - d[static_cast<std::size_t>(l - 1)] / std::max(1e-10f, epsilon);
      }
      dsp::vectorSigmoid(v.data(), s.data(), static_cast<std::size_t>(L));
      poolLags(s.data(), L, config.lagPool1, config.lagBins1, sslm1.column(j));
      poolLags(s.data(), L, config.lagPool2, config.lagBins2, sslm2.column(j));
      report(0.5);
    }
  }
  timer_.lap("thresh");
  SslmResult result{resampleFrames(sslm1, features.cols), resampleFrames(sslm2, features.cols)};
  timer_.lap("upsample");
  timer_.reportRun();
  return result;
}

}  // namespace tessaro::inference::phrases
