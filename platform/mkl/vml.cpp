/*
 * Writes the natural logarithm of each element in one forward loop.
 */
#include "platform/mkl/vml.h"

#include <cmath>

namespace tessaro::platform::mkl {

void vsLn(MKL_INT n, const float* a, float* r) {
  for (MKL_INT i = 0; i < n; ++i) r[i] = std::log(a[i]);
}

}  // namespace tessaro::platform::mkl
