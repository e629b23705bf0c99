/*
 * Maps the DFTI call sequence onto FFTW: create a descriptor, set values, commit, compute, free.
 * Commit obtains four plans, for each direction with aligned and with arbitrary arrays, from a
 * process-wide cache guarded by a mutex. Compute picks one of them by the addresses it is given,
 * runs it on the caller's arrays and then multiplies the result by the scale. A successful set
 * clears the committed mark, so compute refuses the descriptor until it is committed again.
 */
#include "platform/mkl/dfti.h"

#include <fftw3.h>

#include <climits>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <tuple>

#include "common/fftw/plan.h"

namespace tessaro::platform::mkl {

// The settings are what the caller asked for; the plans match them only while committed is true.
// Compute reads the descriptor without changing it, which lets several threads share one, but
// setting, committing or freeing must not overlap with a compute.
struct DFTI_DESCRIPTOR {
  DFTI_CONFIG_VALUE domain = DFTI_REAL;
  int length = 0;
  DFTI_CONFIG_VALUE placement = DFTI_INPLACE;
  float forwardScale = 1.0f;
  float backwardScale = 1.0f;
  bool committed = false;
  // FFTW executes a plan on new arrays only at the alignment it was planned for, so each direction
  // has a plan for SIMD-aligned arrays and one for any other alignment.
  std::shared_ptr<const fftw::Plan> forwardAligned;
  std::shared_ptr<const fftw::Plan> forwardUnaligned;
  std::shared_ptr<const fftw::Plan> backwardAligned;
  std::shared_ptr<const fftw::Plan> backwardUnaligned;
};

namespace {

// Scratch memory with FFTW's SIMD alignment, freed on each way out of commit(). A request for 0
// bytes is raised to 1, so that a null pointer can only mean that memory ran out.
struct FftwArray {
  explicit FftwArray(std::size_t bytes) : data(fftwf_malloc(bytes == 0 ? 1 : bytes)) {}
  ~FftwArray() { fftwf_free(data); }
  FftwArray(const FftwArray&) = delete;
  FftwArray& operator=(const FftwArray&) = delete;
  void* data;
};

bool isReal(const DFTI_DESCRIPTOR& d) { return d.domain == DFTI_REAL; }

// Bytes of the forward input and output arrays (the backward transform swaps them).
std::size_t forwardInputBytes(const DFTI_DESCRIPTOR& d) {
  return isReal(d) ? sizeof(float) * static_cast<std::size_t>(d.length)
                   : sizeof(fftwf_complex) * static_cast<std::size_t>(d.length);
}
std::size_t forwardOutputBytes(const DFTI_DESCRIPTOR& d) {
  // A real input's spectrum is conjugate-symmetric, so n / 2 + 1 values hold all of it: 5 values
  // (40 bytes) for n = 8, 4 values (32 bytes) for n = 7.
  return isReal(d) ? sizeof(fftwf_complex) * static_cast<std::size_t>(d.length / 2 + 1)
                   : sizeof(fftwf_complex) * static_cast<std::size_t>(d.length);
}

// in and out are in the order of the chosen direction, so for a real backward plan in is the
// complex array. Whether the two pointers are equal decides if the plan works in place.
fftw::Plan makePlan(const DFTI_DESCRIPTOR& d, bool forward, void* in, void* out, unsigned extraFlags) {
  const int n = d.length;
  unsigned flags = fftw::kDeterministic | extraFlags;
  if (isReal(d)) {
    if (forward) {
      return fftw::Plan::realForward(n, static_cast<float*>(in), static_cast<fftwf_complex*>(out), flags);
    }
    // FFTW's complex-to-real transforms overwrite their input unless asked not to; oneMKL's never do.
    if (in != out) flags |= FFTW_PRESERVE_INPUT;
    return fftw::Plan::realInverse(n, static_cast<fftwf_complex*>(in), static_cast<float*>(out), flags);
  }
  return fftw::Plan::complex(n, static_cast<fftwf_complex*>(in), static_cast<fftwf_complex*>(out),
                             forward ? FFTW_FORWARD : FFTW_BACKWARD, flags);
}

// FFTW plans are immutable and may execute on any thread, so descriptors of the same form share
// them: after the first descriptor of a length, committing one plans nothing. Plans of a length stay
// for the life of the process (the cache is never destroyed, so no plan outlives FFTW at exit).
struct PlanKey {
  // Holds what a plan depends on. Placement and alignment flags belong here because FFTW lets a
  // plan run on new arrays only if they match it in both. The scales are left out, as they are
  // applied after the transform.
  bool real;
  int length;
  bool forward;
  bool inPlace;
  unsigned flags;
  bool operator<(const PlanKey& other) const {
    return std::tie(real, length, forward, inPlace, flags) <
           std::tie(other.real, other.length, other.forward, other.inPlace, other.flags);
  }
};

std::shared_ptr<const fftw::Plan> sharedPlan(const DFTI_DESCRIPTOR& d, bool forward, void* in, void* out,
                                             unsigned extraFlags) {
  static std::mutex* const mutex = new std::mutex;
  static auto* const plans = new std::map<PlanKey, std::shared_ptr<const fftw::Plan>>;
  const PlanKey key{isReal(d), d.length, forward, in == out, extraFlags};
  // Held during planning too, so two threads that commit the same form at once make one plan, and
  // the second waits for it.
  std::lock_guard lock(*mutex);
  auto found = plans->find(key);
  if (found == plans->end()) {
    // The plan is built before anything is inserted, so a throw from makePlan leaves no empty
    // entry behind.
    found = plans->emplace(key, std::make_shared<const fftw::Plan>(makePlan(d, forward, in, out, extraFlags))).first;
  }
  return found->second;
}

// The arrays here serve planning only and are freed on return; compute later runs the plans on the
// caller's arrays. The caller's data is thus never exposed to planning, which may overwrite its
// arrays.
MKL_LONG commit(DFTI_DESCRIPTOR& d) {
  const bool inPlace = d.placement == DFTI_INPLACE;
  const std::size_t inBytes = forwardInputBytes(d);
  const std::size_t outBytes = forwardOutputBytes(d);
  // In place, one buffer has to fit both forms. For a real n = 8 that is the larger of 32 bytes of
  // input and 40 of output.
  FftwArray first(inPlace ? (inBytes > outBytes ? inBytes : outBytes) : inBytes);
  FftwArray second(inPlace ? 0 : outBytes);
  if (first.data == nullptr || second.data == nullptr) return DFTI_MEMORY_ERROR;
  void* forwardIn = first.data;
  void* forwardOut = inPlace ? first.data : second.data;
  d.forwardAligned = sharedPlan(d, true, forwardIn, forwardOut, 0);
  d.forwardUnaligned = sharedPlan(d, true, forwardIn, forwardOut, FFTW_UNALIGNED);
  // Backward runs from the spectrum to the signal, so the two arrays change places.
  d.backwardAligned = sharedPlan(d, false, forwardOut, forwardIn, 0);
  d.backwardUnaligned = sharedPlan(d, false, forwardOut, forwardIn, FFTW_UNALIGNED);
  // Set last: a plan that throws earlier can't mark a new or changed descriptor as ready.
  d.committed = true;
  return DFTI_NO_ERROR;
}

// fftwf_alignment_of gives 0 for an address aligned like fftwf_malloc's. One array that is off is
// enough to need the unaligned plan. The casts only satisfy its parameter type; the data isn't
// touched.
bool aligned(const void* in, const void* out) {
  return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(in))) == 0 &&
         fftwf_alignment_of(static_cast<float*>(const_cast<void*>(out))) == 0;
}

