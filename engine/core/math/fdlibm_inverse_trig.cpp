// Arc sine, arc cosine and arc tangent: rational approximations near 0, and for larger arguments
// identities that bring them back there (asin through sqrt((1 - |x|) / 2), atan through a table of
// atan at 0.5, 1, 1.5 and infinity).
#include <cmath>
#include <cstdint>

#include "engine/core/math/fdlibm.h"
#include "engine/core/math/fdlibm_words.h"

namespace tessaro::audio_engine::core::fdlibm {
namespace {

// Adding it to a small x leaves a comparison with 1 true and only raises the inexact flag.
constexpr double kHuge = 1.0e300;
// Vanishes when added to a multiple of pi, leaving the constant as it is but marking the result
// inexact.
constexpr double kTiny = 1.0e-300;
constexpr double kPi = fromBits(0x400921FB54442D18);
// Each tail holds what rounding the constant before it to a double cut off; the two are used as a
// pair.
constexpr double kPiTail = fromBits(0x3CA1A62633145C07);
constexpr double kPiOver2 = fromBits(0x3FF921FB54442D18);
constexpr double kPiOver2Tail = fromBits(0x3C91A62633145C07);
constexpr double kPiOver4 = fromBits(0x3FE921FB54442D18);

// asin(x) = x + x^3 R(x^2), R = p / q.
double asinRatio(double t) {
  constexpr double p0 = fromBits(0x3FC5555555555555);
  constexpr double p1 = fromBits(0xBFD4D61203EB6F7D);
  constexpr double p2 = fromBits(0x3FC9C1550E884455);
  constexpr double p3 = fromBits(0xBFA48228B5688F3B);
  constexpr double p4 = fromBits(0x3F49EFE07501B288);
  constexpr double p5 = fromBits(0x3F023DE10DFDF709);
  constexpr double q1 = fromBits(0xC0033A271C8A2D4B);
  constexpr double q2 = fromBits(0x40002AE59C598AC8);
  constexpr double q3 = fromBits(0xBFE6066C1B8D0159);
  constexpr double q4 = fromBits(0x3FB3B8C5B12E9282);
  // p already carries one factor t = x^2, so callers multiply the ratio by x, not by x^3.
  const double p = t * (p0 + t * (p1 + t * (p2 + t * (p3 + t * (p4 + t * p5)))));
  const double q = 1.0 + t * (q1 + t * (q2 + t * (q3 + t * q4)));
  return p / q;
}

}  // namespace

// Uses the ratio directly below 0.5 and the half-angle identity above. For 0.6, t is 0.2 and s is
// 0.4472, whose arc sine is 0.4636, so the result is 1.5708 - 0.9273 = 0.6435.
double asin(double x) {
  const std::int32_t hx = highWord(x);
  const std::int32_t ix = hx & 0x7FFFFFFF;
  if (ix >= 0x3FF00000) {  // |x| >= 1
    if (((static_cast<std::uint32_t>(ix) - 0x3FF00000u) | lowWord(x)) == 0) {
      return x * kPiOver2 + x * kPiOver2Tail;
    }
    return (x - x) / (x - x);  // NaN
  }
  if (ix < 0x3FE00000) {  // |x| < 0.5
    // The cubic term is below half a unit in the last place, so x is the answer.
    if (ix < 0x3E400000 && kHuge + x > 1.0) return x;  // |x| < 2^-27
    return x + x * asinRatio(x * x);
  }
  // 0.5 <= |x| < 1: asin(x) = pi/2 - 2 asin(sqrt((1 - |x|) / 2)).
  const double t = (1.0 - std::fabs(x)) * 0.5;
  const double ratio = asinRatio(t);
  const double s = std::sqrt(t);
  double result;
  if (ix >= 0x3FEF3333) {  // |x| > 0.975
    // s is below about 0.12 here, so its rounding error matters little and needs no splitting.
    result = kPiOver2 - (2.0 * (s + s * ratio) - kPiOver2Tail);
  } else {
    // Clearing the low word makes head * head exact, so c recovers the part of sqrt(t) that head
    // lacks.
    const double head = withLowWord(s, 0);
    const double c = (t - head * head) / (s + head);
    const double p = 2.0 * s * ratio - (kPiOver2Tail - 2.0 * c);
    const double q = kPiOver4 - 2.0 * head;
    // pi/2 enters as two halves: one takes up the large 2 * head in q, the other is added after
    // the small corrections have gathered in p.
    result = kPiOver4 - (p - q);
  }
  return hx > 0 ? result : -result;
}

// Above 0.5 this works from sqrt((1 - x) / 2) rather than from pi/2 - asin(x), which would cancel
// as the result nears 0. For 0.98, z is 0.01 and s is 0.1, giving 2 * 0.10017 = 0.2003.
double acos(double x) {
  const std::int32_t hx = highWord(x);
  const std::int32_t ix = hx & 0x7FFFFFFF;
  if (ix >= 0x3FF00000) {  // |x| >= 1
    if (((static_cast<std::uint32_t>(ix) - 0x3FF00000u) | lowWord(x)) == 0) {
      return hx > 0 ? 0.0 : kPi + 2.0 * kPiOver2Tail;
    }
    return (x - x) / (x - x);  // NaN
  }
  if (ix < 0x3FE00000) {  // |x| < 0.5
    if (ix <= 0x3C600000) return kPiOver2 + kPiOver2Tail;  // |x| < 2^-57
    const double r = asinRatio(x * x);
    // The tail is combined with the small product first, where its bits still count.
    return kPiOver2 - (x - (kPiOver2Tail - x * r));
  }
  if (hx < 0) {  // x < -0.5: acos(x) = pi - 2 asin(sqrt((1 + x) / 2))
    const double z = (1.0 + x) * 0.5;
    const double r = asinRatio(z);
    const double s = std::sqrt(z);
    // Doubling w below turns the subtracted tail of pi/2 into the tail that kPi lacks.
    const double w = r * s - kPiOver2Tail;
    return kPi - 2.0 * (s + w);
  }
  // x > 0.5: acos(x) = 2 asin(sqrt((1 - x) / 2))
  const double z = (1.0 - x) * 0.5;
  const double s = std::sqrt(z);
  const double head = withLowWord(s, 0);
  // As in asin, c restores what clearing the low word of s removed.
  const double c = (z - head * head) / (s + head);
  const double r = asinRatio(z);
  const double w = r * s + c;
  return 2.0 * (head + w);
}

// Moves |x| near 0 with (x - c) / (1 + c x) and adds atan(c) from the tables, indexed by id. For x
// = 2, c is 1.5: the argument becomes 0.5 / 4 = 0.125, and 0.9828 + 0.1244 = 1.1071.
double atan(double x) {
  constexpr double atanHigh[] = {fromBits(0x3FDDAC670561BB4F), fromBits(0x3FE921FB54442D18),
                                 fromBits(0x3FEF730BD281F69B), fromBits(0x3FF921FB54442D18)};
  constexpr double atanLow[] = {fromBits(0x3C7A2B7F222F65E2), fromBits(0x3C81A62633145C07),
                                fromBits(0x3C7007887AF0CBBD), fromBits(0x3C91A62633145C07)};
  constexpr double a[] = {
      fromBits(0x3FD555555555550D), fromBits(0xBFC999999998EBC4), fromBits(0x3FC24924920083FF),
      fromBits(0xBFBC71C6FE231671), fromBits(0x3FB745CDC54C206E), fromBits(0xBFB3B0F2AF749A6D),
      fromBits(0x3FB10D66A0D03D51), fromBits(0xBFADDE2D52DEFD9A), fromBits(0x3FA97B4B24760DEB),
      fromBits(0xBFA2B4442C6A6C2F), fromBits(0x3F90AD3AE322DA11),
  };

  const std::int32_t hx = highWord(x);
  const std::int32_t ix = hx & 0x7FFFFFFF;
  if (ix >= 0x44100000) {  // |x| >= 2^66, or NaN
    if (ix > 0x7FF00000 || (ix == 0x7FF00000 && lowWord(x) != 0)) return x + x;
    return hx > 0 ? atanHigh[3] + atanLow[3] : -atanHigh[3] - atanLow[3];
  }
  int id;
  if (ix < 0x3FDC0000) {  // |x| < 0.4375
    if (ix < 0x3E200000 && kHuge + x > 1.0) return x;  // |x| < 2^-29
    id = -1;
  } else {
    x = std::fabs(x);
    if (ix < 0x3FF30000) {    // |x| < 1.1875
      if (ix < 0x3FE60000) {  // 7/16 <= |x| < 11/16
        id = 0;
        // This is (x - 0.5) / (1 + 0.5 x) with both sides doubled.
        x = (2.0 * x - 1.0) / (2.0 + x);
      } else {  // 11/16 <= |x| < 19/16
        id = 1;
        x = (x - 1.0) / (x + 1.0);
      }
    } else if (ix < 0x40038000) {  // |x| < 2.4375
      id = 2;
      x = (x - 1.5) / (1.0 + 1.5 * x);
    } else {  // 2.4375 <= |x| < 2^66
      id = 3;
      // The limit of the same formula for c at infinity, paired with the table's pi/2.
      x = -1.0 / x;
    }
  }
  const double z = x * x;
  const double w = z * z;
  // Even and odd coefficients are summed separately in powers of w; regrouping them could change
  // the last bit.
  const double s1 = z * (a[0] + w * (a[2] + w * (a[4] + w * (a[6] + w * (a[8] + w * a[10])))));
  const double s2 = w * (a[1] + w * (a[3] + w * (a[5] + w * (a[7] + w * a[9]))));
  if (id < 0) return x - x * (s1 + s2);
  const double result = atanHigh[id] - ((x * (s1 + s2) - atanLow[id]) - x);
  return hx < 0 ? -result : result;
}

// Finds the angle of |y / x| and lets m place it in the right quadrant. For y = 1 and x = -1, m is
// 2 and z is pi/4, so the result is 3 pi/4. Zeros and infinities are settled first, as their
// quotients can be NaN or lose the sign of x.
double atan2(double y, double x) {
  const std::int32_t hx = highWord(x);
  const std::int32_t ix = hx & 0x7FFFFFFF;
  const std::uint32_t lx = lowWord(x);
  const std::int32_t hy = highWord(y);
  const std::int32_t iy = hy & 0x7FFFFFFF;
  const std::uint32_t ly = lowWord(y);

  const auto isNaN = [](std::int32_t high, std::uint32_t low) {
    // low | -low has its top bit set exactly when low is not 0, so a nonzero low word counts as
    // one more bit of high.
    return (static_cast<std::uint32_t>(high) | ((low | (0u - low)) >> 31)) > 0x7FF00000u;
  };
  if (isNaN(ix, lx) || isNaN(iy, ly)) return x + y;
  if (((static_cast<std::uint32_t>(hx) - 0x3FF00000u) | lx) == 0) return atan(y);  // x = 1
  int m = ((hy >> 31) & 1) | ((hx >> 30) & 2);  // 2 * sign(x) + sign(y)

  // Tested before x = 0, so two zeros still give a signed 0 or pi according to the sign of x.
  if ((static_cast<std::uint32_t>(iy) | ly) == 0) {  // y = +-0
    switch (m) {
      case 0:
      case 1: return y;
      case 2: return kPi + kTiny;
      default: return -kPi - kTiny;
    }
  }
  if ((static_cast<std::uint32_t>(ix) | lx) == 0) return hy < 0 ? -kPiOver2 - kTiny : kPiOver2 + kTiny;
  if (ix == 0x7FF00000) {  // x infinite
    if (iy == 0x7FF00000) {
      switch (m) {
        case 0: return kPiOver4 + kTiny;
        case 1: return -kPiOver4 - kTiny;
        case 2: return 3.0 * kPiOver4 + kTiny;
        default: return -3.0 * kPiOver4 - kTiny;
      }
    }
    switch (m) {
      case 0: return 0.0;
      case 1: return -0.0;
      case 2: return kPi + kTiny;
      default: return -kPi - kTiny;
    }
  }
  if (iy == 0x7FF00000) return hy < 0 ? -kPiOver2 - kTiny : kPiOver2 + kTiny;

  // Approximately the binary exponent of y / x; both words are finite and nonzero by now.
  const std::int32_t k = (iy - ix) >> 20;
  double z;
  if (k > 60) {  // |y / x| > 2^60
    z = kPiOver2 + 0.5 * kPiTail;
    // At pi/2 the sign of x no longer matters; dropping it selects the first two cases, which do
    // not subtract from pi.
    m &= 1;
  } else if (hx < 0 && k < -60) {  // |y| / x < -2^60
    // Only for negative x, where the result is pi in size; for positive x the tiny quotient is
    // itself the answer.
    z = 0.0;
  } else {
    z = atan(std::fabs(y / x));
  }
  switch (m) {
    case 0: return z;
    case 1: return -z;
    // The tail is taken from z before the larger subtraction, so that pi's lost bits still count.
    case 2: return kPi - (z - kPiTail);
    default: return (z - kPiTail) - kPi;
  }
}

}  // namespace tessaro::audio_engine::core::fdlibm
