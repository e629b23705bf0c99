/*
 * Converts between seconds and beat positions over a list of beat times, and refines that list
 * against the waveform. The constructor first thins or fills the list until its density fits the
 * given tempo, so building a new map from old times with another bpm is how the code changes the
 * grid's resolution. refineWithWaveform relies on this: it refits the tempo, extends the grid back
 * to the track's start, and cuts it at the beat found by findStartBeat. Lookups move cursor_ even
 * though they are const, so one map must not be read from two threads at once.
 */
#include "analysis/vesk/waveform/tempo_map.h"

#include <algorithm>
#include <cmath>

#include "analysis/vesk/waveform/tempo_refit.h"

namespace Vesk::flow {
namespace {

// Truncated into 0 .. 32767.
std::int16_t envelopeValue(double v) {
  // Written as a negation so that NaN also becomes 0.
  if (!(v > 0.0)) return 0;
  return static_cast<std::int16_t>(std::min(v, 32767.0));
}

}  // namespace

TempoMap::TempoMap(std::vector<double> beatTimes, double bpm, double duration)
    : beatTimes_(std::move(beatTimes)), bpm_(bpm), duration_(duration) {
  if (beatTimes_.empty()) return;
  referenceTime_ = beatTimes_.front();
  lastBeatTime_ = beatTimes_.back();
  lastIndex_ = static_cast<double>(beatTimes_.size() - 1);
  if (beatTimes_.size() < 2) return;
  const double span = beatTimes_.back() - beatTimes_.front();
  beatPeriod_ = span / static_cast<double>(beatTimes_.size() - 1);
  // A list without a positive span has no tempo of its own to compare with.
  if (!(bpm > 0.0) || !(span > 0.0)) return;
  const double measured = 60.0 * static_cast<double>(beatTimes_.size() - 1) / span;
  // The ratio of the two tempos, rounded to a power of two: beats 0.25 s apart measure 240, which
  // against a bpm of 120 gives 2. The loops below halve or double the list until the ratio is 1.
  double ratio = std::exp2(std::floor(std::log2(measured / bpm) + 0.5));
  while (ratio > 1.75) {
    std::vector<double> kept;
    kept.reserve(beatTimes_.size() / 2 + 1);
    for (std::size_t i = 0; i < beatTimes_.size(); i += 2) kept.push_back(beatTimes_[i]);
    beatTimes_ = std::move(kept);
    // lastBeatTime_ stays the original last beat even when thinning drops it, and lastIndex_ stays
    // its position: 8 beats keep indices 0, 2, 4 and 6, and the last beat sits at 7 / 2 = 3.5.
    lastIndex_ *= 0.5;
    beatPeriod_ *= 2.0;
    ratio *= 0.5;
  }
  while (ratio < 0.6) {
    std::vector<double> filled;
    filled.reserve(beatTimes_.size() * 2);
    for (std::size_t i = 0; i < beatTimes_.size(); ++i) {
      // Midpoints go between beats only, so 5 beats become 9 and the last index goes from 4 to 8.
      if (i > 0) filled.push_back(0.5 * (beatTimes_[i - 1] + beatTimes_[i]));
      filled.push_back(beatTimes_[i]);
    }
    beatTimes_ = std::move(filled);
    lastIndex_ *= 2.0;
    beatPeriod_ *= 0.5;
    ratio *= 2.0;
  }
}

// Mode 1 extrapolates outside the list with the average period, other modes with the first or last
// interval. Fewer than two beats, or a first interval without length, read as 0.
double TempoMap::beatAt(double x, int mode) const {
  const auto n = static_cast<std::int64_t>(beatTimes_.size());
  if (n < 2) return 0.0;
  const auto& b = beatTimes_;
  if (x < b[0]) {
    const double period = mode == 1 ? beatPeriod_ : b[1] - b[0];
    return period > 0.0 ? (x - b[0]) / period : 0.0;
  }
  if (mode == 1 && beatPeriod_ > 0.0 && x > lastBeatTime_) return (x - lastBeatTime_) / beatPeriod_ + lastIndex_;
  if (x > b[n - 1]) {
    const double last = b[n - 1] - b[n - 2];
    if (last > 0.0) return (x - b[n - 1]) / last + static_cast<double>(n - 1);
  }
  // The hint names an interval; past the last one it restarts there, after the time from the front.
  if (cursor_ > n - 2) cursor_ = n - 2;
  if (cursor_ < 0 || x < b[cursor_]) cursor_ = 0;
  for (std::int64_t i = cursor_; i <= n - 2; ++i) {
    if (x <= b[i + 1]) {
      const double width = b[i + 1] - b[i];
      cursor_ = i;
      return static_cast<double>(i) + (width > 0.0 ? (x - b[i]) / width : 0.0);
    }
  }
  return 0.0;
}

// The inverse of beatsFromReference when divisor equals its scale: with 2, beat counts half beats.
// Needs a divisor other than 0.
double TempoMap::timeAtBeat(double beat, double divisor, int mode) const {
  const auto n = static_cast<std::int64_t>(beatTimes_.size());
  if (n < 2) return 0.0;
  const auto& b = beatTimes_;
  const double a = beat / divisor + referenceBeat_;
  const double whole = std::trunc(a);
  if (whole < 0.0) return mode == 1 ? b[0] + beatPeriod_ * a : b[0] + (b[1] - b[0]) * a;
  if (mode == 1 && beatPeriod_ > 0.0 && a > lastIndex_) return lastBeatTime_ + (a - lastIndex_) * beatPeriod_;
  // Positions between -1 and 0 truncate to 0 and also come here, where the negative fraction
  // extends the first interval backwards: -0.5 gives half an interval before b[0].
  if (whole + 1.0 < static_cast<double>(n)) {
    const auto i = static_cast<std::int64_t>(whole);
    return b[i] + (b[i + 1] - b[i]) * (a - whole);
  }
  return b[n - 1] + (b[n - 1] - b[n - 2]) * (a - static_cast<double>(n - 1));
}

double TempoMap::beatsFromReference(double time, double scale, int mode) const {
  return (beatAt(time, mode) - referenceBeat_) * scale;
}

// The reference is stored as a position in the present list, so it does not carry over to a map
// built from other times; there it has to be set again.
void TempoMap::setReference(double time) {
  referenceTime_ = time;
  referenceBeat_ = beatAt(time, 0);
}

// out must be another object, since referenceTime_ is read after out is overwritten. The copy made
// first is what the early returns leave behind.
void TempoMap::extendToStart(TempoMap& out) const {
  out = *this;
  if (beatTimes_.size() < 5) return;
  const TempoMap regular(beatTimes_, isSlowTempo() ? 2.0 * bpm_ : bpm_, duration_);
  const double spacing = (regular.timeAtBeat(4, 1, 0) - regular.timeAtBeat(0, 1, 0)) / 4.0;
  if (!(spacing > 0.01)) return;
  const double first = regular.timeAtBeat(0, 1, 0);
  // The 0.04 admits a beat that falls slightly before 0: a first beat at 1.49 s with a spacing of
  // 0.5 s gives 3.02, so three beats are added, the earliest at -0.01 s.
  const double missing = std::floor(first / spacing + 0.04);
  if (!(missing > 0.0)) return;
  const auto count = static_cast<std::size_t>(missing);
  std::vector<double> times;
  times.reserve(count + regular.beatTimes().size());
  for (std::size_t i = count; i >= 1; --i) times.push_back(first - static_cast<double>(i) * spacing);
  times.insert(times.end(), regular.beatTimes().begin(), regular.beatTimes().end());
  out = TempoMap(std::move(times), bpm_, duration_);
  out.setReference(referenceTime_);
}

// On false out is left untouched, so the caller fills it beforehand. A start of -1 is allowed and
// adds one extrapolated beat in front.
bool TempoMap::alignToStartBeat(TempoMap& out, const WaveformData& data) const {
  const TempoMap folded(beatTimes_, foldTempo(bpm_, 79, 192), duration_);
  const double start = findStartBeat(folded, data);
  const auto& b = folded.beatTimes();
  const auto n = static_cast<std::int64_t>(b.size());
  if (start < -1.0 || start + 2.0 >= static_cast<double>(n)) return false;
  const auto count = static_cast<std::int64_t>(std::floor(static_cast<double>(n) - start));
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    const double p = static_cast<double>(i) + start;
    // The last beat has no interval after it, so its position is read as the end of the interval
    // before.
    const std::int64_t j = std::min(static_cast<std::int64_t>(std::floor(p)), n - 2);
    times.push_back(j <= -1 ? b[0] + (b[1] - b[0]) * p : b[j] + (b[j + 1] - b[j]) * (p - static_cast<double>(j)));
  }
  // Building with bpm_ undoes the folding, and thinning keeps index 0, so the start beat remains
  // the first beat. At 60 bpm the search runs on a grid of 120, and a start on a half beat
  // survives the way back.
  out = TempoMap(std::move(times), bpm_, folded.duration());
  return true;
}

