/*
 * Checks the FFTW plans against transforms computed directly from the definition in double
 * precision. realRoundTripError plans, executes and measures one real transform and its inverse,
 * and the first test runs it on many threads at once, so that planning and destroying overlap. The
 * other tests cover a complex transform in place, the error of a refused plan and the passing of
 * ownership by moves.
 */
#include "common/fftw/plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tessaro::fftw {
namespace {

// Memory from fftwf_malloc has the alignment FFTW's vector code wants, and must go back through
// fftwf_free.
struct FftwBuffer {
  explicit FftwBuffer(std::size_t bytes) : data(fftwf_malloc(bytes)) {}
  ~FftwBuffer() { fftwf_free(data); }
  void* data;
};

std::vector<std::complex<double>> directDft(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> twiddle(n), out(n);
  for (std::size_t j = 0; j < n; ++j) {
    twiddle[j] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(n));
  }
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    // The factor repeats every n steps, so the product j * k is reduced to an index into the
    // table: with n = 64, j = 10 and k = 7, 70 becomes 6.
    for (std::size_t j = 0; j < n; ++j) sum += x[j] * twiddle[j * k % n];
    out[k] = sum;
  }
  return out;
}

// Plans, runs and checks one real round trip of n points; returns the largest error seen.
double realRoundTripError(int n, unsigned seed) {
  // A real input of n points has a symmetric spectrum, of which FFTW stores only the first n / 2 +
  // 1 values: 33 for n = 64.
  FftwBuffer in(sizeof(float) * n), spectrum(sizeof(fftwf_complex) * (n / 2 + 1)), back(sizeof(float) * n);
  auto* x = static_cast<float*>(in.data);
  auto* s = static_cast<fftwf_complex*>(spectrum.data);
  auto* y = static_cast<float*>(back.data);
  // Both plans are made before the input is filled, since a planner that measures overwrites its
  // arrays.
  Plan forward = Plan::realForward(n, x, s);
  Plan inverse = Plan::realInverse(n, s, y);
  std::vector<double> reference(n);
  for (int i = 0; i < n; ++i) {
    x[i] = static_cast<float>(std::sin(0.37 * (i + 1) * (seed + 1)) + 0.25 * std::cos(1.3 * i));
    // Taken back from the float, so that rounding the input does not count as an error of the
    // transform.
    reference[i] = x[i];
  }
  fftwf_execute_dft_r2c(forward.get(), x, s);
  const auto expected = directDft(reference);
  double worst = 0.0;
  for (int k = 0; k <= n / 2; ++k) {
    // Divided by n because a spectrum value sums n terms; one bound then suits every size.
    worst = std::max(worst, std::abs(std::complex<double>(s[k][0], s[k][1]) - expected[k]) / n);
  }
  // The inverse may destroy its input, so the spectrum has to be compared before this.
  fftwf_execute_dft_c2r(inverse.get(), s, y);
  // FFTW does not normalise: forward and inverse together multiply by n.
  for (int i = 0; i < n; ++i) worst = std::max(worst, std::abs(y[i] / n - reference[i]));
  return worst;
}

TEST(FftwPlan, PlansMadeOnManyThreadsAtOnceTransformCorrectly) {
  const std::vector<int> sizes = {64, 96, 160, 256, 480, 1024, 2048};
  // Seven sizes four times over make 28 threads; threads 0, 7, 14 and 21 all plan 64 points. The
  // -1 stays where a thread stored no result, which the check for at least 0 catches.
  std::vector<double> errors(sizes.size() * 4, -1.0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < errors.size(); ++t) {
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own element of errors, so no lock is needed.
    threads.emplace_back([&, t] {
      double worst = 0.0;
      for (int repeat = 0; repeat < 3; ++repeat) {
        worst = std::max(worst, realRoundTripError(sizes[t % sizes.size()], static_cast<unsigned>(t)));
      }
      errors[t] = worst;
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t t = 0; t < errors.size(); ++t) {
    EXPECT_GE(errors[t], 0.0);
    EXPECT_LT(errors[t], 1e-5) << "size " << sizes[t % sizes.size()];
  }
}

TEST(FftwPlan, ComplexPlanMatchesDirectTransform) {
  constexpr int n = 120;
  FftwBuffer buffer(sizeof(fftwf_complex) * n);
  auto* data = static_cast<fftwf_complex*>(buffer.data);
  // The same array as input and output makes this an in-place plan, and it must be executed in
  // place too.
  Plan plan = Plan::complex(n, data, data, FFTW_FORWARD);
  std::vector<std::complex<double>> input(n);
  for (int i = 0; i < n; ++i) {
    input[i] = {std::sin(0.1 * i), std::cos(0.7 * i)};
    data[i][0] = static_cast<float>(input[i].real());
    data[i][1] = static_cast<float>(input[i].imag());
    input[i] = {data[i][0], data[i][1]};
  }
  fftwf_execute_dft(plan.get(), data, data);
  for (int k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (int j = 0; j < n; ++j) sum += input[j] * std::polar(1.0, -2.0 * std::numbers::pi * (j * k % n) / n);
    EXPECT_NEAR(data[k][0], sum.real(), 1e-3);
    EXPECT_NEAR(data[k][1], sum.imag(), 1e-3);
  }
}

TEST(FftwPlan, RefusedPlanThrowsAndNamesTheTransform) {
  FftwBuffer in(sizeof(float) * 64), out(sizeof(fftwf_complex) * 33);
  // Without wisdom FFTW refuses a wisdom-only plan, the one refusal it makes on demand.
  try {
    Plan::realForward(77, static_cast<float*>(in.data), static_cast<fftwf_complex*>(out.data),
                      FFTW_ESTIMATE | FFTW_WISDOM_ONLY);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "fftw: no plan for a real forward transform of 77 points");
  }
}

TEST(FftwPlan, MovedPlanKeepsOwnershipOnce) {
  FftwBuffer in(sizeof(float) * 32), out(sizeof(fftwf_complex) * 17);
  Plan a = Plan::realForward(32, static_cast<float*>(in.data), static_cast<fftwf_complex*>(out.data));
  ASSERT_TRUE(a);
  Plan b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  // Moves into an emptied plan, where the reset inside the assignment finds nothing to destroy.
  a = std::move(b);
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
  a.reset();
  EXPECT_FALSE(a);
}

}  // namespace
}  // namespace tessaro::fftw