void scale(float* values, std::size_t count, float factor) {
  if (factor == 1.0f) return;
  for (std::size_t i = 0; i < count; ++i) values[i] *= factor;
}

// inPlaceCall tells which public overload was used, so that it can be checked against the
// placement that the plans were made for.
MKL_LONG compute(DFTI_DESCRIPTOR_HANDLE d, bool forward, void* in, void* out, bool inPlaceCall) {
  if (d == nullptr || !d->committed) return DFTI_BAD_DESCRIPTOR;
  if (in == nullptr || out == nullptr) return DFTI_INVALID_CONFIGURATION;
  const bool inPlace = d->placement == DFTI_INPLACE;
  // The second test catches the two-pointer form called with one buffer twice, which an
  // out-of-place plan can't run on.
  if (inPlace != inPlaceCall || (!inPlace && in == out)) return DFTI_INCONSISTENT_CONFIGURATION;

  const fftw::Plan& plan = forward ? (aligned(in, out) ? *d->forwardAligned : *d->forwardUnaligned)
                                   : (aligned(in, out) ? *d->backwardAligned : *d->backwardUnaligned);
  const auto n = static_cast<std::size_t>(d->length);
  if (isReal(*d)) {
    if (forward) {
      fftwf_execute_dft_r2c(plan.get(), static_cast<float*>(in), static_cast<fftwf_complex*>(out));
      // Counts floats, two per complex value: n = 8 gives 2 * (4 + 1) = 10.
      scale(static_cast<float*>(out), 2 * (n / 2 + 1), d->forwardScale);
    } else {
      fftwf_execute_dft_c2r(plan.get(), static_cast<fftwf_complex*>(in), static_cast<float*>(out));
      // Only the n real results are scaled; in place with n = 8, the last 2 of the buffer's 10
      // floats are padding. FFTW doesn't normalise, so forward then backward returns the data
      // times n unless the scales make up for it, such as a backward scale of 1 / n.
      scale(static_cast<float*>(out), n, d->backwardScale);
    }
  } else {
    fftwf_execute_dft(plan.get(), static_cast<fftwf_complex*>(in), static_cast<fftwf_complex*>(out));
    scale(static_cast<float*>(out), 2 * n, forward ? d->forwardScale : d->backwardScale);
  }
  return DFTI_NO_ERROR;
}

}  // namespace