bool TempoMap::refineWithWaveform(TempoMap& out, const WaveformData& data) const {
  TempoMap work = *this;
  refitTempo(*this, work, data);
  TempoMap extended;
  work.extendToStart(extended);
  work = extended;
  // A slow grid is searched at double density; the last construction, with the plain bpm, thins it
  // again.
  TempoMap grid(work.beatTimes(), work.isSlowTempo() ? 2.0 * work.bpm() : work.bpm(), work.duration());
  TempoMap aligned = grid;
  grid.alignToStartBeat(aligned, data);
  out = TempoMap(aligned.beatTimes(), work.bpm(), work.duration());
  return true;
}

double foldTempo(double bpm, double low, double high) {
  if (!(low > 0.0 && low < high)) return bpm;
  // A range narrower than an octave could miss every doubling of a tempo, so it is widened
  // downwards. With 79 to 192, 60 becomes 120 and 200 becomes 100; zero and negative tempos come
  // back unchanged.
  if (high < 2.0 * low) low = high / 2.0;
  if (bpm > high) bpm *= std::exp2(-std::ceil(std::log2(bpm / high)));
  if (bpm > 0.0 && bpm < low) bpm *= std::exp2(-std::floor(std::log2(bpm / low)));
  return bpm;
}

// Catmull-Rom interpolation that keeps the original samples and repeats the edge values beyond the
// ends. It can overshoot, halfway through 0, 100, 100, 0 it gives 112, which is why results pass
// through envelopeValue.
std::vector<std::int16_t> upsampleEnvelope(const std::vector<std::int16_t>& values, int factor) {
  if (factor < 2) return values;
  const std::size_t n = values.size();
  std::vector<std::int16_t> out(n * static_cast<std::size_t>(factor), 0);
  const auto v = [&](std::size_t i) { return static_cast<double>(values[i]); };
  for (std::size_t i = 0; i < n; ++i) {
    const double p0 = v(i > 0 ? i - 1 : 0);
    const double p1 = v(i);
    const double p2 = v(std::min(i + 1, n - 1));
    const double p3 = v(std::min(i + 2, n - 1));
    out[i * static_cast<std::size_t>(factor)] = values[i];
    for (int j = 1; j < factor; ++j) {
      const double t = static_cast<double>(j) / factor;
      const double t2 = t * t;
      const double t3 = t2 * t;
      const double value = -0.5 * (t - 2 * t2 + t3) * p0 - 0.5 * (5 * t2 - 2 - 3 * t3) * p1 -
                           0.5 * (-t - 4 * t2 + 3 * t3) * p2 - 0.5 * (t2 - t3) * p3;
      out[i * static_cast<std::size_t>(factor) + static_cast<std::size_t>(j)] =
          envelopeValue(value);
    }
  }
  return out;
}

