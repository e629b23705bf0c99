#pragma once
// The FFT plan over the DFT descriptors of platform/mkl: one committed real-domain, out-of-place,
// single-precision descriptor per direction, spectra stored as complex values, the inverse scaled
// by 1 / n. The input of a transform is never touched: one that is not on a 64-byte boundary is first
// copied into the scratch buffers that each thread keeps (shared by every plan it uses), so every
// transform runs on aligned data.
#include "platform/mkl/dfti.h"
#include "stems/dsp/fft_plan.h"

namespace tessaro::dsp {

class MKLPlan final : public FFTPlan {
 public:
  // Throws std::runtime_error "MKL DftiCreateDescriptor (fwd) failed: <status>" (or "... (inv) ...",
  // "MKL DftiCommitDescriptor (fwd|inv) failed: <status>").
  explicit MKLPlan(std::int32_t n);
  ~MKLPlan() override;
  MKLPlan(const MKLPlan&) = delete;
  MKLPlan& operator=(const MKLPlan&) = delete;

  // Throws std::runtime_error "MKL DftiComputeForward failed: <status>".
  void forward(const float* input, std::complex<float>* output) override;
  // Throws std::runtime_error "MKL DftiComputeBackward failed: <status>".
  void backward(const std::complex<float>* input, float* output) override;
  std::int32_t size() const override { return n_; }
  std::int32_t backend() const override { return 1; }

 private:
  std::int32_t n_;
  platform::mkl::DFTI_DESCRIPTOR_HANDLE forward_ = nullptr;
  platform::mkl::DFTI_DESCRIPTOR_HANDLE inverse_ = nullptr;
};

}  // namespace tessaro::dsp
