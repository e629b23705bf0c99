#pragma once
// A linear level below which the limiter's knee reduction is exactly -0 for a ceiling and knee
// width in dB, recomputed only when they change: a level under it needs no log10. It lies 0.01 dB
// under the knee's lower end, far more than log10f, the dB product and the overshoot's subtraction
// can round; 0 (nothing is quiet) where that does not hold or the -100 dB floor reaches the knee.
#include <cmath>
#include <limits>

class QuietLevelCache {
 public:
  static constexpr double kMarginDb = 0.01;

  float below(float ceilingDb, float kneeDb) noexcept {
    if (ceilingDb != lastCeiling || kneeDb != lastKnee) {
      lastCeiling = ceilingDb;
      lastKnee = kneeDb;
      lastLevel = compute(ceilingDb, kneeDb);
    }
    return lastLevel;
  }

  static float compute(float ceilingDb, float kneeDb) noexcept {
    const double decibels = double(ceilingDb) - double(kneeDb) - kMarginDb;
    const bool bounded = std::abs(ceilingDb) <= 1000.0f && kneeDb > 0.0f && kneeDb <= 1000.0f;
    if (!bounded || !(decibels >= -100.0)) return 0.0f;
    return float(std::pow(10.0, decibels / 20.0));
  }

 private:
  float lastCeiling = std::numeric_limits<float>::quiet_NaN();
  float lastKnee = std::numeric_limits<float>::quiet_NaN();
  float lastLevel = 0.0f;
};
