// Sine, cosine and tangent: reduction of the argument modulo pi/2 (Cody-Waite in three steps for
// |x| up to 2^19 pi/2, Payne-Hanek with the bits of 2/pi beyond), then the kernel polynomials on
// [-pi/4, pi/4].
#include <cmath>
#include <cstdint>

#include "engine/core/math/fdlibm.h"
#include "engine/core/math/fdlibm_words.h"

namespace tessaro::audio_engine::core::fdlibm {
namespace {

// 2/pi in 24-bit pieces, enough for arguments up to the largest double.
constexpr std::int32_t kTwoOverPi[] = {
    0xA2F983, 0x6E4E44, 0x1529FC, 0x2757D1, 0xF534DD, 0xC0DB62, 0x95993C, 0x439041, 0xFE5163, 0xABDEBB,
    0xC561B7, 0x246E3A, 0x424DD2, 0xE00649, 0x2EEA09, 0xD1921C, 0xFE1DEB, 0x1CB129, 0xA73EE8, 0x8235F5,
    0x2EBB44, 0x84E99C, 0x7026B4, 0x5F7E41, 0x3991D6, 0x398353, 0x39F49C, 0x845F8B, 0xBDF928, 0x3B1FF8,
    0x97FFDE, 0x05980F, 0xEF2F11, 0x8B5A0A, 0x6D1F6D, 0x367ECF, 0x27CB09, 0xB74F46, 0x3F669E, 0x5FEA2D,
    0x7527BA, 0xC7EBE5, 0xF17B3D, 0x0739F7, 0x8A5292, 0xEA6BFB, 0x5FB11F, 0x8D5D08, 0x560330, 0x46FC7B,
    0x6BABF0, 0xCFBC20, 0x9AF436, 0x1DA9E3, 0x91615E, 0xE61B08, 0x659985, 0x5F14A0, 0x68408D, 0xFFD880,
    0x4D7327, 0x310606, 0x1556CA, 0x73A8C9, 0x60E27B, 0xC08C6B,
};

// pi/2 in 24-bit pieces.
constexpr double kPiOver2Pieces[] = {
    fromBits(0x3FF921FB40000000), fromBits(0x3E74442D00000000), fromBits(0x3CF8469880000000),
    fromBits(0x3B78CC5160000000), fromBits(0x39F01B8380000000), fromBits(0x387A252040000000),
    fromBits(0x36E3822280000000), fromBits(0x3569F31D00000000),
};

// High words of n * pi/2 for n = 1 to 32: arguments close to these need the longer reduction.
constexpr std::int32_t kMultiplesOfPiOver2High[] = {
    0x3FF921FB, 0x400921FB, 0x4012D97C, 0x401921FB, 0x401F6A7A, 0x4022D97C, 0x4025FDBB, 0x402921FB,
    0x402C463A, 0x402F6A7A, 0x4031475C, 0x4032D97C, 0x40346B9C, 0x4035FDBB, 0x40378FDB, 0x403921FB,
    0x403AB41B, 0x403C463A, 0x403DD85A, 0x403F6A7A, 0x40407E4C, 0x4041475C, 0x4042106C, 0x4042D97C,
    0x4043A28C, 0x40446B9C, 0x404534AC, 0x4045FDBB, 0x4046C6CB, 0x40478FDB, 0x404858EB, 0x404921FB,
};

constexpr double kTwo24 = fromBits(0x4170000000000000);     // 2^24
constexpr double kTwoMinus24 = fromBits(0x3E70000000000000);  // 2^-24

// Payne-Hanek: x holds the argument's mantissa in nx 24-bit pieces, scaled by 2^e0; y receives the
// remainder modulo pi/2 in two parts. Returns the last three bits of the quotient.
int reduceLarge(const double* x, double* y, int e0, int nx) {
  constexpr int jk = 4;  // terms of 2/pi beyond those the argument needs, for double-double output
  constexpr int jp = jk;
  double f[20] = {}, q[20] = {}, fq[20] = {};
  std::int32_t iq[20] = {};

  const int jx = nx - 1;
  int jv = (e0 - 3) / 24;
  if (jv < 0) jv = 0;
  int q0 = e0 - 24 * (jv + 1);

  int j = jv - jx;
  const int m = jx + jk;
  for (int i = 0; i <= m; ++i, ++j) f[i] = j < 0 ? 0.0 : static_cast<double>(kTwoOverPi[j]);
  for (int i = 0; i <= jk; ++i) {
    double fw = 0.0;
    for (j = 0; j <= jx; ++j) fw += x[j] * f[jx + i - j];
    q[i] = fw;
  }

  int jz = jk;
  int n = 0;
  int ih = 0;
  double z = 0.0;
  while (true) {
    // Distill q[] into 24-bit integers, most significant last.
    z = q[jz];
    for (int i = 0, k = jz; k > 0; ++i, --k) {
      const double fw = static_cast<double>(static_cast<std::int32_t>(kTwoMinus24 * z));
      iq[i] = static_cast<std::int32_t>(z - kTwo24 * fw);
      z = q[k - 1] + fw;
    }

    z = std::scalbn(z, q0);
    z -= 8.0 * std::floor(z * 0.125);
    n = static_cast<int>(z);
    z -= static_cast<double>(n);
    ih = 0;
    if (q0 > 0) {
      const std::int32_t i = iq[jz - 1] >> (24 - q0);
      n += i;
      iq[jz - 1] -= i << (24 - q0);
      ih = iq[jz - 1] >> (23 - q0);
    } else if (q0 == 0) {
      ih = iq[jz - 1] >> 23;
    } else if (z >= 0.5) {
      ih = 2;
    }

    if (ih > 0) {  // the fraction is at least 1/2: take the complement
      n += 1;
      int carry = 0;
      for (int i = 0; i < jz; ++i) {
        const std::int32_t word = iq[i];
        if (carry == 0) {
          if (word != 0) {
            carry = 1;
            iq[i] = 0x1000000 - word;
          }
        } else {
          iq[i] = 0xFFFFFF - word;
        }
      }
      if (q0 == 1) {
        iq[jz - 1] &= 0x7FFFFF;
      } else if (q0 == 2) {
        iq[jz - 1] &= 0x3FFFFF;
      }
      if (ih == 2) {
        z = 1.0 - z;
        if (carry != 0) z -= std::scalbn(1.0, q0);
      }
    }

    if (z != 0.0) break;
    std::int32_t any = 0;
    for (int i = jz - 1; i >= jk; --i) any |= iq[i];
    if (any != 0) break;
    // Every computed bit cancelled: bring in more terms of 2/pi and start again.
    int k = 1;
    while (iq[jk - k] == 0) ++k;
    for (int i = jz + 1; i <= jz + k; ++i) {
      f[jx + i] = static_cast<double>(kTwoOverPi[jv + i]);
      double fw = 0.0;
      for (j = 0; j <= jx; ++j) fw += x[j] * f[jx + i - j];
      q[i] = fw;
    }
    jz += k;
  }

  // Drop zero terms, or split the fraction into 24-bit pieces.
  if (z == 0.0) {
    jz -= 1;
    q0 -= 24;
    while (iq[jz] == 0) {
      jz--;
      q0 -= 24;
    }
  } else {
    z = std::scalbn(z, -q0);
    if (z >= kTwo24) {
      const double fw = static_cast<double>(static_cast<std::int32_t>(kTwoMinus24 * z));
      iq[jz] = static_cast<std::int32_t>(z - kTwo24 * fw);
      jz += 1;
      q0 += 24;
      iq[jz] = static_cast<std::int32_t>(fw);
    } else {
      iq[jz] = static_cast<std::int32_t>(z);
    }
  }

  double fw = std::scalbn(1.0, q0);
  for (int i = jz; i >= 0; --i) {
    q[i] = fw * static_cast<double>(iq[i]);
    fw *= kTwoMinus24;
  }

  for (int i = jz; i >= 0; --i) {
    fw = 0.0;
    for (int k = 0; k <= jp && k <= jz - i; ++k) fw += kPiOver2Pieces[k] * q[i + k];
    fq[jz - i] = fw;
  }

  fw = 0.0;
  for (int i = jz; i >= 0; --i) fw += fq[i];
  y[0] = ih == 0 ? fw : -fw;
  fw = fq[0] - fw;
  for (int i = 1; i <= jz; ++i) fw += fq[i];
  y[1] = ih == 0 ? fw : -fw;
  return n & 7;
}

// x = n * pi/2 + (y[0] + y[1]) with |y[0] + y[1]| <= pi/4; returns n.
int reducePiOver2(double x, double* y) {
  constexpr double invPiOver2 = fromBits(0x3FE45F306DC9C883);
  constexpr double piOver2First = fromBits(0x3FF921FB54400000);
  constexpr double piOver2FirstTail = fromBits(0x3DD0B4611A626331);
  constexpr double piOver2Second = fromBits(0x3DD0B4611A600000);
  constexpr double piOver2SecondTail = fromBits(0x3BA3198A2E037073);
  constexpr double piOver2Third = fromBits(0x3BA3198A2E000000);
  constexpr double piOver2ThirdTail = fromBits(0x397B839A252049C1);

  const std::int32_t hx = highWord(x);
  const std::int32_t ix = hx & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) {  // |x| <= pi/4
    y[0] = x;
    y[1] = 0.0;
    return 0;
  }
  if (ix < 0x4002D97C) {  // |x| < 3pi/4: n is +1 or -1
    if (hx > 0) {
      double z = x - piOver2First;
      if (ix != 0x3FF921FB) {
        y[0] = z - piOver2FirstTail;
        y[1] = (z - y[0]) - piOver2FirstTail;
      } else {  // close to pi/2: one more step
        z -= piOver2Second;
        y[0] = z - piOver2SecondTail;
        y[1] = (z - y[0]) - piOver2SecondTail;
      }
      return 1;
    }
    double z = x + piOver2First;
    if (ix != 0x3FF921FB) {
      y[0] = z + piOver2FirstTail;
      y[1] = (z - y[0]) + piOver2FirstTail;
    } else {
      z += piOver2Second;
      y[0] = z + piOver2SecondTail;
      y[1] = (z - y[0]) + piOver2SecondTail;
    }
    return -1;
  }
  if (ix <= 0x413921FB) {  // |x| <= 2^19 pi/2: Cody-Waite
    const double t = std::fabs(x);
    const int n = static_cast<int>(t * invPiOver2 + 0.5);
    const double fn = static_cast<double>(n);
    double r = t - fn * piOver2First;
    double w = fn * piOver2FirstTail;
    if (n < 32 && ix != kMultiplesOfPiOver2High[n - 1]) {
      y[0] = r - w;
    } else {
      const std::int32_t exponent = ix >> 20;
      y[0] = r - w;
      std::int32_t lost = exponent - ((highWord(y[0]) >> 20) & 0x7FF);
      if (lost > 16) {  // cancellation: second step, good to 118 bits
        double before = r;
        w = fn * piOver2Second;
        r = before - w;
        w = fn * piOver2SecondTail - ((before - r) - w);
        y[0] = r - w;
        lost = exponent - ((highWord(y[0]) >> 20) & 0x7FF);
        if (lost > 49) {  // third step, good to 151 bits
          before = r;
          w = fn * piOver2Third;
          r = before - w;
          w = fn * piOver2ThirdTail - ((before - r) - w);
          y[0] = r - w;
        }
      }
    }
    y[1] = (r - y[0]) - w;
    if (hx < 0) {
      y[0] = -y[0];
      y[1] = -y[1];
      return -n;
    }
    return n;
  }
  if (ix >= 0x7FF00000) {  // infinity or NaN
    y[0] = y[1] = x - x;
    return 0;
  }
  // Split |x| into three 24-bit pieces scaled by 2^e0.
  const std::int32_t e0 = (ix >> 20) - 1046;
  double z = fromWords(ix - (e0 << 20), lowWord(x));
  double tx[3];
  for (int i = 0; i < 2; ++i) {
    tx[i] = static_cast<double>(static_cast<std::int32_t>(z));
    z = (z - tx[i]) * kTwo24;
  }
  tx[2] = z;
  int nx = 3;
  while (tx[nx - 1] == 0.0) nx--;
  const int n = reduceLarge(tx, y, e0, nx);
  if (hx < 0) {
    y[0] = -y[0];
    y[1] = -y[1];
    return -n;
  }
  return n;
}

// sin(x + y) on [-pi/4, pi/4], y the tail of x; iy 0 means y is 0.
double kernelSin(double x, double y, int iy) {
  constexpr double s1 = fromBits(0xBFC5555555555549);
  constexpr double s2 = fromBits(0x3F8111111110F8A6);
  constexpr double s3 = fromBits(0xBF2A01A019C161D5);
  constexpr double s4 = fromBits(0x3EC71DE357B1FE7D);
  constexpr double s5 = fromBits(0xBE5AE5E68A2B9CEB);
  constexpr double s6 = fromBits(0x3DE5D93A5ACFD57C);

  const std::int32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix < 0x3E400000 && static_cast<int>(x) == 0) return x;  // |x| < 2^-27
  const double z = x * x;
  const double v = z * x;
  const double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
  if (iy == 0) return x + v * (s1 + z * r);
  return x - ((z * (0.5 * y - v * r) - y) - v * s1);
}

