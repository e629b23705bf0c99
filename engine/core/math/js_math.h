#pragma once
// Elementary functions whose results equal the JavaScript engine's Math functions, for formulas
// that the application evaluates too (visual presets, video layers and export, parts of the
// timeline and render feeds). The platform's maths library rounds differently in places.
namespace tessaro::audio_engine::core::jsmath {

double acos(double x);
double asin(double x);
double atan(double x);
double atan2(double y, double x);
double cos(double x);
double sin(double x);
double tan(double x);
double exp(double x);
double expm1(double x);
double log(double x);
double log10(double x);

// JavaScript's exponentiation: NaN for a NaN exponent and for a base of magnitude 1 with an
// infinite exponent, exact squares, the square root for 0.5 (an infinite base giving +infinity,
// -0 giving +0), otherwise fdlibm's pow.
double pow(double base, double exponent);

}  // namespace tessaro::audio_engine::core::jsmath
