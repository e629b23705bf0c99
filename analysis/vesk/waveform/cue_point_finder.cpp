/*
 * Measures beat and melody levels per unit of a beat grid, finds the unit where the music starts,
 * and scores later units by how strongly the levels change across them. findCuePoints drives it:
 * beatLevels fills one record per unit through trackLevel, the start search moves an index through
 * that list, and cueScore compares the records around an index. Unit numbers count from the map's
 * reference while list indices count from firstUnit, so one must be shifted by firstUnit before it
 * is used as the other.
 */
#include "analysis/vesk/waveform/cue_point_finder.h"

#include <algorithm>
#include <cmath>

#include "analysis/vesk/hann_window.h"

namespace Vesk {
namespace {

// Rises count fully, falls by the share given.
double rise(double x, double fallShare) { return x >= 0.0 ? x : fallShare * std::fabs(x); }

// A list index that reads zeros outside the list.
class Records {
 public:
  // Keeps only a reference, so the list has to outlive this object.
  explicit Records(const std::vector<BeatLevelRecord>& records) : records_(records) {}
  const BeatLevelRecord& operator[](std::int64_t k) const {
    static const BeatLevelRecord silent;
    return k >= 0 && k < static_cast<std::int64_t>(records_.size()) ? records_[static_cast<std::size_t>(k)] : silent;
  }
  std::int64_t size() const { return static_cast<std::int64_t>(records_.size()); }

