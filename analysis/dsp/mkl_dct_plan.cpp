/*
 * Computes the DCT-II as a plain matrix product: the constructor fills the cosine table once, and
 * apply takes one dot product per coefficient.
 */
#include "analysis/dsp/mkl_dct_plan.h"

#include <cmath>
#include <numbers>

#include "analysis/dsp/vector_kernels.h"
#include "analysis/ipc/exception.h"

namespace tessaro::inference::dsp {

std::unique_ptr<DCTPlan> DCTPlan::create(int size, std::int32_t backend) {
  if (backend != 1) throw DspError("DCTPlan: unsupported backend");
  if (size < 1) throw DspError("DCTPlan: size must be at least 1");
  return std::make_unique<MKLDCTPlan>(size);
}

MKLDCTPlan::MKLDCTPlan(int size) : size_(size), table_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size)) {
  const double n = size;
  for (int k = 0; k < size; ++k) {
    // The smaller scale of row 0 gives each row length 1. For size 2 the rows are (0.707, 0.707)
    // and (0.707, -0.707), so the input (1, 1) becomes (1.414, 0).
    const double scale = std::sqrt((k == 0 ? 1.0 : 2.0) / n);
    for (int i = 0; i < size; ++i) {
      table_[static_cast<std::size_t>(k) * static_cast<std::size_t>(size) + static_cast<std::size_t>(i)] =
          static_cast<float>(scale * std::cos(std::numbers::pi * k * (2.0 * i + 1.0) / (2.0 * n)));
    }
  }
}

void MKLDCTPlan::apply(const float* in, float* out) const {
  const auto n = static_cast<std::size_t>(size_);
  // Each coefficient reads the whole input, so writing over it would spoil the next ones.
  for (std::size_t k = 0; k < n; ++k) out[k] = dotProduct(table_.data() + k * n, in, n);
}

}  // namespace tessaro::inference::dsp
