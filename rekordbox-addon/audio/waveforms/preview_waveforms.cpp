/*
 * Reduces stereo PCM to two byte arrays, a 400-column preview and a 100-column tiny preview.
 * previewSections cuts the track into units of 1/75 s and blocks of 150 units: a block is mixed to
 * mono, split into three bands and turned into levels, then walked unit by unit. In a unit the
 * pickers and trackers run first and write a band's shared PeakRecords, after which the column
 * classes read those records and sum them. Filter states, counters and open columns run on between
 * blocks, so blocks and units must come in order. At the end the column values are packed into
 * bytes.
 */
#include "rekordbox-addon/audio/waveforms/preview_waveforms.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "rekordbox-addon/audio/pipelined_blocks.h"
#include "rekordbox-addon/audio/waveforms/filter_chain.h"
#include "rekordbox-addon/audio/waveforms/int16_lanes.h"

namespace tessaro::exporter::rekordbox {
namespace {

constexpr int kPreviewColumns = 400;
constexpr int kTinyColumns = 100;
constexpr std::int64_t kUnitsPerBlock = 150;
constexpr std::int64_t kRecordCapacity = 1000000;
// Doubles as the mark for "no peak yet" in record 0. As a float it lies just below kLevelFloor, so
// a first peak, which must exceed that floor, cannot equal it.
constexpr float kStartLevel = 0.01f;
constexpr double kLevelFloor = 0.01;
constexpr double kSlowFloor = 327.68;  // 0.01 of full scale
constexpr double kDecayFactor = 0.9938303;
constexpr double kDecaySeconds = 0.011609977324263039;  // 512 samples at 44100 Hz

// The picker writes level, gap and offset, the tracker slowLevel. They count their peaks
// separately, so the level and slowLevel of one record need not belong to the same moment.
struct PeakRecord {
  float level = 0;
  float slowLevel = 0;
  std::int32_t gap = 0;     // samples since the previous peak
  std::int32_t offset = 0;  // samples from the peak to a later, higher value inside its minimum gap
};

// What one band's pickers share: its records and the timing of the track.
struct BandTiming {
  double hold = 0;    // samples a level holds before it decays
  double minGap = 0;  // samples between two peaks at least
  std::int64_t decayPeriod = 0;
  std::int64_t unitSamples = 0;
  std::int64_t total = 0;

  // Index, within the levels of call `calls` (one unit each), of the track's last sample.
  std::int64_t lastSampleOfCall(std::int64_t calls) const noexcept { return total - unitSamples * calls - 1; }
};

class PeakRecords {
 public:
  // size must be at least 1, because record 0 is written here.
  explicit PeakRecords(std::int64_t size, bool slow) : records_(static_cast<std::size_t>(size)) {
    records_[0].level = kStartLevel;
    if (slow) records_[0].slowLevel = kStartLevel;
  }
  // Records at or beyond the capacity are never written.
  PeakRecord* writable(std::int64_t index) noexcept {
    // Callers test the pointer and count on, so found() can pass the last record that was written.
    return index >= 0 && index < kRecordCapacity && index < size() ? &records_[static_cast<std::size_t>(index)] : nullptr;
  }
  // A record the vector does not hold reads as zero.
  PeakRecord at(std::int64_t index) const noexcept {
    return index >= 0 && index < size() ? records_[static_cast<std::size_t>(index)] : PeakRecord{};
  }
  std::int64_t size() const noexcept { return static_cast<std::int64_t>(records_.size()); }

 private:
  std::vector<PeakRecord> records_;
};

struct StepFlags {
  bool onset = false;
  bool end = false;
};

// Finds the peaks of a band's levels: a value at least `ratio` of the current peak after the minimum
// gap opens a new peak; the current level decays after the hold time.
class PeakPicker {
 public:
  PeakPicker(PeakRecords& records, const BandTiming& timing, float ratio)
      : records_(records), timing_(timing), ratio_(ratio) {}