// cos(x + y) on [-pi/4, pi/4].
double kernelCos(double x, double y) {
  constexpr double c1 = fromBits(0x3FA555555555554C);
  constexpr double c2 = fromBits(0xBF56C16C16C15177);
  constexpr double c3 = fromBits(0x3EFA01A019CB1590);
  constexpr double c4 = fromBits(0xBE927E4F809C52AD);
  constexpr double c5 = fromBits(0x3E21EE9EBDB4B1C4);
  constexpr double c6 = fromBits(0xBDA8FAE9BE8838D4);

  const std::int32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix < 0x3E400000 && static_cast<int>(x) == 0) return 1.0;  // |x| < 2^-27
  const double z = x * x;
  const double r = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
  if (ix < 0x3FD33333) return 1.0 - (0.5 * z - (z * r - x * y));  // |x| < 0.3
  // 1 - z/2 loses bits here: subtract a part qx of z/2 exactly first.
  const double qx = ix > 0x3FE90000 ? 0.28125 : fromWords(ix - 0x00200000, 0);
  const double hz = 0.5 * z - qx;
  const double a = 1.0 - qx;
  return a - (hz - (z * r - x * y));
}

// tan(x + y) on [-pi/4, pi/4] when iy is 1, -1/tan(x + y) when iy is -1.
double kernelTan(double x, double y, int iy) {
  constexpr double t[] = {
      fromBits(0x3FD5555555555563), fromBits(0x3FC111111110FE7A), fromBits(0x3FABA1BA1BB341FE),
      fromBits(0x3F9664F48406D637), fromBits(0x3F8226E3E96E8493), fromBits(0x3F6D6D22C9560328),
      fromBits(0x3F57DBC8FEE08315), fromBits(0x3F4344D8F2F26501), fromBits(0x3F3026F71A8D1068),
      fromBits(0x3F147E88A03792A6), fromBits(0x3F12B80F32F0A7E9), fromBits(0xBEF375CBDB605373),
      fromBits(0x3EFB2A7074BF7AD4),
  };
  constexpr double piOver4 = fromBits(0x3FE921FB54442D18);
  constexpr double piOver4Tail = fromBits(0x3C81A62633145C07);

  const std::int32_t hx = highWord(x);
  const std::int32_t ix = hx & 0x7FFFFFFF;
  if (ix < 0x3E300000 && static_cast<int>(x) == 0) {  // |x| < 2^-28
    if (((static_cast<std::uint32_t>(ix) | lowWord(x)) | static_cast<std::uint32_t>(iy + 1)) == 0) {
      return 1.0 / std::fabs(x);
    }
    if (iy == 1) return x;
    // -1/(x + y), with the division's error compensated.
    const double w = x + y;
    const double z = withLowWord(w, 0);
    const double v = y - (z - x);
    const double a = -1.0 / w;
    const double tHead = withLowWord(a, 0);
    const double s = 1.0 + tHead * z;
    return tHead + a * (s + tHead * v);
  }
  const bool nearPiOver4 = ix >= 0x3FE59428;  // |x| >= 0.6744: use tan(pi/4 - x)
  if (nearPiOver4) {
    if (hx < 0) {
      x = -x;
      y = -y;
    }
    const double z = piOver4 - x;
    const double w = piOver4Tail - y;
    x = z + w;
    y = 0.0;
  }
  double z = x * x;
  double w = z * z;
  // Odd and even coefficients in two chains, for a shorter dependency.
  double r = t[1] + w * (t[3] + w * (t[5] + w * (t[7] + w * (t[9] + w * t[11]))));
  double v = z * (t[2] + w * (t[4] + w * (t[6] + w * (t[8] + w * (t[10] + w * t[12])))));
  const double s = z * x;
  r = y + z * (s * (r + v) + y);
  r += t[0] * s;
  w = x + r;
  if (nearPiOver4) {
    v = static_cast<double>(iy);
    return static_cast<double>(1 - ((hx >> 30) & 2)) * (v - 2.0 * (x - (w * w / (w + v) - r)));
  }
  if (iy == 1) return w;
  z = withLowWord(w, 0);
  v = r - (z - x);
  const double a = -1.0 / w;
  const double tHead = withLowWord(a, 0);
  const double sum = 1.0 + tHead * z;
  return tHead + a * (sum + tHead * v);
}

}  // namespace

