/*
 * Runs real FFTs of one length through two DFTI descriptors, one per direction, built and
 * committed by the constructor and freed by the destructor. A transform checks its input's
 * address, copies an unaligned input into the calling thread's scratch vector, and hands the
 * chosen pointer to the descriptor. Results go straight to the caller's buffer, which is not
 * checked for alignment. Failures in creating, committing or computing become exceptions carrying
 * the status number.
 */
#include "stems/dsp/mkl_plan.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "stems/dsp/aligned_allocator.h"

namespace tessaro::dsp {
namespace {

using namespace platform::mkl;

[[noreturn]] void fail(const char* text, MKL_LONG status) { throw std::runtime_error(text + std::to_string(status)); }

void configure(DFTI_DESCRIPTOR_HANDLE descriptor) {
  // The first entry is the offset of the first element, the second the step between elements, so
  // both sides are contiguous.
  const MKL_LONG strides[2] = {0, 1};
  DftiSetValue(descriptor, DFTI_PLACEMENT, DFTI_NOT_INPLACE);
  DftiSetValue(descriptor, DFTI_CONJUGATE_EVEN_STORAGE, DFTI_COMPLEX_COMPLEX);
  DftiSetValue(descriptor, DFTI_INPUT_STRIDES, strides);
  DftiSetValue(descriptor, DFTI_OUTPUT_STRIDES, strides);
}

// One pair per thread, grown as needed and kept between calls. An input that already sits on a
// vector boundary is transformed where it is: the descriptors never change their input, and the
// transform takes the same path as from the scratch copy, so the copy would only cost time.
thread_local AlignedVector<float> forwardScratch;
thread_local AlignedVector<std::complex<float>> inverseScratch;

bool isAligned(const void* data) {
  return reinterpret_cast<std::uintptr_t>(data) % static_cast<std::uintptr_t>(AlignedAllocator<float>::kAlignment) == 0;
}

}  // namespace

std::unique_ptr<FFTPlan> FFTPlan::create(std::int32_t n) { return std::make_unique<MKLPlan>(n); }

MKLPlan::MKLPlan(std::int32_t n) : n_(n) {
  try {
    MKL_LONG status = DftiCreateDescriptor(&forward_, DFTI_SINGLE, DFTI_REAL, 1, n);
    if (status != DFTI_NO_ERROR) fail("MKL DftiCreateDescriptor (fwd) failed: ", status);
    configure(forward_);
    status = DftiCommitDescriptor(forward_);
    if (status != DFTI_NO_ERROR) fail("MKL DftiCommitDescriptor (fwd) failed: ", status);

    status = DftiCreateDescriptor(&inverse_, DFTI_SINGLE, DFTI_REAL, 1, n);
    if (status != DFTI_NO_ERROR) fail("MKL DftiCreateDescriptor (inv) failed: ", status);
    configure(inverse_);
    // DFTI's default scale is 1, which would return a forward and backward round trip n times too
    // large. The setting must precede the commit.
    DftiSetValue(inverse_, DFTI_BACKWARD_SCALE, static_cast<double>(1.0f / static_cast<float>(n)));
    status = DftiCommitDescriptor(inverse_);
    if (status != DFTI_NO_ERROR) fail("MKL DftiCommitDescriptor (inv) failed: ", status);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handles are released here;
    // either may still be null.
    DftiFreeDescriptor(&forward_);
    DftiFreeDescriptor(&inverse_);
    throw;
  }
}

MKLPlan::~MKLPlan() {
  DftiFreeDescriptor(&forward_);
  DftiFreeDescriptor(&inverse_);
}

void MKLPlan::forward(const float* input, std::complex<float>* output) {
  const float* from = input;
  if (!isAligned(input)) {
    forwardScratch.resize(static_cast<std::size_t>(n_));
    std::copy(input, input + n_, forwardScratch.begin());
    // Taken after the resize, which may move the storage. Shrinking keeps capacity, so alternating
    // between lengths 4096 and 1024 does not reallocate each time.
    from = forwardScratch.data();
  }
  const MKL_LONG status = DftiComputeForward(forward_, const_cast<float*>(from), output);
  if (status != DFTI_NO_ERROR) fail("MKL DftiComputeForward failed: ", status);
}

void MKLPlan::backward(const std::complex<float>* input, float* output) {
  const std::complex<float>* from = input;
  if (!isAligned(input)) {
    // Integer division covers both parities: n = 8 gives 5 bins, n = 7 gives 4.
    const std::size_t bins = static_cast<std::size_t>(n_ / 2 + 1);
    inverseScratch.resize(bins);
    std::copy(input, input + bins, inverseScratch.begin());
    from = inverseScratch.data();
  }
  const MKL_LONG status = DftiComputeBackward(inverse_, const_cast<std::complex<float>*>(from), output);
  if (status != DFTI_NO_ERROR) fail("MKL DftiComputeBackward failed: ", status);
}

}  // namespace tessaro::dsp
