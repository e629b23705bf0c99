/*
 * The numeric steps behind the lag matrices: pooling, cepstra and stacking of frames, block
 * distances, pooling over lags, spline resampling and the rank search for the limits. Each step
 * works on its arguments alone and keeps no state, so SslmBuilder can call the block and lag steps
 * from several threads with separate buffers. Time is treated as a ring when frames are stacked or
 * compared, but is mirrored at the ends when resampled.
 */
#include "analysis/phrases/sslm_steps.h"

#include <algorithm>
#include <cmath>

#include "analysis/dsp/vector_kernels.h"
#include "platform/mkl/blas.h"

namespace tessaro::inference::phrases {

// Takes the maximum of each row over p frames. An incomplete last group is dropped: 1003 frames
// with p = 4 give 250, and fewer than p frames give none.
FrameMatrix maxPoolFrames(const FrameMatrix& in, int p) {
  FrameMatrix out(in.rows, in.cols / p);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < out.cols; ++i) {
    float* column = out.column(i);
    std::copy(in.column(i * p), in.column(i * p) + in.rows, column);
    for (int c = i * p + 1; c < i * p + p; ++c) {
      const float* source = in.column(c);
      for (int r = 0; r < in.rows; ++r) column[r] = std::max(column[r], source[r]);
    }
  }
  return out;
}

// Coefficient 0 is left out, so 81 bands give 80 rows. The plan writes all of them, which is why
// each thread needs a buffer one longer than the output column.
FrameMatrix dctFrames(const FrameMatrix& in, const dsp::DCTPlan& plan) {
  FrameMatrix out(in.rows - 1, in.cols);
#pragma omp parallel
  {
    std::vector<float> coefficients(static_cast<std::size_t>(in.rows));
#pragma omp for schedule(static)
    for (int i = 0; i < in.cols; ++i) {
      plan.apply(in.column(i), coefficients.data());
      std::copy(coefficients.begin() + 1, coefficients.end(), out.column(i));
    }
  }
  return out;
}

// Puts each frame together with its r neighbours on both sides, oldest first. At the ends it wraps
// around: with n = 100 and r = 2, frame 0 is built from 98, 99, 0, 1 and 2. The second modulo is
// needed because % keeps the sign of a negative index.
FrameMatrix stackFrames(const FrameMatrix& in, int r) {
  const int n = in.cols;
  FrameMatrix out((2 * r + 1) * in.rows, n);
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    float* column = out.column(i);
    for (int o = -r; o <= r; ++o) {
      const int source = ((i + o) % n + n) % n;
      std::copy(in.column(source), in.column(source) + in.rows, column + static_cast<std::size_t>(o + r) * static_cast<std::size_t>(in.rows));
    }
  }
  return out;
}

// Writes count rows of L distances, with lag l at l - 1. Columns of frames must have unit length,
// and lambda must not exceed L or n - 1. Both buffers are resized here and can be reused from call
// to call.
void lagDistanceBlock(const FrameMatrix& frames, int first, int count, int lambda, int L, std::vector<float>& scratch,
                      std::vector<float>& products, float* out) {
  const int n = frames.cols;
  const int rows = frames.rows;
  for (int i = 0; i < count; ++i) std::fill(out + static_cast<std::size_t>(i) * L + lambda, out + static_cast<std::size_t>(i + 1) * L, 1.0f);
  if (lambda <= 0) return;
  // The earlier frames of the block, oldest first: frames first - lambda .. first + count - 2.
  const int span = lambda + count - 1;
  const int start = first - lambda;
  const float* earlier = nullptr;
  // When the earlier frames lie in one piece they are read in place. Near the start of the track
  // some of them wrap to its end, and the product needs them side by side, so they are copied.
  if (start >= 0 && start + span <= n) {
    earlier = frames.column(start);
  } else {
    scratch.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(span));
    for (int c = 0; c < span; ++c) {
      const float* source = frames.column(((start + c) % n + n) % n);
      std::copy(source, source + rows, scratch.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(rows));
    }
    earlier = scratch.data();
  }
  // products(i, c) = frame (first + i) . earlier frame c, column-major with count rows.
  products.resize(static_cast<std::size_t>(count) * static_cast<std::size_t>(span));
  cblas_sgemm(CblasColMajor, CblasTrans, CblasNoTrans, count, span, rows, 1.0f, frames.column(first), rows, earlier, rows,
              0.0f, products.data(), count);
  for (int i = 0; i < count; ++i) {
    float* row = out + static_cast<std::size_t>(i) * L;
    // Lag l of frame first + i is earlier frame lambda + i - l.
    for (int l = 1; l <= lambda; ++l) row[l - 1] = 1.0f - products[static_cast<std::size_t>(lambda + i - l) * count + i];
  }
}