double meanMelodyBetween(const TempoMap& map, const WaveformData& data, double fromBeat, double toBeat) {
  const double from = map.timeAtBeat(fromBeat, 1, 0);
  const double to = map.timeAtBeat(toBeat, 1, 0);
  if (!(data.hopSize > 0)) return 0.0;
  const double rate = data.sampleRate / data.hopSize;
  const auto& track = data.tracks[2];
  const double first = std::max(0.0, std::ceil(rate * from));
  const double end = std::min(static_cast<double>(track.size()), std::floor(rate * to));
  if (!(first < end)) return 0.0;
  double sum = 0.0;
  for (auto i = static_cast<std::int32_t>(first); i < static_cast<std::int32_t>(end); ++i) sum += track.at(i).value;
  // Divides by seconds, not frames, so the result scales with the frame rate: values of 0.2 at 150
  // frames per second give about 30. The check above ensures that to is later than from.
  return sum / (to - from);
}

namespace {

// The position counts quarter frames of the padded envelope; the value is the envelope's height
// times 256.
struct Candidate {
  double position = 0.0;
  double value = 0.0;
};


// Returns k when the first k beats are silent and the half beat after them is loud, else 0. The
// candidates argument is an upper limit for k: 4.25 allows at most 4, and the caller's 512 allows
// all eight.
double melodyRule(const TempoMap& map, const WaveformData& data, double candidates) {
  double halves[32];
  for (int j = 0; j < 32; ++j) halves[j] = meanMelodyBetween(map, data, j / 2.0, (j + 1) / 2.0);
  for (int k = 8; k >= 1; --k) {
    if (candidates < k) continue;
    double loudest = 0.0;
    for (int j = 0; j < 2 * k; ++j) loudest = std::max(loudest, halves[j]);
    if (loudest < 0.1 && halves[2 * k] > 50.0) return k;
  }
  return 0.0;
}

}  // namespace

