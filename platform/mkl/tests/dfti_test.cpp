/*
 * Exercises the DFTI calls on one-dimensional single-precision transforms: numerical results, the
 * statuses of refused settings and calls, and one descriptor shared by threads. Expected spectra
 * come from a direct sum in double precision, and random inputs from fixed seeds, so a failure can
 * be repeated. The numerical and threading tests take a committed descriptor from a small owning
 * struct. The status test drives a raw handle instead, because it needs the states before and
 * between commits.
 */
#include "platform/mkl/dfti.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace tessaro::platform::mkl {
namespace {

using Complex = std::complex<float>;

// Sums every input for every bin, so the cost grows with n squared. A sign of -1 gives the forward
// transform; nothing is scaled.
std::vector<std::complex<double>> directDft(const std::vector<std::complex<double>>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n keeps the angle within one turn, where rounding costs least: for n
      // = 4096 and j = k = 4095 the product 16769025 becomes 1.
      sum += x[j] * std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(j * k % n) / static_cast<double>(n));
    }
    out[k] = sum;
  }
  return out;
}

std::vector<float> randomFloats(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> out(count);
  for (float& x : out) x = value(generator);
  return out;
}

// Owns one handle from creation to release. The commit comes last because a setting changed after
// it makes the descriptor unusable until the next commit.
struct Descriptor {
  Descriptor(DFTI_CONFIG_VALUE domain, MKL_LONG n, DFTI_CONFIG_VALUE placement, double backwardScale = 1.0) {
    // EXPECT is used since the ASSERT macros return from the enclosing function, which a
    // constructor does not allow. After a failure here the test goes on to its own checks.
    EXPECT_EQ(DftiCreateDescriptor(&handle, DFTI_SINGLE, domain, 1, n), DFTI_NO_ERROR);
    EXPECT_EQ(DftiSetValue(handle, DFTI_PLACEMENT, placement), DFTI_NO_ERROR);
    // With this storage a real transform of length n yields n / 2 + 1 complex bins; the remaining
    // ones are conjugates of these.
    EXPECT_EQ(DftiSetValue(handle, DFTI_CONJUGATE_EVEN_STORAGE, DFTI_COMPLEX_COMPLEX), DFTI_NO_ERROR);
    // The first entry is the offset of the first element, the second the distance between
    // neighbours: contiguous data.
    const MKL_LONG strides[2] = {0, 1};
    EXPECT_EQ(DftiSetValue(handle, DFTI_INPUT_STRIDES, strides), DFTI_NO_ERROR);
    EXPECT_EQ(DftiSetValue(handle, DFTI_OUTPUT_STRIDES, strides), DFTI_NO_ERROR);
    // A scale of 1 / n makes forward then backward return the input; the default of 1.0 returns n
    // times the input.
    EXPECT_EQ(DftiSetValue(handle, DFTI_BACKWARD_SCALE, backwardScale), DFTI_NO_ERROR);
    EXPECT_EQ(DftiCommitDescriptor(handle), DFTI_NO_ERROR);
  }
  ~Descriptor() { DftiFreeDescriptor(&handle); }
  DFTI_DESCRIPTOR_HANDLE handle = nullptr;
};

// Real out-of-place transforms of odd and even lengths against a double-precision DFT, on aligned
// and misaligned arrays; the inputs stay as they were.
TEST(Dfti, RealTransformsMatchADirectDftAndLeaveTheirInputs) {
  for (int n : {1, 2, 3, 7, 8, 12, 15, 64, 441, 4096}) {
    for (std::size_t misalign : {0u, 1u}) {
      SCOPED_TRACE("n " + std::to_string(n) + " misaligned " + std::to_string(misalign));
      Descriptor d(DFTI_REAL, n, DFTI_NOT_INPLACE, 1.0 / n);
      // The spare float leaves room for n values when x starts one float, 4 bytes, into the
      // storage.
      std::vector<float> storage = randomFloats(n + 1, static_cast<unsigned>(n));
      float* x = storage.data() + misalign;
      const std::vector<float> original(x, x + n);
      // One bin more than needed, for the same shift: n = 7 has 4 bins and gets 5 elements.
      std::vector<Complex> spectrumStorage(n / 2 + 2);
      Complex* spectrum = spectrumStorage.data() + misalign;  // a complex offset of 8 bytes breaks 16-byte alignment
      ASSERT_EQ(DftiComputeForward(d.handle, x, spectrum), DFTI_NO_ERROR);
      EXPECT_EQ(std::vector<float>(x, x + n), original);

      std::vector<std::complex<double>> asComplex(original.begin(), original.end());
      const auto expected = directDft(asComplex, -1);
      for (int k = 0; k <= n / 2; ++k) {
        // Each bin adds up n values of magnitude at most 1, so the tolerance grows with n: 8e-4
        // for n = 8.
        EXPECT_NEAR(spectrum[k].real(), expected[k].real(), 1e-4 * n) << k;
        EXPECT_NEAR(spectrum[k].imag(), expected[k].imag(), 1e-4 * n) << k;
      }

      // The backward direction is checked separately, since complex-to-real transforms in some FFT
      // libraries use their input as scratch space.
      const std::vector<Complex> spectrumBefore(spectrum, spectrum + n / 2 + 1);
      std::vector<float> back(n);
      ASSERT_EQ(DftiComputeBackward(d.handle, spectrum, back.data()), DFTI_NO_ERROR);
      EXPECT_EQ(std::vector<Complex>(spectrum, spectrum + n / 2 + 1), spectrumBefore);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], original[i], 1e-5f) << i;
    }
  }
}