 private:
  const std::vector<BeatLevelRecord>& records_;
};

// Truncates towards zero, so callers round first. NaN, infinity and sizes above 1e15 are refused
// before the cast, which is undefined for values that do not fit, and out then keeps its old
// value.
bool wholeOf(double v, std::int64_t& out) {
  if (!std::isfinite(v) || std::fabs(v) > 1e15) return false;
  out = static_cast<std::int64_t>(v);
  return true;
}

}  // namespace

double trackLevel(const flow::WaveformData& data, int track, double a, double b, double c, double d, double threshold, double power) {
  const double fs = data.sampleRate;
  const double hs = data.hopSize;
  if (!(fs > 0.0) || !(hs > 0.0)) return 0.0;
  const auto& frames = data.tracks[track];
  const double first = std::max(0.0, std::floor(fs * a / hs));
  const double end = std::min(static_cast<double>(frames.size()), std::ceil(fs * d / hs));
  double sum = 0.0;
  if (first < end) {
    for (auto i = static_cast<std::int32_t>(first); i < static_cast<std::int32_t>(end); ++i) {
      const double t = (i + 0.5) * hs / fs;
      double v = std::max(0.0, static_cast<double>(frames.at(i).value));
      if (v < threshold) v = 0.0;
      double weight = 0.0;
      if (a < t && t < b) {
        weight = hann((t - a) * 0.5 / (b - a));
      } else if (b <= t && t <= c) {
        weight = 1.0;
      } else if (c < t && t < d) {
        weight = hann((t - c) * 0.5 / (d - c) + 0.5);
      }
      if (weight != 0.0) sum += std::pow(v, power) * weight;
    }
  }
  // The window's area in frames, each ramp counting half. With the offsets of beatLevels it is
  // exactly one unit: for melody (0.1 + 0.1) / 2 + 0.9 = 1 span. Frames cut off at the track's
  // edges still count here, so a window partly outside the track reads lower.
  const double length = ((b - a + d - c) * 0.5 + (c - b)) * fs / hs;
  return std::pow(length > 0.0 ? sum / length : sum, 1.0 / power) * std::pow(0.5 * fs / hs, 5.0 / 6.0);
}

BeatLevelRecord beatLevels(const flow::WaveformData& data, double t0, double t1) {
  const double span = t1 - t0;
  BeatLevelRecord record;
  record.melody = trackLevel(data, 2, t0 - 0.12 * span, t0 - 0.02 * span, t1 - 0.12 * span, t1 - 0.02 * span, 0.0, 1.2);
  record.beats = trackLevel(data, 1, t0 - 0.18 * span, t0 - 0.12 * span, t1 - 0.18 * span, t1 - 0.12 * span, 0.3, 1.2);
  // The higher power lets the loudest frames dominate: with half the frames at 1 and the rest at
  // 0, power 5 gives a mean of 0.87 where power 1.2 gives 0.56.
  record.beatsPeak = trackLevel(data, 1, t0 - 0.18 * span, t0 - 0.12 * span, t1 - 0.18 * span, t1 - 0.12 * span, 0.3, 5.0);
  record.combined = record.beats + record.melody;
  return record;
}

// The caller keeps j - n and j + n - 1 inside the array and n above 0; nothing is checked here.
double meanContrast(const double* x, int j, int n) {
  double after = 0.0;
  double before = 0.0;
  for (int i = 0; i < n; ++i) {
    after += x[j + i];
    before += x[j - n + i];
  }
  return (after - before) / n;
}

double cueScore(const std::vector<BeatLevelRecord>& list, std::int64_t j) {
  const Records records(list);
  double peak[128];
  double melody[128];
  double beats[128];
  // Record j lands at index 64, with 64 records before it and 63 after it.
  for (int i = 0; i < 128; ++i) {
    const auto& record = records[j - 64 + i];
    peak[i] = record.beatsPeak;
    melody[i] = record.melody;
    beats[i] = record.beats;
  }
  // A fall adds to the score too, only less: with a share of 0.8, a step from 10 to 30 counts 20
  // and one from 30 to 10 counts 16.
  const auto peakRise = [&](int back, int count, double fallShare) {
    double sum = 0.0;
    for (int i = 0; i < count; ++i) sum += rise(peak[64 + i] - peak[64 - back + i], fallShare);
    return sum / count;
  };
  // The same place in the bar over the 8 bars after against the 8 bars before.
  const auto barRise = [](const double* x) {
    double sum = 0.0;
    for (int r = 0; r < 4; ++r) {
      double after = 0.0;
      double before = 0.0;
      for (int q = 0; q < 8; ++q) {
        after += x[64 + r + 4 * q];
        before += x[32 + r + 4 * q];
      }
      sum += rise((after - before) / 8.0, 0.4);
    }
    return sum / 4.0;
  };
  const double s1 = 96.0 * peakRise(32, 32, 0.8);
  const double s2 = 96.0 * peakRise(16, 16, 0.8);
  const double s3 = 96.0 * peakRise(8, 8, 0.9);
  const double s4 = 98.304 * barRise(melody);
  const double s5 = 245.76 * barRise(beats);
  // Unlike the terms above, this one takes net growth only; a net fall gives 0 instead of lowering
  // the score.
  const double s6 = std::max(0.0, 3.2 * meanContrast(peak, 64, 32) + 1.6 * meanContrast(peak, 64, 16) + 0.8 * meanContrast(peak, 64, 8));
  return s1 + s2 + s3 + s4 + s5 + s6;
}

CuePointResult findCuePoints(const flow::WaveformData& data, const flow::TempoMap& map) {
  CuePointResult result;
  if (!(data.sampleRate > 0.0) || data.hopSize <= 0) return result;
  const double unitsPerBeat = map.isSlowTempo() ? 2.0 : 1.0;
  const auto unitTime = [&](std::int64_t unit) { return map.timeAtBeat(static_cast<double>(unit), unitsPerBeat, 0); };

  std::int64_t referenceUnit = 0;
  std::int64_t endUnit = 0;
  if (!wholeOf(std::floor(map.beatsFromReference(map.referenceTime(), unitsPerBeat, 0) + 0.5), referenceUnit) ||
      !wholeOf(std::floor(map.beatsFromReference(map.duration(), unitsPerBeat, 0) + 0.5), endUnit)) {
    return result;
  }
  // The nearest multiple of 64, not below 0: 31 gives 0 and 40 gives 64.
  const std::int64_t downbeat = std::max<std::int64_t>(0, ((referenceUnit + 32) / 64) * 64);
  const std::int64_t firstUnit = downbeat - 32;
  // The nearest multiple of 32: 100 gives 96, 112 gives 128, and 15 gives 0, which leaves the
  // result empty.
  const std::int64_t end = ((endUnit + 16) / 32) * 32;
  if (end <= firstUnit || end < 1) return result;

  std::vector<BeatLevelRecord> list;
  list.reserve(static_cast<std::size_t>(end - firstUnit + 32));
  for (std::int64_t k = 0; k < end - firstUnit; ++k) list.push_back(beatLevels(data, unitTime(firstUnit + k), unitTime(firstUnit + k + 1)));
  list.resize(list.size() + 32);
  const Records records(list);
  const std::int64_t count = records.size();

  // Start search over the 64 units from the reference on.
  double openingMelody = 0.0;
  double openingLevel = 0.0;
  for (int k = 32; k < 40; ++k) {
    openingMelody = std::max(openingMelody, records[k].melody);
    openingLevel = std::max(openingLevel, records[k].combined);
  }
  std::int64_t start = 32;
  // Only a quiet opening is searched; otherwise, or when the search finds nothing, the start stays
  // at index 32, the downbeat.
  if (openingMelody < 5.0 && openingLevel < 7.0) {
    const double threshold = 1.6 * openingMelody + 5.0;
    for (std::int64_t j = 0; j < 64; ++j) {
      // Keeps index 33 + j, the record after the tested one, inside the list.
      if (count < j + 34) break;
      const auto& record = records[32 + j];
      if (record.melody > threshold || record.combined > 60.0) {
        // A melody that grows more than fivefold in the next record marks this one as a mere
        // lead-in: 10 followed by 60 starts at the 60.
        start = records[33 + j].melody > 5.0 * record.melody ? 33 + j : 32 + j;
        break;
      }
    }
  }

  // The first record at or after 18 ms before the track's start.
  std::int64_t trackStart = 0;
  if (!wholeOf(std::ceil(map.beatsFromReference(-0.018, unitsPerBeat, 0)), trackStart)) trackStart = 0;
  const std::int64_t firstAllowed = std::max<std::int64_t>(4, trackStart - firstUnit);

  bool buildUp = false;
  // A beat 8 or 16 units after the start that towers over the four units before it, such as 100
  // after a maximum of 20, raises the melody level needed below from 6 to 70, so the start moves
  // back far less readily.
  for (const std::int64_t m : {start + 8, start + 16}) {
    double before = records[m - 4].beatsPeak;
    for (std::int64_t k = m - 3; k < m; ++k) before = std::max(before, records[k].beatsPeak);
    if (records[m].beatsPeak >= 3.0 * before + 40.0) buildUp = true;
  }

  // Takes in a one-unit pickup: a loud record just before the start with near silence before that.
  // With here = 50 the threshold is 27, so a previous melody of 27 can be enough, and from 54 on
  // the beat conditions are looser. The time test keeps out a start that lies before the track.
  if (unitTime(firstUnit + start) >= -1e-4) {
    const double here = records[start].melody;
    const double previous = records[start - 1].melody;
    const double threshold = 0.4 * here + 7.0;
    const double peakHere = records[start].beatsPeak;
    const double peakPrevious = records[start - 1].beatsPeak;
    const bool quietBefore = records[start - 2].melody < 0.1 * here;
    if ((previous >= 2.0 * threshold && quietBefore && (peakHere < 165.0 || peakPrevious >= 0.35 * peakHere)) ||
        (previous >= threshold && quietBefore && (peakHere < 155.0 || peakPrevious >= 0.5 * peakHere))) {
      --start;
    }
  }

  // While the music is already full and no beat stands out, the start moves earlier.
  const double fullMelody = buildUp ? 70.0 : 6.0;
  while (start > firstAllowed) {
    double lowest = records[start - 1].beatsPeak;
    for (std::int64_t k = start; k <= start + 4; ++k) lowest = std::min(lowest, records[k].beatsPeak);
    // With a lowest peak of 20 the limit is 68.8; below about 12.9 the floor of 60 applies.
    const double limit = std::max(60.0, 1.24 * lowest + 44.0);
    bool full = true;
    for (std::int64_t k = start - 1; k <= start + 4 && full; ++k) full = records[k].melody >= fullMelody;
    for (std::int64_t k = start; k <= start + 4 && full; ++k) full = records[k].beatsPeak < limit;
    if (!full) break;
    --start;
  }

  result.values.assign(static_cast<std::size_t>(count), 0.0);
  // The last 32 records are padding, so stopping 80 short leaves at least 48 measured records
  // after j. Records before the list read as zeros in cueScore.
  for (std::int64_t j = start + 16; j + 80 < count; ++j) result.values[static_cast<std::size_t>(j)] = cueScore(list, j);
  result.startBeat = static_cast<std::int32_t>(std::max(start, firstAllowed));
  return result;
}

}  // namespace Vesk
