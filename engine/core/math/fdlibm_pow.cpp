// x^y as 2^(y log2 x): log2 x in two pieces (the high one with 29 trailing zero bits), their
// product with y split the same way to keep the extra precision, then 2^n exp of the remainder.
#include <cmath>
#include <cstdint>

#include "engine/core/math/fdlibm.h"
#include "engine/core/math/fdlibm_words.h"

namespace tessaro::audio_engine::core::fdlibm {
namespace {

constexpr double kHuge = 1.0e300;
constexpr double kTiny = 1.0e-300;
constexpr double kTwo53 = fromBits(0x4340000000000000);
constexpr double kBp[2] = {1.0, 1.5};
constexpr double kDpHigh[2] = {0.0, fromBits(0x3FE2B80340000000)};  // log2(1.5) high
constexpr double kDpLow[2] = {0.0, fromBits(0x3E4CFDEB43CFD006)};   // log2(1.5) low
// (3/2)(log(x) - 2s - 2/3 s^3) as a polynomial in s^2.
constexpr double kL1 = fromBits(0x3FE3333333333303);
constexpr double kL2 = fromBits(0x3FDB6DB6DB6FABFF);
constexpr double kL3 = fromBits(0x3FD55555518F264D);
constexpr double kL4 = fromBits(0x3FD17460A91D4101);
constexpr double kL5 = fromBits(0x3FCD864A93C9DB65);
constexpr double kL6 = fromBits(0x3FCA7E284A454EEF);
constexpr double kP1 = fromBits(0x3FC555555555553E);
constexpr double kP2 = fromBits(0xBF66C16C16BEBD93);
constexpr double kP3 = fromBits(0x3F11566AAF25DE2C);
constexpr double kP4 = fromBits(0xBEBBBD41C5D26BF1);
constexpr double kP5 = fromBits(0x3E66376972BEA4D0);
constexpr double kLg2 = fromBits(0x3FE62E42FEFA39EF);
constexpr double kLg2High = fromBits(0x3FE62E4300000000);
constexpr double kLg2Low = fromBits(0xBE205C610CA86C39);
constexpr double kOverflowTail = 8.0085662595372944372e-17;  // -(1024 - log2(largest + half an ulp))
constexpr double kCp = fromBits(0x3FEEC709DC3A03FD);         // 2 / (3 ln 2)
constexpr double kCpHigh = fromBits(0x3FEEC709E0000000);
constexpr double kCpLow = fromBits(0xBE3E2FE0145B01F5);
constexpr double kInvLn2 = fromBits(0x3FF71547652B82FE);
constexpr double kInvLn2High = fromBits(0x3FF7154760000000);  // 24 bits of 1 / ln 2
constexpr double kInvLn2Low = fromBits(0x3E54AE0BF85DDF44);

}  // namespace

double pow(double x, double y) {
  const std::int32_t hx = highWord(x);
  const std::uint32_t lx = lowWord(x);
  const std::int32_t hy = highWord(y);
  const std::uint32_t ly = lowWord(y);
  std::int32_t ix = hx & 0x7FFFFFFF;
  const std::int32_t iy = hy & 0x7FFFFFFF;

  if ((static_cast<std::uint32_t>(iy) | ly) == 0) return 1.0;  // x^0
  if (hx == 0x3FF00000 && lx == 0) return 1.0;                 // 1^y
  if (ix > 0x7FF00000 || (ix == 0x7FF00000 && lx != 0) || iy > 0x7FF00000 || (iy == 0x7FF00000 && ly != 0)) {
    return (x + 0.0) + (y + 0.0);  // NaN
  }

  // For negative x: 0 when y is no integer, 1 when it is odd, 2 when it is even.
  int yIsInt = 0;
  if (hx < 0) {
    if (iy >= 0x43400000) {
      yIsInt = 2;  // |y| >= 2^53: even
    } else if (iy >= 0x3FF00000) {
      const int k = (iy >> 20) - 0x3FF;
      if (k > 20) {
        const std::uint32_t j = ly >> (52 - k);
        if ((j << (52 - k)) == ly) yIsInt = 2 - static_cast<int>(j & 1);
      } else if (ly == 0) {
        const std::int32_t j = iy >> (20 - k);
        if ((j << (20 - k)) == iy) yIsInt = 2 - (j & 1);
      }
    }
  }

  if (ly == 0) {
    if (iy == 0x7FF00000) {  // y is +-infinity
      if (((ix - 0x3FF00000) | static_cast<std::int32_t>(lx)) == 0) return y - y;  // (-1)^+-inf
      if (ix >= 0x3FF00000) return hy >= 0 ? y : 0.0;                               // |x| > 1
      return hy < 0 ? -y : 0.0;                                                     // |x| < 1
    }
    if (iy == 0x3FF00000) return hy < 0 ? 1.0 / x : x;  // y is +-1
    if (hy == 0x40000000) return x * x;                // y is 2
    if (hy == 0x3FE00000 && hx >= 0) return std::sqrt(x);  // y is 0.5
  }

  double ax = std::fabs(x);
  if (lx == 0 && (ix == 0x7FF00000 || ix == 0 || ix == 0x3FF00000)) {  // x is +-0, +-inf, +-1
    double z = ax;
    if (hy < 0) z = 1.0 / z;
    if (hx < 0) {
      if (((ix - 0x3FF00000) | yIsInt) == 0) {
        z = (z - z) / (z - z);  // (-1)^non-integer
      } else if (yIsInt == 1) {
        z = -z;
      }
    }
    return z;
  }

  // Negative x: only integer powers are defined.
  const std::int32_t negative = static_cast<std::int32_t>(static_cast<std::uint32_t>(hx) >> 31) - 1;
  if ((negative | yIsInt) == 0) return (x - x) / (x - x);
  const double sign = (negative | (yIsInt - 1)) == 0 ? -1.0 : 1.0;

  double t1;
  double t2;
  if (iy > 0x41E00000) {  // |y| > 2^31
    if (iy > 0x43F00000) {  // |y| > 2^64: over- or underflows
      if (ix <= 0x3FEFFFFF) return hy < 0 ? kHuge * kHuge : kTiny * kTiny;
      if (ix >= 0x3FF00000) return hy > 0 ? kHuge * kHuge : kTiny * kTiny;
    }
    if (ix < 0x3FEFFFFF) return hy < 0 ? sign * kHuge * kHuge : sign * kTiny * kTiny;
    if (ix > 0x3FF00000) return hy > 0 ? sign * kHuge * kHuge : sign * kTiny * kTiny;
    // |1 - x| <= 2^-20: log(x) by x - x^2/2 + x^3/3 - x^4/4.
    const double t = ax - 1.0;
    const double w = (t * t) * (0.5 - t * (0.3333333333333333333333 - t * 0.25));
    const double u = kInvLn2High * t;
    const double v = (t * kInvLn2Low) - (w * kInvLn2);
    t1 = withLowWord(u + v, 0);
    t2 = v - (t1 - u);
  } else {
    int n = 0;
    if (ix < 0x00100000) {  // subnormal x
      ax *= kTwo53;
      n -= 53;
      ix = highWord(ax);
    }
    n += (ix >> 20) - 0x3FF;
    const std::int32_t j = ix & 0x000FFFFF;
    int k;
    ix = j | 0x3FF00000;  // mantissa into [1, 2)
    if (j <= 0x3988E) {
      k = 0;  // |x| < sqrt(3/2)
    } else if (j < 0xBB67A) {
      k = 1;  // |x| < sqrt(3)
    } else {
      k = 0;
      n += 1;
      ix -= 0x00100000;
    }
    ax = withHighWord(ax, ix);

    // ss = s_h + s_l = (x - 1) / (x + 1) or (x - 1.5) / (x + 1.5).
    double u = ax - kBp[k];
    double v = 1.0 / (ax + kBp[k]);
    const double ss = u * v;
    const double sHigh = withLowWord(ss, 0);
    double tHigh = fromWords(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18), 0);
    double tLow = ax - (tHigh - kBp[k]);
    const double sLow = v * ((u - sHigh * tHigh) - sHigh * tLow);
    // log(ax) by the polynomial.
    double s2 = ss * ss;
    double r = s2 * s2 * (kL1 + s2 * (kL2 + s2 * (kL3 + s2 * (kL4 + s2 * (kL5 + s2 * kL6)))));
    r += sLow * (sHigh + ss);
    s2 = sHigh * sHigh;
    tHigh = withLowWord(3.0 + s2 + r, 0);
    tLow = r - ((tHigh - 3.0) - s2);
    // u + v = ss (1 + ...).
    u = sHigh * tHigh;
    v = (sLow * tHigh) + (tLow * ss);
    // 2 / (3 log 2) (ss + ...).
    const double pHigh = withLowWord(u + v, 0);
    const double pLow = v - (pHigh - u);
    const double zHigh = kCpHigh * pHigh;
    const double zLow = kCpLow * pHigh + pLow * kCp + kDpLow[k];
    // log2(ax) = (ss + ...) 2 / (3 log 2) = n + dp_h + z_h + z_l.
    const double t = n;
    t1 = withLowWord(((zHigh + zLow) + kDpHigh[k]) + t, 0);
    t2 = zLow - (((t1 - t) - kDpHigh[k]) - zHigh);
  }