double sin(double x) {
  const std::int32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return kernelSin(x, 0.0, 0);
  if (ix >= 0x7FF00000) return x - x;
  double y[2];
  switch (reducePiOver2(x, y) & 3) {
    case 0: return kernelSin(y[0], y[1], 1);
    case 1: return kernelCos(y[0], y[1]);
    case 2: return -kernelSin(y[0], y[1], 1);
    default: return -kernelCos(y[0], y[1]);
  }
}

double cos(double x) {
  const std::int32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return kernelCos(x, 0.0);
  if (ix >= 0x7FF00000) return x - x;
  double y[2];
  switch (reducePiOver2(x, y) & 3) {
    case 0: return kernelCos(y[0], y[1]);
    case 1: return -kernelSin(y[0], y[1], 1);
    case 2: return -kernelCos(y[0], y[1]);
    default: return kernelSin(y[0], y[1], 1);
  }
}

double tan(double x) {
  const std::int32_t ix = highWord(x) & 0x7FFFFFFF;
  if (ix <= 0x3FE921FB) return kernelTan(x, 0.0, 1);
  if (ix >= 0x7FF00000) return x - x;
  double y[2];
  const int n = reducePiOver2(x, y);
  return kernelTan(y[0], y[1], 1 - ((n & 1) << 1));
}

}  // namespace tessaro::audio_engine::core::fdlibm
