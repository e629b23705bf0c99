// The energy extractor's segment features and segment queries.
#include <algorithm>
#include <cmath>

#include "analysis/vesk/energy/energy_calibration.h"
#include "analysis/vesk/energy/energy_extractor.h"
#include "analysis/vesk/interpolation.h"

namespace Vesk {

namespace {
constexpr int kCurve = EnergyExtractor::kCurveLength;

// The remainder takes the sign of position, hence the second step: -1 gives 255 and 256 gives 0.
int wrap(int position) { return ((position % kCurve) + kCurve) % kCurve; }

double rhythmLevel(double calibration, double q) { return 1.41 * std::pow(1.9 * calibration * q, 0.8); }
}  // namespace

EnergyExtractor::LagStats EnergyExtractor::lagProductStats(const double* x, int offset, int stride, int lag) {
  // A stride below 1 would never end the loop; from 1 up, at most kCurve products are written,
  // which is what the array holds.
  stride = std::max(stride, 1);
  double products[kCurve];
  int n = 0;
  for (int p = 0; p < kCurve; p += stride) {
    products[n++] = std::sqrt(std::fabs(x[wrap(offset + lag + p)]) * std::fabs(x[wrap(offset + p)]));
  }
  std::sort(products, products + n);
  LagStats stats;
  stats.q = valueAtFraction(products, n, 0.9);
  for (int i = 0; i < n; ++i) {
    // For an all-zero curve q is 0 and every product counts, so a stride of 2 gives 128.
    if (products[i] >= 0.5 * stats.q) stats.count += 1.0;
  }
  return stats;
}

// Bands are limited to the shortest of the inputs, so an incomplete analysis yields fewer features
// rather than a read out of range.
std::vector<double> EnergyExtractor::segmentFeatures(const SegmentAnalysis& analysis) {
  const std::size_t bands = std::min<std::size_t>(
      {static_cast<std::size_t>(kBandCount), analysis.bandEnergy.size(), analysis.onsetCurve.size(), analysis.steadyCurve.size()});

  // Loudness normalisation: the loud end of the curves' combined level is brought to one scale.
  std::vector<double> level(kCurve);
  for (int k = 0; k < kCurve; ++k) {
    double sum = 0.0;
    for (std::size_t b = 0; b < bands; ++b) {
      sum += analysis.steadyCurve[b][k] * analysis.steadyCurve[b][k] + analysis.onsetCurve[b][k] * analysis.onsetCurve[b][k];
    }
    level[k] = std::sqrt(sum);
  }
  std::sort(level.begin(), level.end());
  const double loud = valueAtFraction(level.data(), level.size(), 0.95);
  // The square root evens out loudness only in part: a level of 600 gets a gain of 0.5 and ends at
  // 300, not 150. Silence keeps a gain of 1, which avoids dividing by zero.
  const double gain = loud > 0.0 ? std::sqrt(150.0 / loud) : 1.0;

  std::vector<double> features;
  features.reserve(kFeatureCount);
  features.push_back(analysis.tempo * 0.01332);
  double onset[kCurve];
  double steady[kCurve];
  for (std::size_t b = 0; b < bands; ++b) {
    const energy::BandCalibration& cal = energy::kCalibration[b];
    for (int k = 0; k < kCurve; ++k) {
      onset[k] = analysis.onsetCurve[b][k] * gain;
      steady[k] = analysis.steadyCurve[b][k] * gain;
    }
    const std::size_t first = features.size();
    features.push_back(analysis.bandEnergy[b] * gain * cal.energy);
    struct Rhythm {
      int offset;
      int lag;
      double levelScale;
      double countScale;
    };
    // On the sixteenths at lags 0, a quarter, a half and a whole beat; then between them.
    for (const Rhythm& r : {Rhythm{0, 0, 1.0, 1.0}, Rhythm{0, 2, 0.3, 0.5}, Rhythm{0, 4, 0.3, 0.5}, Rhythm{0, 8, 0.3, 0.48},
                            Rhythm{1, 0, 0.29, 0.29 * 0.8}}) {
      const LagStats stats = lagProductStats(onset, r.offset, 2, r.lag);
      features.push_back(r.levelScale * rhythmLevel(cal.rhythmLevel, stats.q));
      features.push_back(r.countScale * cal.rhythmCount * stats.count);
    }
    features.push_back(cal.steadyOff * lagProductStats(steady, 1, 2, 0).q);
    features.push_back(cal.steadyOn * lagProductStats(steady, 0, 2, 0).q);
    // The 13 values are one energy, five pairs of level and count, and two steady levels. A change
    // to the pushes above must also change this count, kFeatureCount and the gain table.
    for (int i = 0; i < 13; ++i) features[first + i] *= energy::kFeatureGains[b][i];
  }
  return features;
}

bool EnergyExtractor::segment(int index, EnergySegment& out, bool withFeatures) const {
  out = EnergySegment{};
  if (index < 0 || index >= segmentCount()) return false;
  const SegmentResult& result = results_[index];
  // At 128 BPM a segment lasts 15 seconds, so index 2 runs from 30 to 45.
  const double length = 32.0 * 60.0 / result.tempo;
  out.start = index * length;
  out.end = (index + 1) * length;
  if (withFeatures) out.features = result.features;
  // results_ and analyses_ share their index. The lower bound keeps the logarithm finite: silence
  // reads -1000 dB.
  out.volumeRmsDb = 20.0 * std::log10(std::max(1e-50, analyses_[index].rms));
  return true;
}

}  // namespace Vesk
