#pragma once
// The Hann window over 0 .. 1 at x, 0 outside it, shared by the Vesk extractors.
#include <cmath>
#include <numbers>

inline double hann(double x) { return x > 0.0 && x < 1.0 ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * x) : 0.0; }
