/*
 * Makes real forward FFT plans over MKL's DFT interface. FFTPlan::create turns away other backends
 * and sizes below 1, then builds a plan whose descriptor is configured and committed once in the
 * constructor; forward only computes with it. A failing MKL status becomes a DspError with MKL's
 * own message.
 */
#include "analysis/dsp/fft_plan.h"

#include "analysis/ipc/exception.h"
#include "platform/mkl/dfti.h"

namespace tessaro::inference::dsp {
namespace mkl = tessaro::platform::mkl;

namespace {

class MklFftPlan final : public FFTPlan {
 public:
  explicit MklFftPlan(int size) : FFTPlan(size) {
    mkl::MKL_LONG status = mkl::DftiCreateDescriptor(&descriptor_, mkl::DFTI_SINGLE, mkl::DFTI_REAL, 1, size);
    // MKL transforms in place by default, so this must be set before the commit. Each step runs
    // only if the one before succeeded, which keeps the first error.
    if (status == mkl::DFTI_NO_ERROR) status = mkl::DftiSetValue(descriptor_, mkl::DFTI_PLACEMENT, mkl::DFTI_NOT_INPLACE);
    if (status == mkl::DFTI_NO_ERROR) status = mkl::DftiCommitDescriptor(descriptor_);
    if (status != mkl::DFTI_NO_ERROR) {
      // A constructor that throws gets no destructor call, so the descriptor is freed here before
      // check throws.
      mkl::DftiFreeDescriptor(&descriptor_);
      check(status);
    }
  }
  ~MklFftPlan() override { mkl::DftiFreeDescriptor(&descriptor_); }
  // A copy would free the same descriptor a second time.
  MklFftPlan(const MklFftPlan&) = delete;
  MklFftPlan& operator=(const MklFftPlan&) = delete;

  void forward(const float* in, std::complex<float>* out) const override {
    // The out-of-place transform never writes its input.
    check(mkl::DftiComputeForward(descriptor_, const_cast<float*>(in), out));
  }

 private:
  static void check(mkl::MKL_LONG status) {
    if (status != mkl::DFTI_NO_ERROR) throw DspError(std::string("FFTPlan: ") + mkl::DftiErrorMessage(status));
  }

  mkl::DFTI_DESCRIPTOR_HANDLE descriptor_ = nullptr;
};

}  // namespace

std::string fftBackendName(std::int32_t backend) {
  switch (backend) {
    case 0: return "Accelerate";
    case 1: return "MKL";
    case 2: return "PocketFFT";
    default: return "Unknown";
  }
}

std::unique_ptr<FFTPlan> FFTPlan::create(int size, std::int32_t backend) {
  if (backend != 1) throw DspError("FFTPlan: unsupported backend " + fftBackendName(backend));
  if (size < 1) throw DspError("FFTPlan: size must be at least 1");
  return std::make_unique<MklFftPlan>(size);
}

}  // namespace tessaro::inference::dsp