// The handle is cleared before the other checks, so a failed call leaves null and not an old
// pointer. Requests this layer doesn't offer are told apart from impossible ones: dimension 2 is
// unimplemented, dimension 0 is invalid.
MKL_LONG DftiCreateDescriptor(DFTI_DESCRIPTOR_HANDLE* handle, DFTI_CONFIG_VALUE precision,
                              DFTI_CONFIG_VALUE domain, MKL_LONG dimension, MKL_LONG length) {
  if (handle == nullptr) return DFTI_INVALID_CONFIGURATION;
  *handle = nullptr;
  if (domain != DFTI_REAL && domain != DFTI_COMPLEX) return DFTI_INVALID_CONFIGURATION;
  if (precision == DFTI_DOUBLE || dimension > 1) return DFTI_UNIMPLEMENTED;
  if (precision != DFTI_SINGLE || dimension < 1 || length < 1) return DFTI_INVALID_CONFIGURATION;
  // Must come before the cast below, as FFTW takes the length as an int; 2147483648 would no
  // longer fit.
  if (length > INT_MAX) return DFTI_UNIMPLEMENTED;
  auto* descriptor = new (std::nothrow) DFTI_DESCRIPTOR;
  if (descriptor == nullptr) return DFTI_MEMORY_ERROR;
  descriptor->domain = domain;
  descriptor->length = static_cast<int>(length);
  *handle = descriptor;
  return DFTI_NO_ERROR;
}

MKL_LONG DftiSetValue(DFTI_DESCRIPTOR_HANDLE handle, DFTI_CONFIG_PARAM parameter, DFTI_CONFIG_VALUE value) {
  if (handle == nullptr) return DFTI_BAD_DESCRIPTOR;
  switch (parameter) {
    case DFTI_PLACEMENT:
      if (value != DFTI_INPLACE && value != DFTI_NOT_INPLACE) return DFTI_INVALID_CONFIGURATION;
      handle->placement = value;
      break;
    case DFTI_CONJUGATE_EVEN_STORAGE:
      // Nothing is stored, because this is the one layout that compute produces.
      if (value != DFTI_COMPLEX_COMPLEX) return DFTI_UNIMPLEMENTED;
      break;
    default:
      return DFTI_INVALID_CONFIGURATION;
  }
  // Cleared even if the value is the same as before; the early returns above leave the descriptor
  // as it was.
  handle->committed = false;
  return DFTI_NO_ERROR;
}

