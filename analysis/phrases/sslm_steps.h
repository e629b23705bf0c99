#pragma once
// The steps of the self-similarity lag matrices, each usable on its own.
#include <vector>

#include "analysis/dsp/dct_plan.h"
#include "analysis/phrases/frame_matrix.h"

namespace tessaro::inference::phrases {

// Column i: the element-wise maximum of columns i p .. i p + p - 1; floor(n / p) columns.
FrameMatrix maxPoolFrames(const FrameMatrix& in, int p);
// Each column's orthonormal DCT-II (plan of size in.rows), coefficient 0 dropped.
FrameMatrix dctFrames(const FrameMatrix& in, const dsp::DCTPlan& plan);
// Column i: columns i - r .. i + r one below the other, indices modulo n.
FrameMatrix stackFrames(const FrameMatrix& in, int r);
// For the frames j = first .. first + count - 1: out[(j - first) L + l - 1] = 1 - frame j . frame
// (j - l) mod n for l = 1 .. lambda, 1 for l up to L. One matrix product serves the whole block
// (scratch holds the earlier frames when they wrap around the end).
void lagDistanceBlock(const FrameMatrix& frames, int first, int count, int lambda, int L, std::vector<float>& scratch,
                      std::vector<float>& products, float* out);
// out[b] = max of s[b p .. b p + p - 1] for b < min(bins, L / p), then out[L / p - 1] repeated.
void poolLags(const float* s, int L, int p, int bins, float* out);
// Every row resampled along time to m columns by cubic B-spline interpolation (a copy when m = n).
FrameMatrix resampleFrames(const FrameMatrix& in, int m);
// Samples to cubic B-spline coefficients in place (mirror-symmetric ends); nothing when n < 2.
void bsplinePrefilter(std::vector<double>& c);
// The (r + 1)-th smallest of the union of two ascending rows of k values.
float unionRank(const float* a, const float* b, int k, int r);

}  // namespace tessaro::inference::phrases