TEST(Dfti, ComplexAndInPlaceTransforms) {
  const int n = 9;
  {
    Descriptor d(DFTI_COMPLEX, n, DFTI_NOT_INPLACE);
    // Two floats per element: even positions become real parts, odd ones imaginary parts.
    const std::vector<float> values = randomFloats(2 * n, 3);
    std::vector<Complex> x(n), y(n), z(n);
    std::vector<std::complex<double>> reference(n);
    for (int i = 0; i < n; ++i) {
      x[i] = {values[2 * i], values[2 * i + 1]};
      reference[i] = x[i];
    }
    ASSERT_EQ(DftiComputeForward(d.handle, x.data(), y.data()), DFTI_NO_ERROR);
    const auto expected = directDft(reference, -1);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(std::abs(std::complex<double>(y[k]) - expected[k]), 0.0, 1e-5);
    ASSERT_EQ(DftiComputeBackward(d.handle, y.data(), z.data()), DFTI_NO_ERROR);
    // This descriptor keeps the default backward scale, so z holds 9 times x and is divided by n
    // before the comparison.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(z[i] / static_cast<float>(n) - x[i]), 0.0f, 1e-5f);
  }
  {
    Descriptor d(DFTI_REAL, 8, DFTI_INPLACE, 1.0 / 8);
    // In place, the buffer must hold the larger side, the spectrum: 8 / 2 + 1 = 5 complex bins are
    // 10 floats, although only 8 go in. With 8 floats the forward transform would write past the
    // end.
    std::vector<float> buffer(2 * (8 / 2 + 1), 0.0f);
    for (int i = 0; i < 8; ++i) buffer[i] = 2.0f;  // a constant frame: bin 0 holds n x c
    ASSERT_EQ(DftiComputeForward(d.handle, buffer.data()), DFTI_NO_ERROR);
    // Bin 0 is the plain sum, 8 * 2.0 = 16. Its imaginary part is buffer[1], which the loop below
    // expects to be zero with the other bins.
    EXPECT_FLOAT_EQ(buffer[0], 16.0f);
    for (std::size_t i = 1; i < buffer.size(); ++i) EXPECT_FLOAT_EQ(buffer[i], 0.0f) << i;
    ASSERT_EQ(DftiComputeBackward(d.handle, buffer.data()), DFTI_NO_ERROR);
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(buffer[i], 2.0f) << i;
  }
}

