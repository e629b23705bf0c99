#pragma once
// The oneMKL DFT interface (DFTI) as the stem and analysis code call it, over single-precision FFTW.
// One-dimensional transforms of single-precision data, real or complex, in place or out of place,
// with the real transforms' spectra stored as n / 2 + 1 complex values. What oneMKL offers beyond
// that is refused with DFTI_UNIMPLEMENTED. Plans are made through common/fftw's one planning entry,
// since other code of the same process plans FFTW transforms too.
//
// A committed descriptor may compute on several threads at the same time. Every function returns a
// status: DFTI_NO_ERROR (0) or one of the non-zero statuses below.
namespace tessaro::platform::mkl {

using MKL_LONG = long;

enum DFTI_CONFIG_PARAM {
  DFTI_FORWARD_DOMAIN = 0,
  DFTI_DIMENSION = 1,
  DFTI_LENGTHS = 2,
  DFTI_PRECISION = 3,
  DFTI_FORWARD_SCALE = 4,
  DFTI_BACKWARD_SCALE = 5,
  DFTI_CONJUGATE_EVEN_STORAGE = 10,
  DFTI_PLACEMENT = 11,
  DFTI_INPUT_STRIDES = 12,
  DFTI_OUTPUT_STRIDES = 13,
};

enum DFTI_CONFIG_VALUE {
  DFTI_COMMITTED = 30,
  DFTI_UNCOMMITTED = 31,
  DFTI_COMPLEX = 32,
  DFTI_REAL = 33,
  DFTI_SINGLE = 35,
  DFTI_DOUBLE = 36,
  DFTI_COMPLEX_COMPLEX = 39,
  DFTI_INPLACE = 43,
  DFTI_NOT_INPLACE = 44,
};

// Statuses of this layer.
inline constexpr MKL_LONG DFTI_NO_ERROR = 0;
inline constexpr MKL_LONG DFTI_MEMORY_ERROR = 1;                // no memory for the descriptor or its plans
inline constexpr MKL_LONG DFTI_INVALID_CONFIGURATION = 2;       // a length below 1, a value a parameter cannot take, a null pointer
inline constexpr MKL_LONG DFTI_INCONSISTENT_CONFIGURATION = 3;  // a compute call whose form does not match the placement
inline constexpr MKL_LONG DFTI_BAD_DESCRIPTOR = 5;              // a null descriptor, or one not committed since it last changed
inline constexpr MKL_LONG DFTI_UNIMPLEMENTED = 6;               // double precision, several dimensions, other strides or storage
inline constexpr MKL_LONG DFTI_MKL_INTERNAL_ERROR = 7;          // FFTW gave no plan

struct DFTI_DESCRIPTOR;
using DFTI_DESCRIPTOR_HANDLE = DFTI_DESCRIPTOR*;

// precision DFTI_SINGLE, domain DFTI_REAL or DFTI_COMPLEX, dimension 1, length n >= 1. Defaults as
// oneMKL's: in place, both scales 1, unit strides, complex-complex storage.
MKL_LONG DftiCreateDescriptor(DFTI_DESCRIPTOR_HANDLE* handle, DFTI_CONFIG_VALUE precision,
                              DFTI_CONFIG_VALUE domain, MKL_LONG dimension, MKL_LONG length);
// DFTI_PLACEMENT, DFTI_CONJUGATE_EVEN_STORAGE.
MKL_LONG DftiSetValue(DFTI_DESCRIPTOR_HANDLE handle, DFTI_CONFIG_PARAM parameter, DFTI_CONFIG_VALUE value);
// DFTI_INPUT_STRIDES, DFTI_OUTPUT_STRIDES: {offset, stride}; only {0, 1} is offered.
MKL_LONG DftiSetValue(DFTI_DESCRIPTOR_HANDLE handle, DFTI_CONFIG_PARAM parameter, const MKL_LONG* strides);
// DFTI_FORWARD_SCALE, DFTI_BACKWARD_SCALE: applied to the results, in single precision.
MKL_LONG DftiSetValue(DFTI_DESCRIPTOR_HANDLE handle, DFTI_CONFIG_PARAM parameter, double scale);
MKL_LONG DftiCommitDescriptor(DFTI_DESCRIPTOR_HANDLE handle);

// In place: one buffer (real domain: 2 x (n / 2 + 1) floats). Out of place: the input is never
// changed. Real forward: n floats to n / 2 + 1 complex values; real backward: the reverse.
MKL_LONG DftiComputeForward(DFTI_DESCRIPTOR_HANDLE handle, void* inout);
MKL_LONG DftiComputeForward(DFTI_DESCRIPTOR_HANDLE handle, void* in, void* out);
MKL_LONG DftiComputeBackward(DFTI_DESCRIPTOR_HANDLE handle, void* inout);
MKL_LONG DftiComputeBackward(DFTI_DESCRIPTOR_HANDLE handle, void* in, void* out);

// Frees the descriptor and sets the handle to null; a null handle is left alone.
MKL_LONG DftiFreeDescriptor(DFTI_DESCRIPTOR_HANDLE* handle);

// A fixed English text for a status.
const char* DftiErrorMessage(MKL_LONG status);

}  // namespace tessaro::platform::mkl