  StepFlags run(const float* levels, std::int64_t count) {
    StepFlags flags;
    // The level carries over from the previous call through the record at found_, where the end of
    // run stores it. decay starts again at 0: with 588-sample calls at 44100 Hz and a period of
    // about 512 samples, a level past its hold drops at most once a call, to about 0.63 of itself
    // in a second.
    float c = found_ < 1 ? records_.at(0).level : (found_ >= kRecordCapacity ? 0.75f : records_.at(found_).level);
    std::int64_t decay = 0;
    // The loop keeps the counters in locals and asks whether the first peak has been found again only
    // after a write that may have changed record 0.
    std::int32_t since = samplesSince_;
    bool started = hasStarted();
    // With 1000 samples in units of 588, call 0 gets 999, which its loop does not reach, and call
    // 1 gets 411, the last of its 412 values. This holds only if run is called once per unit, in
    // order, with a full unit each time but the last.
    const std::int64_t endSample = timing_.lastSampleOfCall(calls_);
    for (std::int64_t j = 0; j < count; ++j) {
      const float v = levels[j];
      ++since;
      if (!started) {
        if (v > kLevelFloor) {
          // slowLevel is kept because the band's LevelTracker shares this record.
          if (PeakRecord* first = records_.writable(0)) *first = PeakRecord{v, first->slowLevel, since, 0};
          since = 0;
          found_ = 1;
          c = v;
          flags.onset = true;
          started = hasStarted();
        }
      } else if ((c > kLevelFloor && v >= ratio_ * c) || (c <= kLevelFloor && v >= kLevelFloor)) {
        // Above the floor, a level of 8000 with ratio 0.75 accepts values from 6000 on. At the
        // floor the ratio would let 0.0075 pass, so there the value must reach the floor itself.
        if (since >= timing_.minGap) {
          // Record found_ - 1 is the open peak and is closed below; record found_ has held the
          // running level between calls and now becomes the open one.
          if (PeakRecord* next = records_.writable(found_)) next->gap = since;
          flags.onset = true;
          if (PeakRecord* open = records_.writable(found_ - 1)) open->level = c;
          ++found_;
          since = 0;
          decay = 0;
          c = v;
          // After a long decay c can be the start level itself. Stored in record 0, it makes
          // hasStarted false, and the search for a first peak begins again.
          started = hasStarted();
        } else if (v > c) {
          // Too early for a new peak: the level is raised but since runs on, so the gap is counted
          // from the opening value, not from the highest.
          if (PeakRecord* open = records_.writable(found_)) open->offset = since;
          c = v;
        }
      } else if (since <= timing_.hold) {
        decay = 0;
      } else if (++decay >= timing_.decayPeriod) {
        c = std::max(kStartLevel, static_cast<float>(kDecayFactor * c));
        decay = 0;
      }
      if (j == endSample) {
        // The end adds a closing record beyond the last peak, and found_ counts it.
        if (PeakRecord* last = records_.writable(found_)) {
          last->level = c;
          last->gap = since;
        }
        ++found_;
        flags.end = true;
        started = hasStarted();
      }
    }
    samplesSince_ = since;
    if (PeakRecord* open = records_.writable(found_)) open->level = c;
    ++calls_;
    return flags;
  }

  std::int64_t found() const noexcept { return found_; }

 private:
  // Record 0 holds a level other than the start level once the first peak is found.
  bool hasStarted() const noexcept { return records_.at(0).level != kStartLevel; }

  PeakRecords& records_;
  const BandTiming& timing_;
  const float ratio_;
  std::int32_t samplesSince_ = 0;
  std::int64_t found_ = 0;
  std::int64_t calls_ = 0;
};

// Follows the slow level of a band: the largest level of every four values, peaks at least the
// minimum gap apart, decaying to the floor after the hold time.
class LevelTracker {
 public:
  LevelTracker(PeakRecords& records, const BandTiming& timing) : records_(records), timing_(timing) {}

