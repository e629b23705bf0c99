/*
 * Finds the speed factor that brings one tempo near another, comparing them by their difference in
 * percent of the larger one.
 */
#include "engine/timeline/beats/tempo_factor.h"

#include <cmath>
#include <initializer_list>

#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::timeline::runtime {
namespace {

double percentApart(double a, double b) {
  // A tempo that is zero, negative or NaN counts as no difference.
  if (!(a > 0) || !(b > 0)) return 0.0;
  return std::fabs(a - b) / jsmath::max(a, b) * 100;
}

}  // namespace

double bestTempoFactor(double a, double b, double threshold, double weight) {
  if (!(a > 0) || !(b > 0)) return 1.0;
  const double difference = percentApart(a, b);
  if (difference <= threshold) return 1.0;
  // The weight favours factor 1: 100 against 140 is 28.6 % apart, so a candidate must get below
  // 20; 2 gives 30 and loses.
  double best = difference * weight;
  double factor = 1.0;
  for (const double candidate : {0.25, 0.5, 1.0, 2.0, 4.0}) {
    const double apart = percentApart(candidate * a, b);
    if (apart < best) {
      factor = candidate;
      best = apart;
    }
  }
  return factor;
}

double tempoFactorFor(double given, double a, double b) {
  if (given != -1) return given;
  return bestTempoFactor(a, b, 25, 0.7);
}

}  // namespace tessaro::audio_engine::timeline::runtime
