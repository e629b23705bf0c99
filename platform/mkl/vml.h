#pragma once
// oneMKL's vector mathematics as the analysis code calls it.
namespace tessaro::platform::mkl {

using MKL_INT = int;

// r[i] = ln(a[i]) for i < n, in single precision (std::log): ln(0) is -infinity, ln of a negative
// value NaN. Nothing happens for n <= 0. a and r may be the same array.
void vsLn(MKL_INT n, const float* a, float* r);

}  // namespace tessaro::platform::mkl