  void run(const float* levels, std::int64_t count) {
    float b = found_ < 1 ? records_.at(0).slowLevel : (found_ < kRecordCapacity ? records_.at(found_).slowLevel : 0.0f);
    std::int64_t decay = 0;
    float l = 0;
    // As in the picker: locals in the loop, and record 0 asked again only after a write.
    std::int32_t since = samplesSince_;
    bool started = hasStarted();
    const std::int64_t endSample = timing_.lastSampleOfCall(calls_);
    for (std::int64_t j = 0; j < count; ++j) {
      ++since;
      // A value that is not a number fails this comparison with itself and is passed over.
      if (levels[j] == levels[j]) l = std::max(l, levels[j]);
      const bool last = j == endSample;
      // since restarts at a peak, so the groups of four are counted from the latest peak. The
      // track's last sample closes its group at whatever length it has.
      if (since % 4 != 0 && !last) continue;
      if (started) {
        // At or below the floor the 0.75 rule would accept levels from 245.76 on; there the floor
        // itself must be reached.
        if ((b > kSlowFloor && static_cast<float>(b * 0.75) <= l) || (b <= kSlowFloor && l >= kSlowFloor)) {
          if (since >= timing_.minGap) {
            if (PeakRecord* open = records_.writable(found_)) open->slowLevel = b;
            ++found_;
            since = 0;
            decay = 0;
            b = l;
            started = hasStarted();
          } else {
            b = std::max(b, l);
          }
        } else if (since <= timing_.hold) {
          decay = 0;
        } else if ((decay += 4) >= timing_.decayPeriod) {
          // decay grows by 4 because this point is reached once per four samples. The floor of
          // 327.68 keeps b far from the start level 0.01, so a slow peak once found is not
          // mistaken for none.
          b = static_cast<float>(std::max(kSlowFloor, static_cast<double>(static_cast<float>(kDecayFactor * b))));
          decay = 0;
        }
      }
      // Comes after the branch above, so that a first peak is not measured against itself in the
      // same group.
      if (!started && l > kSlowFloor) {
        if (PeakRecord* first = records_.writable(0)) first->slowLevel = l;
        found_ = 1;
        since = 0;
        b = l;
        started = hasStarted();
      }
      if (last) {
        if (PeakRecord* open = records_.writable(found_)) open->slowLevel = b;
        ++found_;
        ended_ = true;
        started = hasStarted();
      }
      l = 0;
    }
    samplesSince_ = since;
    if (PeakRecord* open = records_.writable(found_)) open->slowLevel = b;
    ++calls_;
  }

  std::int64_t found() const noexcept { return found_; }
  bool ended() const noexcept { return ended_; }

 private:
  // Record 0 holds a slow level other than the start level once the first slow peak is found.
  bool hasStarted() const noexcept { return records_.at(0).slowLevel != kStartLevel; }

  PeakRecords& records_;
  const BandTiming& timing_;
  std::int32_t samplesSince_ = 0;
  std::int64_t found_ = 0;
  std::int64_t calls_ = 0;
  bool ended_ = false;
};

// Gathers a band's peak levels into pairs of preview columns, one pair per 1/200 of the track.
class PairAccumulator {
 public:
  PairAccumulator(std::vector<float>& columns, float pairWidth, float unitScale)
      : columns_(columns), pairWidth_(pairWidth), unitScale_(unitScale) {}

  void step(const PeakRecords& records, std::int64_t found, bool ended, std::int64_t unit) {
    if (column_ > 399) return;
    const std::int64_t limit = ended ? found : found - 1;  // without the end, the newest record is open
    if (consumed_ >= limit) return;
    columns_[static_cast<std::size_t>(column_)] = sum_;
    // Time moves on only when records have closed, and then by all the units since the last such
    // step.
    elapsed_ += static_cast<float>(unit - lastUnit_);
    for (std::int64_t i = consumed_; i < limit; ++i) {
      // The pair is completed before the record is added. With a pair width of 75, 70 units
      // elapsed and a record closing 30 units later, the pair ends without it, 25 units carry over
      // and the level goes into the next pair.
      if (elapsed_ >= pairWidth_) {
        const bool end = advance();
        if (column_ > 399 || end) break;
      }
      // Once the track has ended, record found - 1 is the closing one: it can complete a pair but
      // adds no level.
      if (column_ < 400 && !(ended && i == found - 1)) {
        sum_ += std::trunc(records.at(i).level);
        columns_[static_cast<std::size_t>(column_)] = sum_;
      }
    }
    consumed_ = limit;
    lastUnit_ = unit;
  }

 private:
  void set(std::int64_t column, float value) {
    if (column <= 399) columns_[static_cast<std::size_t>(column)] = value;
  }

