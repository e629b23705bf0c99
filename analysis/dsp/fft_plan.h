#pragma once
// Real forward FFTs of one size, made for an FFT backend id (0 Accelerate, 1 MKL, 2 PocketFFT);
// this program offers MKL only, over platform/mkl's DFT interface.
#include <complex>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaro::inference::dsp {

// "Accelerate", "MKL", "PocketFFT", else "Unknown".
std::string fftBackendName(std::int32_t backend);

class FFTPlan {
 public:
  virtual ~FFTPlan() = default;

  // Throws DspError "FFTPlan: unsupported backend <name>" for a backend other than MKL, and
  // DspError for a size below 1 or a plan the DFT layer refuses.
  static std::unique_ptr<FFTPlan> create(int size, std::int32_t backend);

  int size() const noexcept { return size_; }
  // size real samples to size / 2 + 1 complex values; in is not changed. Several threads may
  // transform with one plan at once.
  virtual void forward(const float* in, std::complex<float>* out) const = 0;

 protected:
  explicit FFTPlan(int size) : size_(size) {}

 private:
  int size_;
};

}  // namespace tessaro::inference::dsp
