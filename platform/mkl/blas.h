#pragma once
// oneMKL's BLAS calls (cblas_sgemm, cblas_sgemv and the rest of the C BLAS interface) come from
// OpenBLAS's serial build under the same names, arguments and enumerations; serial, so that a BLAS
// call runs on the caller's thread and starts none of its own.
#include <cblas.h>