TEST(Dfti, StatusesOfRefusedConfigurationsAndCalls) {
  // A non-null start value lets the check below show that a refused creation resets the handle.
  DFTI_DESCRIPTOR_HANDLE handle = reinterpret_cast<DFTI_DESCRIPTOR_HANDLE>(1);
  EXPECT_EQ(DftiCreateDescriptor(&handle, DFTI_SINGLE, DFTI_REAL, 1, 0), DFTI_INVALID_CONFIGURATION);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(DftiCreateDescriptor(&handle, DFTI_DOUBLE, DFTI_REAL, 1, 8), DFTI_UNIMPLEMENTED);
  EXPECT_EQ(DftiCreateDescriptor(&handle, DFTI_SINGLE, DFTI_REAL, 2, 8), DFTI_UNIMPLEMENTED);
  // DFTI_INPLACE is a known constant but not a domain, which gives a different status from the
  // precision and dimension refused above.
  EXPECT_EQ(DftiCreateDescriptor(&handle, DFTI_SINGLE, DFTI_INPLACE, 1, 8), DFTI_INVALID_CONFIGURATION);
  EXPECT_EQ(DftiCreateDescriptor(nullptr, DFTI_SINGLE, DFTI_REAL, 1, 8), DFTI_INVALID_CONFIGURATION);
  EXPECT_EQ(DftiCommitDescriptor(nullptr), DFTI_BAD_DESCRIPTOR);
  EXPECT_EQ(DftiComputeForward(nullptr, nullptr), DFTI_BAD_DESCRIPTOR);

  ASSERT_EQ(DftiCreateDescriptor(&handle, DFTI_SINGLE, DFTI_REAL, 1, 8), DFTI_NO_ERROR);
  const MKL_LONG strided[2] = {0, 2};
  EXPECT_EQ(DftiSetValue(handle, DFTI_INPUT_STRIDES, strided), DFTI_UNIMPLEMENTED);
  // The same constant is refused with different statuses: unimplemented as a storage format here,
  // invalid as a placement below.
  EXPECT_EQ(DftiSetValue(handle, DFTI_CONJUGATE_EVEN_STORAGE, DFTI_REAL), DFTI_UNIMPLEMENTED);
  EXPECT_EQ(DftiSetValue(handle, DFTI_PLACEMENT, DFTI_REAL), DFTI_INVALID_CONFIGURATION);
  EXPECT_EQ(DftiSetValue(handle, DFTI_LENGTHS, 1.0), DFTI_INVALID_CONFIGURATION);

  // Ten floats hold the 5 complex bins of a length 8 transform.
  std::vector<float> in(8), out(10);
  EXPECT_EQ(DftiComputeForward(handle, in.data(), out.data()), DFTI_BAD_DESCRIPTOR);  // never committed
  ASSERT_EQ(DftiCommitDescriptor(handle), DFTI_NO_ERROR);
  EXPECT_EQ(DftiComputeForward(handle, in.data(), out.data()), DFTI_INCONSISTENT_CONFIGURATION);  // in place by default
  ASSERT_EQ(DftiSetValue(handle, DFTI_PLACEMENT, DFTI_NOT_INPLACE), DFTI_NO_ERROR);
  EXPECT_EQ(DftiComputeForward(handle, in.data(), out.data()), DFTI_BAD_DESCRIPTOR);  // changed since the commit
  ASSERT_EQ(DftiCommitDescriptor(handle), DFTI_NO_ERROR);
  EXPECT_EQ(DftiComputeForward(handle, in.data(), out.data()), DFTI_NO_ERROR);
  // Now that the placement is out of place, both ways of asking for an in-place transform are
  // refused: leaving out the output and passing the input twice.
  EXPECT_EQ(DftiComputeForward(handle, in.data()), DFTI_INCONSISTENT_CONFIGURATION);
  EXPECT_EQ(DftiComputeForward(handle, in.data(), in.data()), DFTI_INCONSISTENT_CONFIGURATION);
  EXPECT_EQ(DftiComputeBackward(handle, nullptr, out.data()), DFTI_INVALID_CONFIGURATION);
  EXPECT_EQ(DftiFreeDescriptor(&handle), DFTI_NO_ERROR);
  EXPECT_EQ(handle, nullptr);
  // The first call cleared the handle, so a second one has nothing to release and still reports
  // success.
  EXPECT_EQ(DftiFreeDescriptor(&handle), DFTI_NO_ERROR);
  EXPECT_STRNE(DftiErrorMessage(DFTI_UNIMPLEMENTED), DftiErrorMessage(12345));
}

// Computing on a committed descriptor must not disturb another thread's result, so four threads
// share one and compare each spectrum with one made beforehand on the main thread.
TEST(Dfti, OneDescriptorComputesOnSeveralThreadsAtOnce) {
  const int n = 1024;
  Descriptor d(DFTI_REAL, n, DFTI_NOT_INPLACE, 1.0 / n);
  const std::vector<float> frame = randomFloats(n, 11);
  std::vector<Complex> reference(n / 2 + 1);
  // The call takes a non-const pointer, but an out-of-place transform leaves its input alone, so
  // the threads can share one frame.
  ASSERT_EQ(DftiComputeForward(d.handle, const_cast<float*>(frame.data()), reference.data()), DFTI_NO_ERROR);
  std::vector<std::thread> threads;
  // One counter per thread needs no lock; the main thread reads them only after joining.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the objects captured by
    // reference outlive the join.
    threads.emplace_back([&, t] {
      std::vector<Complex> spectrum(n / 2 + 1);
      std::vector<float> back(n);
      for (int round = 0; round < 200; ++round) {
        // The spectra must be equal bit for bit, without a tolerance. Of the backward transform
        // only the status counts.
        if (DftiComputeForward(d.handle, const_cast<float*>(frame.data()), spectrum.data()) != DFTI_NO_ERROR ||
            spectrum != reference ||
            DftiComputeBackward(d.handle, spectrum.data(), back.data()) != DFTI_NO_ERROR) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tessaro::platform::mkl