  bool advance() {
    // column_ is even, so a value above 397 means that this completes the last pair, 398 and 399.
    const bool end = column_ > 397;
    // 7500 / units makes this half the sum of peak levels per second. With 15000 units a pair
    // lasts 75 units, one second, and two peaks of 8000 give 16000 * 7500 / 15000 = 8000.
    const float v = static_cast<float>(static_cast<double>(sum_ * 7500.0f) * unitScale_);
    set(column_, v);
    set(column_ + 1, v);
    elapsed_ -= pairWidth_;
    column_ += 2;
    // Pairs skipped over become zero. pairWidth_ must be above 0 or this would not end;
    // previewSections returns early for fewer than one unit.
    while (elapsed_ >= pairWidth_) {
      set(column_, 0);
      set(column_ + 1, 0);
      column_ += 2;
      elapsed_ -= pairWidth_;
    }
    set(column_, 0);
    sum_ = 0;
    return end;
  }

  std::vector<float>& columns_;
  const float pairWidth_;
  const float unitScale_;
  std::int64_t column_ = 0;
  float sum_ = 0;
  float elapsed_ = 0;
  std::int64_t lastUnit_ = 0;
  std::int64_t consumed_ = 0;
};

// The loudness columns: a value per onset of the bass band, at least every nine units.
class AmplitudeColumns {
 public:
  AmplitudeColumns(std::int64_t units, std::int64_t unitSamples, float unitScale)
      : units_(units), unitSamples_(unitSamples), unitScale_(unitScale), columns_(kPreviewColumns + 1) {}

  void step(std::int64_t unit, float unitSum, bool onset) {
    // A value is emitted on an onset, or on the ninth unit after eight without one. before + 1 is
    // the number of units in unitSum: 1 for an onset straight after an emission, 9 when no onset
    // came.
    const std::int64_t before = sinceEmission_;
    bool emit = true;
    if (sinceEmission_ <= 7) {
      ++sinceEmission_;
      emit = onset;
    }
    if (!emit) {
      // Kept for the caller, which adds carried() to the next unit's sum before calling step
      // again.
      carried_ = unitSum;
      return;
    }
    // unit counts from 1. With 15000 units, unit 100 falls in column 2 (2.67 cut down). Units from
    // number units_ on go to the spare column 400, which closes column 399 and takes no mean.
    const std::int64_t column =
        unit >= units_ ? 400
                       : std::min<std::int64_t>(
                             399, static_cast<std::int64_t>(std::trunc(static_cast<float>(unit * 400) * unitScale_)));
    // w_ is the unscaled sum of the open column. It is scaled once, when the column is left, and
    // columns jumped over are cleared.
    columns_[static_cast<std::size_t>(last_)] = w_;
    if (last_ < column) {
      columns_[static_cast<std::size_t>(last_)] = scaled(w_);
      for (std::int64_t i = last_ + 1; i < column; ++i) columns_[static_cast<std::size_t>(i)] = 0;
    }
    if (column <= 399) {
      const float mean = unitSum / static_cast<float>((before + 1) * unitSamples_);
      if (pending_) {
        // The value after an onset is credited to onsetColumn_, the column of the latest value
        // added the ordinary way. If that column has been left it is already scaled, so the value
        // is scaled on its own; if it is still open, the scaling follows later.
        columns_[static_cast<std::size_t>(onsetColumn_)] += column == onsetColumn_ ? mean : scaled(mean);
        pending_ = false;
      } else {
        columns_[static_cast<std::size_t>(column)] += mean;
        onsetColumn_ = column;
      }
    }
    // Read only after the additions above, because the next emission writes w_ back over this
    // column.
    w_ = columns_[static_cast<std::size_t>(column)];
    last_ = column;
    if (onset) pending_ = true;
    sinceEmission_ = 0;
    carried_ = 0;
  }

  // To be called once, after the last step: step scales a column only on leaving it, so the last
  // one is still unscaled.
  void finish() { columns_[static_cast<std::size_t>(last_)] = scaled(w_); }

  float carried() const noexcept { return carried_; }
  const std::vector<float>& columns() const noexcept { return columns_; }

 private:
  float scaled(float value) const noexcept {
    return static_cast<float>(static_cast<double>(value * 15000.0f) * unitScale_);
  }

