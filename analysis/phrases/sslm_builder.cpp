/*
 * Builds the two lag matrices in two parallel passes over blocks of pooled frames. The first pass
 * keeps each frame's smallest lag distances; the second computes the distances again and judges
 * them against a limit drawn from the lists of both frames compared. The second pass may read any
 * frame's list, so the first must be finished before it starts. Working buffers belong to one
 * thread each, and a block writes only its own frames' results.
 */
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
  // The plan fits one band count and is kept between calls, so it is made again only when the row
  // count changes.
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
  // With columns of unit length, a dot product is the cosine similarity that lagDistanceBlock
  // relies on. The floor of 1e-10 keeps an all-zero column at zero instead of dividing by zero;
  // its distances then come out as 1.
  for (int j = 0; j < P; ++j) {
    float* column = frames.column(j);
    dsp::scaleVector(column, 1.0f / std::max(1e-10f, std::sqrt(dsp::sumOfSquares(column, rows))), column, rows);
  }

  const int L = config.maxLag;
  // A track of P frames has at most P - 1 distinct lags; lagDistanceBlock gives the lags above
  // lambda a distance of 1.
  const int lambda = std::min(P - 1, L);
  // The rank of the quantile among the 2 * L distances of two frames together: 0.2 * 2250 = 450
  // with the defaults.
  const int q = std::clamp(static_cast<int>((config.quantile + config.quantile) * static_cast<float>(L)), 0, 2 * L - 1);
  // The q + 1 smallest values of two lists can take at most q + 1 from either, so longer lists are
  // not needed: 451 of 2250 are kept.
  const int k = std::min(q + 1, L);
  std::vector<float> neighbours(static_cast<std::size_t>(P) * static_cast<std::size_t>(k));
  std::atomic<int> counter{0};
  const double perFrame = 0.5 / std::max(P, 1);
  auto report = [&](double base) {
    // The shared counter gives each frame its own number, so one thread reports at each multiple
    // of 2048. Calls from different threads may still arrive out of order.
    const int c = counter.fetch_add(1) + 1;
    if (progress && c % 2048 == 0) progress(static_cast<float>(base + c * perFrame));
  };
  // Frames go in blocks: one matrix product gives a block's distances to every earlier frame it
  // needs, and the thresholds read each earlier frame's neighbours once for the whole block.
  constexpr int kBlock = 64;
  const int blocks = (P + kBlock - 1) / kBlock;
  const auto rowOf = [L](std::vector<float>& values, int i) { return values.data() + static_cast<std::size_t>(i) * L; };

#pragma omp parallel
  {
    std::vector<float> scratch, products, d(static_cast<std::size_t>(kBlock) * L);
#pragma omp for schedule(dynamic)
    for (int block = 0; block < blocks; ++block) {
      const int first = block * kBlock;
      const int count = std::min(kBlock, P - first);
      lagDistanceBlock(frames, first, count, lambda, L, scratch, products, d.data());
      for (int i = 0; i < count; ++i) {
        float* row = rowOf(d, i);
        // The k smallest in ascending order, as a partial sort gives them, in fewer steps.
        if (k > 0) {
          // This reorders the row, so the link between position and lag is lost and the second
          // pass has to compute the distances anew.
          std::nth_element(row, row + k - 1, row + L);
          std::sort(row, row + k);
        }
        std::copy(row, row + k, neighbours.begin() + static_cast<std::ptrdiff_t>(first + i) * k);
        report(0.0);
      }
    }
  }
  timer_.lap("cosine");
  if (progress) progress(0.5f);
  counter.store(0);

  FrameMatrix sslm1(config.lagBins1, P), sslm2(config.lagBins2, P);
#pragma omp parallel
  {
    std::vector<float> scratch, products, d(static_cast<std::size_t>(kBlock) * L), v(static_cast<std::size_t>(kBlock) * L),
        s(static_cast<std::size_t>(L));
#pragma omp for schedule(dynamic)
    for (int block = 0; block < blocks; ++block) {
      const int first = block * kBlock;
      const int count = std::min(kBlock, P - first);
      lagDistanceBlock(frames, first, count, lambda, L, scratch, products, d.data());
      // Earlier frame first - L + offset is lag L + i - offset of frame first + i.
      for (int offset = 0; offset < L + count - 1; ++offset) {
        const int other = ((first - L + offset) % P + P) % P;
        const float* b = neighbours.data() + static_cast<std::size_t>(other) * static_cast<std::size_t>(k);
        for (int i = std::max(0, offset - L + 1); i <= std::min(count - 1, offset - 1); ++i) {
          const int l = L + i - offset;
          const float* a = neighbours.data() + static_cast<std::size_t>(first + i) * static_cast<std::size_t>(k);
          // The limit adapts to both frames. With epsilon = 0.2, a distance of 0.1 gives 0.5 and
          // one of 0.4 gives -1, which the sigmoid then turns into values above and below one
          // half.
          const float epsilon = unionRank(a, b, k, q);
          rowOf(v, i)[l - 1] = 1.0f - rowOf(d, i)[l - 1] / std::max(1e-10f, epsilon);
        }
      }
      for (int i = 0; i < count; ++i) {
        dsp::vectorSigmoid(rowOf(v, i), s.data(), static_cast<std::size_t>(L));
        // With the defaults the first matrix covers lags 1 to 600 in steps of 6, and the second
        // lags 1 to 2200 in steps of 22.
        poolLags(s.data(), L, config.lagPool1, config.lagBins1, sslm1.column(first + i));
        poolLags(s.data(), L, config.lagPool2, config.lagBins2, sslm2.column(first + i));
        report(0.5);
      }
    }
  }
  timer_.lap("thresh");
  // Back to the features' frame count, because the model is given the same column range of all
  // three matrices.
  SslmResult result{resampleFrames(sslm1, features.cols), resampleFrames(sslm2, features.cols)};
  timer_.lap("upsample");
  timer_.reportRun();
  return result;
}

}  // namespace tessaro::inference::phrases