double findStartBeat(const TempoMap& map, const WaveformData& data) {
  if (data.hopSize <= 0 || map.beatTimes().size() < 2) return 0.0;
  const double framesPerSecond = data.sampleRate / data.hopSize;
  const auto& beats = data.tracks[1];
  const std::int32_t frames = std::min(static_cast<std::int32_t>(data.sampleRate * 20.0 / data.hopSize), beats.size());
  std::vector<std::int16_t> envelope(static_cast<std::size_t>(std::max(frames, 0)), 0);
  // The 64 empty entries in front give a hit at the very start a rising edge, without which the
  // peak search could not see it.
  for (std::int32_t i = 0; i + 64 < frames; ++i) {
    const auto& frame = beats.at(i);
    envelope[static_cast<std::size_t>(64 + i)] = envelopeValue(256.0 * (frame.set ? frame.value : 0.0f));
  }
  auto up = upsampleEnvelope(envelope, 4);

  // Peak hold with a decay that lasts longer after louder peaks.
  double level = 0.0;
  double age = 0.0;
  for (auto& x : up) {
    // A level of 10 gives 0.75 * 50 = 37.5, so the hold fades to nothing after about 26 quarter
    // frames; from a level of about 23 on the time stays at about 47.
    const double y = age / (0.75 * std::min(90.0, 3.0 * level + 20.0)) + 0.3;
    double gain = std::clamp(1.17 * std::sqrt(std::max(0.0, 1.0 - y * y)), 0.0, 1.0);
    if (x / 256.0 > gain * level) {
      level = x / 256.0;
      gain = 1.0;
      age = 0.0;
    }
    x = envelopeValue((gain * level + 0.1) * 256.0);
    age += 1.0;
  }

  std::vector<Candidate> candidates;
  for (std::size_t i = 1; i + 1 < up.size(); ++i) {
    if (up[i - 1] < up[i] && up[i] >= up[i + 1] && up[i] >= 3276.8) candidates.push_back({static_cast<double>(i + 6), static_cast<double>(up[i])});
  }
  const double subdivision = map.bpm() >= 158.0 ? 2.0 : 4.0;
  const auto timeOf = [&](double position) { return (position / 4.0 - 64.0) / framesPerSecond; };
  // Snaps each peak to the nearest half or quarter beat and discards those more than 0.08 beats
  // away: 2.30 moves to 2.25, while 2.37 is dropped.
  for (auto& candidate : candidates) {
    const double beat = map.beatsFromReference(timeOf(candidate.position), 1, 0);
    const double snapped = std::floor(subdivision * beat + 0.5);
    if (std::fabs(snapped / subdivision - beat) > 0.08) candidate.value = 0.0;
    candidate.position = (map.timeAtBeat(snapped / subdivision, 1, 0) * framesPerSecond + 64.0) * 4.0;
  }
  std::erase_if(candidates, [](const Candidate& c) { return !(c.value > 0.0); });

  const double firstTime = candidates.empty() ? 0.0 : timeOf(candidates.front().position);
  const double firstBeat = map.beatsFromReference(firstTime, 1, 0);
  // The start has to be a whole beat, so a first hit at 4.25 goes to the melody rule instead.
  // Otherwise the loops below go back by 16 and then 8 beats while melody already plays there,
  // which keeps the place within a group of 8: 37 can become 21 and then 13.
  double result = std::floor(firstBeat + 0.5);
  if (std::fabs(result - firstBeat) > 0.08 || firstTime > 18.0 || candidates.empty()) {
    return melodyRule(map, data, candidates.empty() ? 512.0 : firstBeat);
  }
  while (result >= 16 && meanMelodyBetween(map, data, result - 15, result - 1) >= 10) result -= 16;
  while (result >= 8 && meanMelodyBetween(map, data, result - 7, result - 1) >= 20) result -= 8;
  return result;
}

}  // namespace Vesk::flow