  // (y1 + y2)(t1 + t2) with y1 the high half of y.
  const double y1 = withLowWord(y, 0);
  const double pLow = (y - y1) * t1 + y * t2;
  double pHigh = y1 * t1;
  double z = pLow + pHigh;
  std::int32_t j = highWord(z);
  const std::int32_t i = static_cast<std::int32_t>(lowWord(z));
  if (j >= 0x40900000) {  // z >= 1024
    if (((j - 0x40900000) | i) != 0) return sign * kHuge * kHuge;
    if (pLow + kOverflowTail > z - pHigh) return sign * kHuge * kHuge;
  } else if ((j & 0x7FFFFFFF) >= 0x4090CC00) {  // z <= -1075
    if (((j - static_cast<std::int32_t>(0xC090CC00)) | i) != 0) return sign * kTiny * kTiny;
    if (pLow <= z - pHigh) return sign * kTiny * kTiny;
  }

  // 2^(p_h + p_l).
  const std::int32_t magnitude = j & 0x7FFFFFFF;
  int k = (magnitude >> 20) - 0x3FF;
  std::int32_t n = 0;
  if (magnitude > 0x3FE00000) {  // |z| > 0.5: n = [z + 0.5]
    n = j + (0x00100000 >> (k + 1));
    k = ((n & 0x7FFFFFFF) >> 20) - 0x3FF;
    const double t = fromWords(n & ~(0x000FFFFF >> k), 0);
    n = ((n & 0x000FFFFF) | 0x00100000) >> (20 - k);
    if (j < 0) n = -n;
    pHigh -= t;
  }
  const double t = withLowWord(pLow + pHigh, 0);
  const double u = t * kLg2High;
  const double v = (pLow - (t - pHigh)) * kLg2 + t * kLg2Low;
  z = u + v;
  const double w = v - (z - u);
  const double tt = z * z;
  const double q = z - tt * (kP1 + tt * (kP2 + tt * (kP3 + tt * (kP4 + tt * kP5))));
  // The JavaScript engine's port divides by the whole difference, unlike fdlibm's
  // (z q) / (q - 2) - (w + z w); its results are the ones to match.
  const double r = (z * q) / ((q - 2.0) - (w + z * w));
  z = 1.0 - (r - z);
  j = highWord(z) + static_cast<std::int32_t>(static_cast<std::uint32_t>(n) << 20);
  if ((j >> 20) <= 0) {
    z = std::ldexp(z, n);  // subnormal result
  } else {
    z = withHighWord(z, j);
  }
  return sign * z;
}

}  // namespace tessaro::audio_engine::core::fdlibm