// Each bin is the maximum of p lags, and bins past the last full group repeat it. With L = 10, p =
// 3 and bins = 5, bins 0 to 2 cover lags 1 to 9 and bins 3 and 4 repeat bin 2. L must be at least
// p, or there is no group to repeat.
void poolLags(const float* s, int L, int p, int bins, float* out) {
  const int a = L / p;
  for (int b = 0; b < std::min(bins, a); ++b) out[b] = *std::max_element(s + b * p, s + b * p + p);
  for (int b = a; b < bins; ++b) out[b] = out[a - 1];
}

// Turns samples into cubic B-spline coefficients in place, so that the spline passes through the
// samples instead of smoothing them. It runs one recursive filter forwards and one backwards, both
// with the pole z, about -0.268.
void bsplinePrefilter(std::vector<double>& c) {
  const std::size_t n = c.size();
  // Also keeps the unsigned 2 * n - 3 below from wrapping around.
  if (n < 2) return;
  const double z = std::sqrt(3.0) - 2.0;
  for (double& v : c) v *= 6.0;
  // The forward filter's start value, summed over one period of the mirrored signal; for n = 4
  // that reads 0, 1, 2, 3, 2, 1. The division after it accounts for the endless repeats of that
  // period.
  double sum = 0.0, power = 1.0;
  for (std::size_t i = 0; i <= 2 * n - 3; ++i) {
    sum += power * c[i < n ? i : 2 * n - 2 - i];
    power *= z;
  }
  c[0] = sum / (1.0 - std::pow(z, static_cast<double>(2 * n - 2)));
  for (std::size_t i = 1; i < n; ++i) c[i] += z * c[i - 1];
  c[n - 1] = (c[n - 1] + z * c[n - 2]) * z / (z * z - 1.0);
  for (std::size_t i = n - 1; i-- > 0;) c[i] = z * (c[i + 1] - c[i]);
}

namespace {

// The cubic B-spline's weight at distance d >= 0: 2/3 at 0, 1/6 at 1 and nothing from 2 on, so
// four neighbours are enough for any position.
float bspline(float d) {
  if (d < 1.0f) return (3.0f * d * d * d - 6.0f * d * d + 4.0f) / 6.0f;
  if (d < 2.0f) {
    const float e = 2.0f - d;
    return e * e * e / 6.0f;
  }
  return 0.0f;
}

}  // namespace

FrameMatrix resampleFrames(const FrameMatrix& in, int m) {
  if (m == in.cols) return in;
  const int n = in.cols;
  FrameMatrix out(in.rows, m);
  // First and last frames of input and output coincide: 250 frames to 1003 gives a step of 249 /
  // 1002.
  const double step = m >= 2 ? static_cast<double>(n - 1) / (m - 1) : 0.0;
#pragma omp parallel for schedule(static)
  for (int r = 0; r < in.rows; ++r) {
    std::vector<double> c(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) c[static_cast<std::size_t>(i)] = in.at(r, i);
    bsplinePrefilter(c);
    for (int k = 0; k < m; ++k) {
      const double x = k * step;
      const long g = static_cast<long>(std::floor(x));
      double sum = 0.0;
      for (long t = g - 1; t <= g + 2; ++t) {
        // The same mirroring as in bsplinePrefilter, edge frame not repeated: with n = 250, index
        // 250 reads 248. The clamp covers very short inputs, where the mirrored index can still
        // fall outside.
        long index = t < 0 ? -t : (t >= n ? 2L * n - t - 2 : t);
        index = std::clamp(index, 0L, static_cast<long>(n - 1));
        const float weight = bspline(static_cast<float>(std::abs(x - static_cast<double>(t))));
        sum += static_cast<double>(weight) * c[static_cast<std::size_t>(index)];
      }
      out.column(k)[r] = static_cast<float>(sum);
    }
  }
  return out;
}

// Finds the value of rank r, from 0, in two ascending lists of k values without merging them. It
// searches for how many of the r + 1 smallest come from a. For {1, 4, 6}, {2, 3, 5} and r = 2,
// taking 1 from a and 2 from b fits, and the larger of 1 and 3 is the answer. Needs 0 <= r < 2 *
// k.
float unionRank(const float* a, const float* b, int k, int r) {
  // These bounds keep the share taken from b between 0 and k as well.
  int lo = std::max(0, r - k + 1), hi = std::min(k, r + 1);
  int m = -1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int i = r - mid;
    if (mid < k && i >= 0 && b[i] > a[mid]) {
      lo = mid + 1;
    } else if (mid > 0 && i + 1 < k && a[mid - 1] > b[i + 1]) {
      hi = mid;
    } else {
      m = mid;
      break;
    }
  }
  if (m < 0) m = lo;
  const int i = r - m;
  // One list may give nothing, and then its last taken element does not exist and must not be
  // read.
  if (m == 0) return b[r];
  if (i + 1 == 0) return a[r];
  return b[i] > a[m - 1] ? b[i] : a[m - 1];
}

}  // namespace tessaro::inference::phrases