  const std::int64_t units_;
  const std::int64_t unitSamples_;
  const float unitScale_;
  std::vector<float> columns_;  // 400 columns and a spare
  std::int64_t sinceEmission_ = 0;
  std::int64_t last_ = 0;
  float w_ = 0;
  std::int64_t onsetColumn_ = 0;
  bool pending_ = false;
  float carried_ = 0;
};

// A tiny-preview column per tinyStep units, from the slow peaks of one band.
class TinyColumns {
 public:
  explicit TinyColumns(std::int64_t tinyStep) : tinyStep_(tinyStep), values_(kTinyColumns + 1, 0.0) {}

  void step(const PeakRecords& records, const LevelTracker& tracker, std::int64_t unit) {
    // The end jumps to 100, past the last column, which makes the block below close the column
    // still open.
    const std::int64_t target =
        tracker.ended() ? 100 : (tinyStep_ == 0 ? 0 : std::min<std::int64_t>(99, unit / tinyStep_));
    if (column_ <= 100) values_[static_cast<std::size_t>(column_)] = running_;
    // Closing a column turns its sum into half the slow peak levels per second. With a step of 150
    // units, two seconds, a sum of 40000 gives 40000 * 75 / 300 = 10000.
    if (column_ < target) {
      // Kept as a double: with no whole step (tinyStep 0) this is an infinity or not a number.
      values_[static_cast<std::size_t>(column_)] =
          std::trunc(running_ * 75 / static_cast<double>(tinyStep_ * 2));
      for (std::int64_t i = column_ + 1; i <= std::min<std::int64_t>(target, 99); ++i) {
        values_[static_cast<std::size_t>(i)] = 0;
      }
      column_ = target;
    }
    // A risen count means that the slow level of record previousFound_ is settled. Peaks counted
    // in the first 50 units, two thirds of a second, are left out; after the end column_ is 100
    // and nothing is added.
    if (previousFound_ < tracker.found() && unit > 50 && column_ <= 99) {
      values_[static_cast<std::size_t>(column_)] += std::trunc(records.at(previousFound_).slowLevel);
    }
    if (column_ < 100) running_ = values_[static_cast<std::size_t>(column_)];
    previousFound_ = tracker.found();
  }

  double at(int column) const noexcept { return values_[static_cast<std::size_t>(column)]; }

