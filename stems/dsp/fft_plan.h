#pragma once
// An FFT plan of one fixed length n: real-to-complex forward transforms (n floats to n / 2 + 1
// complex values, unscaled) and complex-to-real inverse transforms scaled by 1 / n. A plan may be
// used from one thread at a time; several threads run transforms at once through plans of their own.
#include <complex>
#include <cstdint>
#include <memory>

namespace tessaro::dsp {

class FFTPlan {
 public:
  virtual ~FFTPlan() = default;
  // X[k] = sum over j of x[j] e^(-2 pi i j k / n), k = 0 .. n / 2. The input is not changed.
  virtual void forward(const float* input, std::complex<float>* output) = 0;
  // The real inverse of the conjugate-even spectrum that the n / 2 + 1 input values describe, scaled
  // by 1 / n. The input is not changed.
  virtual void backward(const std::complex<float>* input, float* output) = 0;
  virtual std::int32_t size() const = 0;
  // 1: the DFT interface of platform/mkl.
  virtual std::int32_t backend() const = 0;

  // A new MKLPlan of length n; its construction errors pass through.
  static std::unique_ptr<FFTPlan> create(std::int32_t n);
};

}  // namespace tessaro::dsp
