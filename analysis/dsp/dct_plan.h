#pragma once
// Orthonormal DCT-II plans of one size, made for an FFT backend id (MKL only in this program).
#include <cstdint>
#include <memory>

namespace tessaro::inference::dsp {

class DCTPlan {
 public:
  virtual ~DCTPlan() = default;

  // Throws DspError "DCTPlan: unsupported backend" for a backend other than MKL (1), and
  // DspError for a size below 1.
  static std::unique_ptr<DCTPlan> create(int size, std::int32_t backend);

  virtual int size() const noexcept = 0;
  // size values in, size coefficients out (in and out must not overlap). Thread-safe.
  virtual void apply(const float* in, float* out) const = 0;
};

}  // namespace tessaro::inference::dsp