 private:
  const std::int64_t tinyStep_;
  std::vector<double> values_;
  std::int64_t column_ = 0;
  double running_ = 0;
  std::int64_t previousFound_ = 0;
};

// The mono mix of PCM indices [shift, shift + length), silence outside [begin, end), as a float and
// as the double the band filters read. Two samples at a time in SSE2 lanes, each computed as the
// scalar loop computes it.
void monoOfBlock(const PcmAudio& pcm, std::int64_t shift, std::int64_t length, std::int64_t begin, std::int64_t end,
                 float* mono, double* widened) noexcept {
  // The clamps keep 0 <= first <= last <= length, so a block wholly outside the audio becomes
  // silence.
  const std::int64_t first = std::clamp(begin - shift, std::int64_t{0}, length);
  const std::int64_t last = std::clamp(end - shift, first, length);
  std::fill(mono, mono + first, 0.0f);
  std::fill(mono + last, mono + length, 0.0f);
  std::fill(widened, widened + first, 0.0);
  std::fill(widened + last, widened + length, 0.0);
  const std::int16_t* left = pcm.left.data();
  const std::int16_t* right = pcm.right.data();
  std::int64_t i = first;
  for (; i + 2 <= last; i += 2) {
    const std::int64_t n = shift + i;
    const __m128d sum = _mm_cvtepi32_pd(_mm_add_epi32(int16PairLanes(right + n), int16PairLanes(left + n)));
    // The sum fits in 17 bits and both factors are powers of two, so the float holds the result
    // exactly and widening it gives the filters the same value. Left 16384 with right 0 gives
    // 0.25.
    const __m128 value = _mm_cvtpd_ps(_mm_mul_pd(_mm_mul_pd(sum, _mm_set1_pd(0.5)), _mm_set1_pd(0.000030517578125)));
    _mm_storel_pi(reinterpret_cast<__m64*>(mono + i), value);
    _mm_storeu_pd(widened + i, _mm_cvtps_pd(value));
  }
  for (; i < last; ++i) {
    const auto n = static_cast<std::size_t>(shift + i);
    mono[i] = static_cast<float>((right[n] + left[n]) * 0.5 * 0.000030517578125);
    widened[i] = mono[i];
  }
}

// |x| * 32768 of each filtered sample narrowed to a float, four at a time.
void levelsOf(const double* filtered, std::int64_t length, float* levels) noexcept {
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 scale = _mm_set1_ps(32768.0f);
  std::int64_t i = 0;
  for (; i + 4 <= length; i += 4) {
    // A conversion leaves its two floats in the low half of the register; the move joins both
    // pairs in sample order.
    const __m128 narrowed = _mm_movelh_ps(_mm_cvtpd_ps(_mm_loadu_pd(filtered + i)), _mm_cvtpd_ps(_mm_loadu_pd(filtered + i + 2)));
    _mm_storeu_ps(levels + i, _mm_mul_ps(_mm_and_ps(narrowed, magnitude), scale));
  }
  for (; i < length; ++i) levels[i] = std::fabs(static_cast<float>(filtered[i])) * 32768.0f;
}

// Takes a level on the 16-bit scale and gives 0 to 30, with 30 for full scale. 3276.8 is -20 dB,
// which becomes 10.5 and is cut to 10. Zero, negative and not-a-number input fail the first test
// and give 0.
int decibelsOf(float x) noexcept {
  if (!(x > 0)) return 0;
  const float level = static_cast<float>(std::log10(static_cast<double>(x) * 0x1p-15) * 20);
  const float d = static_cast<float>(level + 30.5);
  if (d > 30) return 30;
  if (d > 0) return static_cast<int>(std::trunc(d));
  return 0;
}

constexpr double kHeightThresholds[24] = {
    50790.3984375, 39321.6015625, 30801.919921875, 25886.720703125, 23265.279296875, 21299.19921875,
    19333.119140625, 17367.0390625, 15892.48046875, 14909.4404296875, 13926.400390625, 12943.3603515625,
    11960.3203125, 10977.2802734375, 9994.240234375, 9011.2001953125, 8028.16015625, 7045.1201171875,
    6062.080078125, 5079.0400390625, 4096, 3112.9599609375, 2195.4560546875, 1507.3280029296875};

// Must fall from first to last, since tinyByte stops at the first threshold its value exceeds.
constexpr double kTinyThresholds[13] = {20674, 16421, 13044, 10361, 8229, 6537, 5192, 4124, 3275, 2601, 2066, 1641, 1303};

// Packs a whiteness of 0 to 5 into the top three bits and a height of 2 to 25 into the low five.
// Bass 16000, mid 8000, high 1000 and amplitude 10000 give c = 18, e = 6, f = 0, so whiteness 0.
// The bass factor is 0.616 and g about 6162, which reaches six thresholds: height 7, byte 7.
std::uint8_t previewByte(float bass, float mid, float high, float amplitude) noexcept {
  const int c = decibelsOf(static_cast<float>(bass * 0.5));
  const int e = decibelsOf(static_cast<float>(mid * 0.25));
  const int f = decibelsOf(high);
  int whiteness;
  if (c < 14) {
    whiteness = e - f < 4 ? 5 : 4;
  } else if (e < f) {
    whiteness = f >= c ? 3 : 2;
  } else {
    whiteness = e >= c ? 1 : 0;
  }
  const double g = std::min(1.0, bass * 0.75 * 0x1p-15 + 0.25) * amplitude;
  int n = 0;
  for (const double threshold : kHeightThresholds) n += g >= threshold ? 1 : 0;
  return static_cast<std::uint8_t>(whiteness * 32 + std::max(2, n + 1));
}

// Gives 15 down to 3 by the first threshold exceeded, 2 when bass exceeds none and 1 when both
// bands are zero. 10000 first exceeds 8229, the fifth, and gives 11. An infinite bass gives 15;
// one that is not a number fails every comparison and gives 2.
std::uint8_t tinyByte(double bass, double mid) noexcept {
  if (bass == 0 && mid == 0) return 1;
  for (int j = 0; j < 13; ++j) {
    if (bass > kTinyThresholds[j]) return static_cast<std::uint8_t>(15 - j);
  }
  return 2;
}

}  // namespace

PreviewSections previewSections(const PcmAudio& pcm, const AnalysisTimeline& timeline, std::int64_t previewUnits) {
  PreviewSections sections;
  sections.preview.assign(kPreviewColumns, 0);
  sections.tinyPreview.assign(kTinyColumns, 0);
  // With no units the scales below would divide by zero; both sections stay zero-filled.
  if (previewUnits < 1) return sections;

  const std::int32_t rate = pcm.sampleRate;
  const std::int64_t u = std::lround(rate / 75.0);
  const std::int64_t units = previewUnits;
  const std::int64_t covered = std::max<std::int64_t>(0, pcm.frames() + timeline.decodeOffsetSamples);
  // covered counts timeline positions up to the end of the PCM. A track shorter than its units is
  // run on with silence, so that the unit number still reaches units.
  const std::int64_t total = std::max(covered, units * u);
  const float unitScale = static_cast<float>(1 / static_cast<double>(static_cast<float>(units)));
  // A two-hundredth of the track in units, taken through the single-precision value of 0.005.
  const float pairWidth = static_cast<float>(static_cast<double>(static_cast<float>(units)) * 0.004999999888241291);
  // Whole units per tiny column, from the covered length and not from total. Up to 100 units,
  // about 1.3 seconds, this is 0, which TinyColumns handles apart.
  const auto tinyStep = static_cast<std::int64_t>(
      std::floor(std::floor(static_cast<double>(covered >= 2 ? covered - 1 : 0) / static_cast<double>(u)) / 100));

  BandTiming timing;
  // In samples: at 44100 Hz the hold is 75587.4 and the smallest gap 14112. The pickers and
  // trackers keep a reference to this object, so it must live as long as they do.
  timing.hold = 1.714 * rate;
  timing.minGap = 0.32 * rate;
  timing.decayPeriod = static_cast<std::int64_t>(std::trunc(kDecaySeconds * rate));
  timing.unitSamples = u;
  timing.total = total;

  // Peaks lie at least 24 units apart, so one record per unit is ample; the four extra leave room
  // for the closing record of a very short track.
  const std::int64_t recordCount = total / u + 4;
  PeakRecords bassRecords(recordCount, true);
  PeakRecords midRecords(recordCount, true);
  PeakRecords highRecords(recordCount, false);
  PeakPicker bassPicker(bassRecords, timing, 0.75f);
  PeakPicker midPicker(midRecords, timing, 0.75f);
  PeakPicker highPicker(highRecords, timing, 0.66f);
  LevelTracker bassTracker(bassRecords, timing);
  LevelTracker midTracker(midRecords, timing);

  const auto q = static_cast<double>(0.7071067690849304f);
  // The bands lie around 150 Hz, between 283 and 7900 Hz, and above 7900 Hz. The filters of a band
  // are applied twice, which steepens its slopes.
  FilterChain bass(FilterEvaluation::fused, {designBandPass(150, rate, 0.9), designBandPass(150, rate, 0.9)});
  FilterChain mid(FilterEvaluation::fused, {designHighPass(283, rate, q), designLowPass(7900, rate, q),
                                            designHighPass(283, rate, q), designLowPass(7900, rate, q)});
  FilterChain high(FilterEvaluation::fused, {designHighPass(7900, rate, q), designHighPass(7900, rate, q)});

  std::vector<float> bassColumns(kPreviewColumns, 0.0f);
  std::vector<float> midColumns(kPreviewColumns, 0.0f);
  std::vector<float> highColumns(kPreviewColumns, 0.0f);
  PairAccumulator bassPairs(bassColumns, pairWidth, unitScale);
  PairAccumulator midPairs(midColumns, pairWidth, unitScale);
  PairAccumulator highPairs(highColumns, pairWidth, unitScale);
  AmplitudeColumns amplitude(units, u, unitScale);
  TinyColumns tinyBass(tinyStep);
  TinyColumns tinyMid(tinyStep);

  const std::int64_t blockSamples = kUnitsPerBlock * u;
  const std::int64_t begin = std::max<std::int64_t>(0, timeline.audioBegin);
  const std::int64_t end = std::min(timeline.audioEnd, pcm.frames());
  FilterChain* const chains[3] = {&bass, &mid, &high};
  // The mono mix of a block (also widened for the filters), its three filtered bands and their levels.
  struct Block {
    std::vector<float> mono;
    std::vector<double> widened;
    std::vector<double> filtered[3];
    std::vector<float> levels[3];
  };
  // Two buffers, so that one block can be filled while the other is read. prepare writes only its
  // Block and the filter states, pick only the picking state; keep them apart, since they can run
  // at the same time.
  Block blocks[2];
  for (Block& block : blocks) {
    block.mono.resize(static_cast<std::size_t>(blockSamples));
    block.widened.resize(block.mono.size());
    for (int band = 0; band < 3; ++band) {
      block.filtered[band].resize(block.mono.size());
      block.levels[band].resize(block.mono.size());
    }
  }
  const auto prepare = [&](Block& block, std::int64_t blockStart) noexcept {
    const std::int64_t length = std::min(blockSamples, total - blockStart);
    double* const filteredPointers[3] = {block.filtered[0].data(), block.filtered[1].data(), block.filtered[2].data()};
    // Subtracting the decode offset turns the timeline position into a PCM index, the scale on
    // which begin and end are given.
    monoOfBlock(pcm, blockStart - timeline.decodeOffsetSamples, length, begin, end, block.mono.data(),
                block.widened.data());
    runChainsFrom(chains, block.widened.data(), filteredPointers, length);
    for (int band = 0; band < 3; ++band) levelsOf(block.filtered[band].data(), length, block.levels[band].data());
  };
  // The next block is filtered on a helper thread while this one's peaks are picked.
  bool bassEnded = false;
  std::int64_t unit = 0;
  const auto pick = [&](int slot, std::int64_t index) {
    const std::int64_t blockStart = index * blockSamples;
    const std::int64_t length = std::min(blockSamples, total - blockStart);
    const Block& block = blocks[slot];
    const auto& mono = block.mono;
    // blockSamples is a multiple of u, so only the track's very last unit can be short, as
    // lastSampleOfCall requires.
    for (std::int64_t unitStart = 0; unitStart < length; unitStart += u) {
      const std::int64_t count = std::min(u, length - unitStart);
      ++unit;
      const auto at = [&](int band) { return block.levels[band].data() + unitStart; };
      // The picking comes before the column steps of the same unit: amplitude needs this unit's
      // onset, and the pairs and tiny columns need the new counts.
      const StepFlags bassFlags = bassPicker.run(at(0), count);
      bassTracker.run(at(0), count);
      float sum = 0;
      // Loudness is taken from the unfiltered mono mix, on the 16-bit scale.
      for (std::int64_t i = 0; i < count; ++i) sum += std::fabs(mono[static_cast<std::size_t>(unitStart + i)] * 32768.0f);
      const float unitSum = amplitude.carried() + sum;
      midPicker.run(at(1), count);
      midTracker.run(at(1), count);
      highPicker.run(at(2), count);
      // The end flag is set in one call only, so it is latched here. The three pickers get equal
      // sample counts and end in the same unit, so the bass flag serves for all.
      bassEnded = bassEnded || bassFlags.end;
      amplitude.step(unit, unitSum, bassFlags.onset);
      bassPairs.step(bassRecords, bassPicker.found(), bassEnded, unit);
      midPairs.step(midRecords, midPicker.found(), bassEnded, unit);
      highPairs.step(highRecords, highPicker.found(), bassEnded, unit);
      tinyBass.step(bassRecords, bassTracker, unit);
      tinyMid.step(midRecords, midTracker, unit);
    }
  };
  // Rounds up: 100000 samples in blocks of 88200 make two blocks, the second with 11800 samples.
  runPipelined((total + blockSamples - 1) / blockSamples,
               [&](int slot, std::int64_t index) { prepare(blocks[slot], index * blockSamples); }, pick);
  amplitude.finish();

  const std::vector<float>& loudness = amplitude.columns();
  // The spare column 400 of loudness is left out.
  for (int i = 0; i < kPreviewColumns; ++i) {
    const auto index = static_cast<std::size_t>(i);
    sections.preview[index] = previewByte(bassColumns[index], midColumns[index], highColumns[index], loudness[index]);
  }
  for (int i = 0; i < kTinyColumns; ++i) sections.tinyPreview[static_cast<std::size_t>(i)] = tinyByte(tinyBass.at(i), tinyMid.at(i));
  return sections;
}

}  // namespace tessaro::exporter::rekordbox
