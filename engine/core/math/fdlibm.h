#pragma once
// The fdlibm elementary functions, written here from the published algorithms and coefficients,
// because their results are the JavaScript engine's Math results bit for bit and the platform's
// maths library rounds differently in places. Callers use core::jsmath, not these directly.
namespace tessaro::audio_engine::core::fdlibm {

double sin(double x);
double cos(double x);
double tan(double x);
double asin(double x);
double acos(double x);
double atan(double x);
double atan2(double y, double x);
double exp(double x);
double expm1(double x);
double log(double x);
double log10(double x);
double pow(double x, double y);

}  // namespace tessaro::audio_engine::core::fdlibm
