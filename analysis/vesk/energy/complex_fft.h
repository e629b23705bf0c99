#pragma once
// An unscaled forward complex FFT of one size, in place, in single precision
// (Z[k] = sum z[i] e^(-2 pi j i k / n)), over platform/mkl's DFT interface.
#include <complex>

namespace tessaro::platform::mkl {
struct DFTI_DESCRIPTOR;
}

namespace Vesk {

class ComplexFft {
 public:
  // Throws std::bad_alloc when the transform cannot be planned.
  explicit ComplexFft(int size);
  ~ComplexFft();
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  int size() const noexcept { return size_; }
  void forward(std::complex<float>* data) const;

 private:
  int size_;
  tessaro::platform::mkl::DFTI_DESCRIPTOR* descriptor_ = nullptr;
};

}  // namespace Vesk
