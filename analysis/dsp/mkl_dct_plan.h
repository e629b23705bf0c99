#pragma once
// The DCT-II from a precomputed N x N cosine table, orthonormally scaled:
// X_k = s_k sum_n x_n cos(pi k (2n + 1) / (2N)), s_0 = sqrt(1 / N), s_k = sqrt(2 / N).
// Applying reads only the table, so threads may share one plan.
#include <vector>

#include "analysis/dsp/dct_plan.h"

namespace tessaro::inference::dsp {

class MKLDCTPlan final : public DCTPlan {
 public:
  explicit MKLDCTPlan(int size);

  int size() const noexcept override { return size_; }
  void apply(const float* in, float* out) const override;

 private:
  int size_;
  std::vector<float> table_;  // row k: s_k cos(pi k (2n + 1) / (2N)) for n = 0 .. N - 1
};

}  // namespace tessaro::inference::dsp