MKL_LONG DftiSetValue(DFTI_DESCRIPTOR_HANDLE handle, DFTI_CONFIG_PARAM parameter, const MKL_LONG* strides) {
  if (handle == nullptr) return DFTI_BAD_DESCRIPTOR;
  if (parameter != DFTI_INPUT_STRIDES && parameter != DFTI_OUTPUT_STRIDES) return DFTI_INVALID_CONFIGURATION;
  if (strides == nullptr) return DFTI_INVALID_CONFIGURATION;
  // Reads two elements, so the caller's array must have at least that many. An accepted pair
  // changes no setting but still calls for a new commit.
  if (strides[0] != 0 || strides[1] != 1) return DFTI_UNIMPLEMENTED;
  handle->committed = false;
  return DFTI_NO_ERROR;
}

// A new scale needs no new plan, yet the descriptor has to be committed again; that commit finds
// its plans in the cache.
MKL_LONG DftiSetValue(DFTI_DESCRIPTOR_HANDLE handle, DFTI_CONFIG_PARAM parameter, double scale) {
  if (handle == nullptr) return DFTI_BAD_DESCRIPTOR;
  if (parameter == DFTI_FORWARD_SCALE) {
    handle->forwardScale = static_cast<float>(scale);
  } else if (parameter == DFTI_BACKWARD_SCALE) {
    handle->backwardScale = static_cast<float>(scale);
  } else {
    return DFTI_INVALID_CONFIGURATION;
  }
  handle->committed = false;
  return DFTI_NO_ERROR;
}

MKL_LONG DftiCommitDescriptor(DFTI_DESCRIPTOR_HANDLE handle) {
  if (handle == nullptr) return DFTI_BAD_DESCRIPTOR;
  // Turns exceptions from planning and allocation into statuses, since callers of this interface
  // check return values.
  try {
    return commit(*handle);
  } catch (const std::bad_alloc&) {
    return DFTI_MEMORY_ERROR;
  } catch (const std::runtime_error&) {
    return DFTI_MKL_INTERNAL_ERROR;
  }
}

MKL_LONG DftiComputeForward(DFTI_DESCRIPTOR_HANDLE handle, void* inout) {
  return compute(handle, true, inout, inout, true);
}
MKL_LONG DftiComputeForward(DFTI_DESCRIPTOR_HANDLE handle, void* in, void* out) {
  return compute(handle, true, in, out, false);
}
MKL_LONG DftiComputeBackward(DFTI_DESCRIPTOR_HANDLE handle, void* inout) {
  return compute(handle, false, inout, inout, true);
}
MKL_LONG DftiComputeBackward(DFTI_DESCRIPTOR_HANDLE handle, void* in, void* out) {
  return compute(handle, false, in, out, false);
}

MKL_LONG DftiFreeDescriptor(DFTI_DESCRIPTOR_HANDLE* handle) {
  if (handle == nullptr) return DFTI_INVALID_CONFIGURATION;
  // The cache keeps its own reference to the plans, so other descriptors of the same form go on
  // working. Only this handle is set to null; copies of it must not be used again.
  delete *handle;
  *handle = nullptr;
  return DFTI_NO_ERROR;
}

// The texts are string literals, valid for the whole process and not to be freed.
const char* DftiErrorMessage(MKL_LONG status) {
  switch (status) {
    case DFTI_NO_ERROR: return "No error";
    case DFTI_MEMORY_ERROR: return "Not enough memory for the descriptor or its plans";
    case DFTI_INVALID_CONFIGURATION: return "Invalid configuration value or argument";
    case DFTI_INCONSISTENT_CONFIGURATION: return "Compute call does not match the descriptor's placement";
    case DFTI_BAD_DESCRIPTOR: return "Descriptor is null or not committed";
    case DFTI_UNIMPLEMENTED: return "Configuration not offered by this layer";
    case DFTI_MKL_INTERNAL_ERROR: return "FFTW gave no plan for the configuration";
    default: return "Unknown status";
  }
}

}  // namespace tessaro::platform::mkl
