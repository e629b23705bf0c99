/*
 * Plans one transform descriptor on construction, runs it over the caller's buffer and frees it on
 * destruction.
 */
#include "analysis/vesk/energy/complex_fft.h"

#include <new>

#include "platform/mkl/dfti.h"

namespace Vesk {
namespace mkl = tessaro::platform::mkl;

ComplexFft::ComplexFft(int size) : size_(size) {
  mkl::MKL_LONG status = mkl::DftiCreateDescriptor(&descriptor_, mkl::DFTI_SINGLE, mkl::DFTI_COMPLEX, 1, size);
  if (status == mkl::DFTI_NO_ERROR) status = mkl::DftiCommitDescriptor(descriptor_);
  if (status != mkl::DFTI_NO_ERROR) {
    // The destructor does not run when a constructor throws, so the descriptor has to be released
    // here.
    mkl::DftiFreeDescriptor(&descriptor_);
    throw std::bad_alloc();
  }
}

ComplexFft::~ComplexFft() { mkl::DftiFreeDescriptor(&descriptor_); }

void ComplexFft::forward(std::complex<float>* data) const {
  // A committed in-place descriptor with a valid buffer cannot fail.
  mkl::DftiComputeForward(descriptor_, data);
}

}  // namespace Vesk
