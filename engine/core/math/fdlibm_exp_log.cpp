// Exponentials and logarithms: reduction by multiples of ln 2 (x = k ln2 + r, |r| <= ln2 / 2) and a
// rational or polynomial approximation on the reduced range.
#include <cstdint>

#include "engine/core/math/fdlibm.h"
#include "engine/core/math/fdlibm_words.h"

namespace tessaro::audio_engine::core::fdlibm {
namespace {

// Its square overflows to infinity; added to a small x it yields a true comparison while raising
// the inexact flag.
constexpr double kHuge = 1.0e300;
constexpr double kTiny = 1.0e-300;
constexpr double kTwoMinus1000 = fromBits(0x0170000000000000);
constexpr double kTwo54 = fromBits(0x4350000000000000);
// exp stays finite up to this bound, about 709.78, and rounds to 0 below the next one, about
// -745.13.
constexpr double kOverflowThreshold = fromBits(0x40862E42FEFA39EF);
constexpr double kUnderflowThreshold = fromBits(0xC0874910D52D3051);
constexpr double kLn2High = fromBits(0x3FE62E42FEE00000);  // its low bits are 0, so k * it is exact
constexpr double kLn2Low = fromBits(0x3DEA39EF35793C76);
constexpr double kInvLn2 = fromBits(0x3FF71547652B82FE);
constexpr double kE = fromBits(0x4005BF0A8B145769);
// Volatile so that the compiler keeps the division that makes infinities and NaNs.
volatile double zero = 0.0;

}  // namespace

// Writes x as k ln2 + r, approximates exp(r) and scales by 2^k. For x = 2, k is 3 and r is 2 -
// 2.0794 = -0.0794; exp(r) = 0.9236, times 8, gives 7.389.
double exp(double x) {
  constexpr double p1 = fromBits(0x3FC555555555553E);
  constexpr double p2 = fromBits(0xBF66C16C16BEBD93);
  constexpr double p3 = fromBits(0x3F11566AAF25DE2C);
  constexpr double p4 = fromBits(0xBEBBBD41C5D26BF1);
  constexpr double p5 = fromBits(0x3E66376972BEA4D0);

  std::int32_t hx = highWord(x);
  const int negative = (hx >> 31) & 1;
  hx &= 0x7FFFFFFF;

  if (hx >= 0x40862E42) {  // |x| >= 709.78, or not finite
    if (hx >= 0x7FF00000) {
      // Any mantissa bit set beside a full exponent means NaN, which the addition passes on;
      // otherwise x is infinite.
      if (((hx & 0xFFFFF) | static_cast<std::int32_t>(lowWord(x))) != 0) return x + x;
      return negative == 0 ? x : 0.0;
    }
    if (x > kOverflowThreshold) return kHuge * kHuge;
    if (x < kUnderflowThreshold) return kTwoMinus1000 * kTwoMinus1000;
  }

  double hi = 0.0;
  double lo = 0.0;
  int k = 0;
  if (hx > 0x3FD62E42) {    // |x| > ln2 / 2
    if (hx < 0x3FF0A2B2) {  // |x| < 1.5 ln2
      // The JavaScript engine answers exp(1) with e itself; the reduction below is one bit off there.
      if (x == 1.0) return kE;
      // The reduced argument stays in two parts, because hi - lo alone rounds away bits that the
      // final sum puts back.
      hi = x - (negative ? -kLn2High : kLn2High);
      lo = negative ? -kLn2Low : kLn2Low;
      k = 1 - negative - negative;
    } else {
      // The half carries x's sign, so the truncating cast rounds to the nearest multiple.
      k = static_cast<int>(kInvLn2 * x + (negative ? -0.5 : 0.5));
      const double t = k;
      hi = x - t * kLn2High;
      lo = t * kLn2Low;
    }
    x = hi - lo;
  } else if (hx < 0x3E300000) {  // |x| < 2^-28
    if (kHuge + x > 1.0) return 1.0 + x;
  }

  const double t = x * x;
  // With this c, exp(r) = 1 + r + r c / (2 - c); both return forms below are rearrangements of it.
  const double c = x - t * (p1 + t * (p2 + t * (p3 + t * (p4 + t * p5))));
  if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
  const double y = 1.0 - ((lo - (x * c) / (2.0 - c)) - hi);
  if (k >= -1021) {
    // 2^1024 is no double: its exponent field would be the one for infinity. The factor is applied
    // as 2 times 2^1023, since y may be below 1 and the product finite.
    if (k == 1024) return y * 2.0 * fromBits(0x7FE0000000000000);
    return y * fromWords(0x3FF00000 + (k << 20), 0);
  }
  // Here 2^k may fall below the normal range, which the exponent field cannot express. For k =
  // -1030 the steps are 2^-30, still normal, then 2^-1000.
  return y * fromWords(0x3FF00000 + ((k + 1000) << 20), 0) * kTwoMinus1000;
}

// Reduces like exp but approximates exp(r) - 1 directly, since subtracting 1 from exp(x) would
// cancel nearly all digits for small x. The 1 is brought in only at the end, in a form chosen by
// k.
double expm1(double x) {
  constexpr double q1 = fromBits(0xBFA11111111110F4);
  constexpr double q2 = fromBits(0x3F5A01A019FE5585);
  constexpr double q3 = fromBits(0xBF14CE199EAADBB7);
  constexpr double q4 = fromBits(0x3ED0CFCA86E65239);
  constexpr double q5 = fromBits(0xBE8AFDB76E09C32D);

  std::int32_t hx = highWord(x);
  const bool negative = hx < 0;
  hx &= 0x7FFFFFFF;

  if (hx >= 0x4043687A) {    // |x| >= 56 ln2
    if (hx >= 0x40862E42) {  // |x| >= 709.78
      if (hx >= 0x7FF00000) {
        if (((hx & 0xFFFFF) | static_cast<std::int32_t>(lowWord(x))) != 0) return x + x;
        return negative ? -1.0 : x;
      }
      if (x > kOverflowThreshold) return kHuge * kHuge;
    }
    // exp(x) is below 2^-55 here, too small to move the result off -1.
    if (negative && x + kTiny < 0.0) return kTiny - 1.0;  // -1, inexact
  }

  double hi;
  double lo;
  double c = 0.0;
  int k = 0;
  if (hx > 0x3FD62E42) {    // |x| > ln2 / 2
    if (hx < 0x3FF0A2B2) {  // |x| < 1.5 ln2
      if (!negative) {
        hi = x - kLn2High;
        lo = kLn2Low;
        k = 1;
      } else {
        hi = x + kLn2High;
        lo = -kLn2Low;
        k = -1;
      }
    } else {
      k = static_cast<int>(kInvLn2 * x + (negative ? -0.5 : 0.5));
      const double t = k;
      hi = x - t * kLn2High;
      lo = t * kLn2Low;
    }
    x = hi - lo;
    // What rounding hi - lo to x lost; it is fed into e below.
    c = (hi - x) - lo;
  } else if (hx < 0x3C900000) {  // |x| < 2^-54
    // The bracket comes to 0, so x itself is returned; the sum only raises inexact.
    const double t = kHuge + x;
    return x - (t - (kHuge + x));
  }

  const double hfx = 0.5 * x;
  const double hxs = x * hfx;
  const double r1 = 1.0 + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
  double t = 3.0 - r1 * hfx;
  double e = hxs * ((r1 - t) / (6.0 - x * t));
  if (k == 0) return x - (x * e - hxs);
  e = (x * (e - c) - c);
  e -= hxs;
  if (k == -1) return 0.5 * (x - e) - 0.5;
  if (k == 1) {
    // Adding 0.5 to x before doubling avoids starting from 1 when the result is much smaller than
    // 1.
    if (x < -0.25) return -2.0 * (e - (x + 0.5));
    return 1.0 + 2.0 * (x - e);
  }
  if (k <= -2 || k > 56) {  // exp(x) - 1 = exp(x) here, to the precision wanted
    double y = 1.0 - (e - x);
    if (k == 1024) {
      y = y * 2.0 * fromBits(0x7FE0000000000000);
    } else {
      y = y * fromWords(0x3FF00000 + (k << 20), 0);
    }
    return y - 1.0;
  }
  double y;
  if (k < 20) {
    // For k = 3 the high word is 0x3FF00000 - 0x40000 = 0x3FEC0000, which is 0.875.
    t = fromWords(0x3FF00000 - (0x200000 >> k), 0);  // 1 - 2^-k
    y = t - (e - x);
  } else {
    // From k = 22 the shift above would give 0 and lose 2^-k, so here it is joined to the small
    // terms before the 1 is added.
    t = fromWords((0x3FF - k) << 20, 0);  // 2^-k
    y = x - (e + t);
    y += 1.0;
  }
  return y * fromWords(0x3FF00000 + (k << 20), 0);
}

// Splits x into 2^k (1 + f) and adds k ln2 to log(1 + f), found through s = f / (2 + f). For x = 3
// the mantissa 1.5 exceeds sqrt(2), so it is halved to 0.75 and k becomes 2: 1.3863 - 0.2877 =
// 1.0986.
double log(double x) {
  constexpr double lg1 = fromBits(0x3FE5555555555593);
  constexpr double lg2 = fromBits(0x3FD999999997FA04);
  constexpr double lg3 = fromBits(0x3FD2492494229359);
  constexpr double lg4 = fromBits(0x3FCC71C51D8E78AF);
  constexpr double lg5 = fromBits(0x3FC7466496CB03DE);
  constexpr double lg6 = fromBits(0x3FC39A09D078C69F);
  constexpr double lg7 = fromBits(0x3FC2F112DF3E5244);

  std::int32_t hx = highWord(x);
  const std::uint32_t lx = lowWord(x);
  int k = 0;
  if (hx < 0x00100000) {  // x < 2^-1022
    if (((static_cast<std::uint32_t>(hx) & 0x7FFFFFFFu) | lx) == 0) return -kTwo54 / zero;  // log(+-0)
    if (hx < 0) return (x - x) / zero;                                                      // log(negative)
    k -= 54;  // subnormal: scale up
    x *= kTwo54;
    hx = highWord(x);
  }
  if (hx >= 0x7FF00000) return x + x;
  k += (hx >> 20) - 1023;
  hx &= 0x000FFFFF;
  // The addition carries into bit 20 once the mantissa reaches about sqrt(2); that bit both halves
  // x and raises k.
  const std::int32_t i = (hx + 0x95F64) & 0x100000;
  x = withHighWord(x, hx | (i ^ 0x3FF00000));  // x or x/2 into [sqrt(2)/2, sqrt(2))
  k += i >> 20;
  const double f = x - 1.0;
  // Mantissas just below a power of two are nearly all ones, so adding 2 under the mask wraps them
  // to 0 or 1, beside the 2 of a zero mantissa.
  if ((0x000FFFFF & (2 + hx)) < 3) {  // -2^-20 <= f < 2^-20
    if (f == 0.0) {
      if (k == 0) return 0.0;
      const double dk = k;
      return dk * kLn2High + dk * kLn2Low;
    }
    const double r = f * f * (0.5 - 0.33333333333333333 * f);
    if (k == 0) return f - r;
    const double dk = k;
    return dk * kLn2High - ((r - dk * kLn2Low) - f);
  }
  const double s = f / (2.0 + f);
  const double dk = k;
  const double z = s * s;
  std::int32_t region = hx - 0x6147A;
  const double w = z * z;
  const std::int32_t j = 0x6B851 - hx;
  const double t1 = w * (lg2 + w * (lg4 + w * lg6));
  const double t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
  // The sign bit of either difference survives the OR, so region is positive only for mantissas of
  // about 1.38 to 1.42. There f^2 / 2 is subtracted as a term of its own.
  region |= j;
  const double r = t2 + t1;
  if (region > 0) {
    const double hfsq = 0.5 * f * f;
    if (k == 0) return f - (hfsq - s * (hfsq + r));
    return dk * kLn2High - ((hfsq - (s * (hfsq + r) + dk * kLn2Low)) - f);
  }
  if (k == 0) return f - s * (f - r);
  // The small terms are summed before the large dk * kLn2High; another order would round
  // differently.
  return dk * kLn2High - ((s * (f - r) - dk * kLn2Low) - f);
}

// Adds n log10(2) to the logarithm of the scaled rest. For 0.2, n goes from -3 to -2 and the rest
// is 0.8: -0.6021 - 0.0969 = -0.6990. Raising a negative n keeps both terms from having opposite
// signs and cancelling just below 1.
double log10(double x) {
  constexpr double invLn10 = fromBits(0x3FDBCB7B1526E50E);
  constexpr double log10Of2High = fromBits(0x3FD34413509F6000);
  constexpr double log10Of2Low = fromBits(0x3D59FEF311F12B36);

  std::int32_t hx = highWord(x);
  const std::uint32_t lx = lowWord(x);
  int k = 0;
  if (hx < 0x00100000) {  // x < 2^-1022
    if (((static_cast<std::uint32_t>(hx) & 0x7FFFFFFFu) | lx) == 0) return -kTwo54 / zero;
    if (hx < 0) return (x - x) / zero;
    k -= 54;
    x *= kTwo54;
    hx = highWord(x);
  }
  if (hx >= 0x7FF00000) return x + x;
  k += (hx >> 20) - 1023;
  // n = ilogb(x), raised by one when negative; x scaled by 2^-n.
  const std::int32_t i = static_cast<std::int32_t>((static_cast<std::uint32_t>(k) & 0x80000000u) >> 31);
  hx = (hx & 0x000FFFFF) | ((0x3FF - i) << 20);
  const double y = k + i;
  x = withHighWord(x, hx);
  // The low part joins the rest first, and the larger product with the high part comes last.
  const double z = y * log10Of2Low + invLn10 * log(x);
  return z + y * log10Of2High;
}

}  // namespace tessaro::audio_engine::core::fdlibm
