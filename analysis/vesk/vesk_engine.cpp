/*
 * Runs key, energy and waveform analysis side by side over one stream of samples and derives
 * tempo, beats, bar-wise key energy and cue points from them. Audio goes in through process;
 * finish then closes the extractors and runs beatAndCueStep, which needs the complete waveform
 * data. Nearly all getters call ensureFinished, so the first one read ends the analysis, and all
 * the audio has to be fed before it. keyResults uses the refined beats to cut the track into bars.
 * The two free functions at the end pack the cue scores and lay out those bars.
 */
#include "analysis/vesk/vesk_engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/vesk/energy/energy_extractor.h"
#include "analysis/vesk/key/key_feature_extractor.h"
#include "analysis/vesk/waveform/tempo_map.h"
#include "analysis/vesk/waveform/waveform_analyzer_fast.h"

namespace Vesk {
namespace {

constexpr std::size_t kKeys = 88;
constexpr std::size_t kKeyRows = 4;

}  // namespace

std::unique_ptr<Engine> Engine::create(int sampleRate, std::vector<double> beatTimes) {
  return std::unique_ptr<Engine>(new Engine(sampleRate, std::move(beatTimes)));
}

// beatTimes_ copies the member, as the parameter has been moved from by then. This relies on
// inputBeatTimes_ being declared before beatTimes_, because members are initialised in the order
// of their declaration.
Engine::Engine(int sampleRate, std::vector<double> beatTimes)
    : inputBeatTimes_(std::move(beatTimes)),
      beatTimes_(inputBeatTimes_),
      keyExtractor_(std::make_unique<KeyFeatureExtractor>(sampleRate, false)),
      energyExtractor_(std::make_unique<EnergyExtractor>(sampleRate)),
      waveformAnalyzer_(std::make_unique<flow::WaveformAnalyzerFast>(sampleRate)),
      sampleRate_(static_cast<double>(sampleRate)) {
  const std::size_t n = inputBeatTimes_.size();
  if (n >= 2) {
    double span = 0.0;
    for (std::size_t k = 1; k < n; ++k) span += inputBeatTimes_[k] - inputBeatTimes_[k - 1];
    // Tempo from the mean gap: beats at 1.0, 1.5, 2.0 and 2.5 span 1.5 s over 3 gaps, so 60 / 0.5
    // = 120. Beats that do not advance leave the tempo untouched.
    if (span > 0.0) inputTempo_ = std::max(0.0, 60.0 / (span / static_cast<double>(n - 1)));
  }
  tempo_ = inputTempo_;
  downbeatTime_ = beatTimes_.empty() ? 0.0 : beatTimes_.front();
}

Engine::~Engine() = default;

void Engine::process(const float* samples, int channels, int frames) {
  keyExtractor_->processFloat(samples, channels, frames);
  if (energyExtractor_) energyExtractor_->process(samples, channels, frames);
  waveformAnalyzer_->pushSamples(samples, channels, frames);
}

void Engine::finish() {
  // Explicit calls and getters both end up here; the flag makes the extractors finish once.
  if (finished_) return;
  finished_ = true;
  keyExtractor_->finish();
  if (energyExtractor_) energyExtractor_->finish();
  waveformAnalyzer_->finish();
  beatAndCueStep();
}

void Engine::ensureFinished() {
  if (!finished_) finish();
}

void Engine::beatAndCueStep() {
  if (!waveformAnalyzer_) return;
  const auto data = waveformAnalyzer_->waveformData();
  const double duration = data->durationSeconds();
  if (!beatsRefined_) {
    const flow::TempoMap map(inputBeatTimes_, inputTempo_, duration);
    flow::TempoMap refined;
    // The refined beats and tempo are taken over together and only on success; otherwise those
    // given at creation stay.
    if (map.refineWithWaveform(refined, *data)) {
      beatTimes_ = refined.beatTimes();
      tempo_ = refined.bpm();
    }
    downbeatTime_ = beatTimes_.empty() ? 0.0 : beatTimes_.front();
    beatsRefined_ = true;
  }
  flow::TempoMap grid(beatTimes_, tempo_, duration);
  // The downbeat is the grid's reference, so it has to be settled before the cue points are
  // searched.
  grid.setReference(downbeatTime_);
  cuePoints_ = findCuePoints(*data, grid);
  cuePointData_ = cuePointBytes(cuePoints_->values);
}

double Engine::tempo() {
  ensureFinished();
  return tempo_;
}

double Engine::downbeatTime() {
  ensureFinished();
  return downbeatTime_;
}

// Returns 4 x 88 values, one row for each bar position in a group of four bars. Key k of row r is
// at 88 * r + k.
std::vector<double> Engine::keyResults() {
  ensureFinished();
  std::vector<double> results(kKeyRows * kKeys, 0.0);
  const double duration = durationInSeconds();
  KeyFeatureResult range;
  // Without two beats there are no bars, so the result for the whole track is written into all
  // four rows.
  if (beatTimes_.size() < 2) {
    keyExtractor_->rangeResult(range, 0.0, duration, true);
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i % kKeys < range.keyValues.size()) results[i] = range.keyValues[i % kKeys];
    }
    return results;
  }
  for (const KeyBar& bar : keyBars(beatTimes_, duration)) {
    keyExtractor_->rangeResult(range, bar.start, bar.end, true);
    const std::size_t count = std::min(kKeys, range.keyValues.size());
    // Bars four apart share a row and add up: bars 1, 5 and 9 all go to row 1.
    for (std::size_t l = 0; l < count; ++l) results[kKeys * static_cast<std::size_t>(bar.row) + l] += range.keyValues[l];
  }
  return results;
}

int Engine::energySegmentCount() {
  ensureFinished();
  return energyExtractor_ ? energyExtractor_->segmentCount() : 0;
}

namespace {

// Guards the index for the segment getters. A detached extractor or an index out of range yields a
// default segment, and features are requested only by the getter that returns them.
EnergySegment segmentOf(const EnergyExtractor* extractor, int index, bool withFeatures) {
  EnergySegment segment;
  if (extractor != nullptr && index >= 0 && index < extractor->segmentCount()) extractor->segment(index, segment, withFeatures);
  return segment;
}

}  // namespace

double Engine::energySegmentStart(int index) {
  ensureFinished();
  return segmentOf(energyExtractor_.get(), index, false).start;
}

double Engine::energySegmentEnd(int index) {
  ensureFinished();
  return segmentOf(energyExtractor_.get(), index, false).end;
}

double Engine::energySegmentVolumeRmsDb(int index) {
  ensureFinished();
  return segmentOf(energyExtractor_.get(), index, false).volumeRmsDb;
}

std::vector<double> Engine::energySegmentFeatures(int index) {
  ensureFinished();
  return segmentOf(energyExtractor_.get(), index, true).features;
}

std::int32_t Engine::cuePointStartBeat() {
  ensureFinished();
  return cuePoints_ ? cuePoints_->startBeat : 0;
}

std::vector<std::uint8_t> Engine::cuePointData() {
  ensureFinished();
  return cuePointData_;
}

// Does not finish the analysis, so it can be read while audio is still being fed. 1323000 frames
// at 44100 give 30 s, and a rate of 0 gives 0.
double Engine::durationInSeconds() const {
  return sampleRate_ > 0.0 ? static_cast<double>(keyExtractor_->totalFrames()) / sampleRate_ : 0.0;
}

// Returns true for the call that removes the extractor and false afterwards. Segments it had
// gathered go with it, and the segment getters then report none.
bool Engine::detachEnergyExtractor() {
  if (!energyExtractor_) return false;
  energyExtractor_.reset();
  return true;
}

// Packs the scores as a count of leading zeros, a count of trailing zeros, then the values between
// as 32-bit floats. An empty list gives no bytes at all.
std::vector<std::uint8_t> cuePointBytes(const std::vector<double>& scores) {
  const std::size_t n = scores.size();
  std::vector<std::uint8_t> bytes;
  if (n == 0) return bytes;
  const auto nonZero = [](double v) { return !(v == 0.0); };  // NaN counts as a value
  const auto first = std::find_if(scores.begin(), scores.end(), nonZero);
  std::size_t lead = 0;
  std::size_t trail = 0;
  // With nothing but zeros both counts stay 0 and the zeros are stored: three of them take 2 + 12
  // bytes.
  if (first != scores.end()) {
    lead = static_cast<std::size_t>(first - scores.begin());
    const auto last = std::find_if(scores.rbegin(), scores.rend(), nonZero);
    trail = static_cast<std::size_t>(last - scores.rbegin());
  }
  // Each count has one byte. Zeros beyond 255 stay in the list as values, so a reader still
  // restores the full length.
  lead = std::min<std::size_t>(lead, 255);
  trail = std::min<std::size_t>(trail, 255);
  if (lead + trail > n) trail = n - lead;
  const std::size_t kept = n - lead - trail;
  bytes.reserve(2 + 4 * kept);
  bytes.push_back(static_cast<std::uint8_t>(lead));
  bytes.push_back(static_cast<std::uint8_t>(trail));
  for (std::size_t i = lead; i < lead + kept; ++i) {
    const auto value = static_cast<float>(scores[i]);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Shifting puts the lowest byte first whatever the byte order of the machine.
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(bits >> (8 * b)));
  }
  return bytes;
}

// Lists the bars of four beats that cover 0 to duration, counted from the first beat. positionOf
// turns a time into a fractional beat index and timeOf turns it back; both extend the first and
// last interval beyond the beats.
std::vector<KeyBar> keyBars(const std::vector<double>& b, double duration) {
  std::vector<KeyBar> bars;
  const std::size_t n = b.size();
  if (n < 2) return bars;
  const auto positionOf = [&](double t) {
    std::size_t i = 0;
    // Past the end the last interval is extended: with beats 0.5 s apart from 0.5 to 9.5, 10 s
    // gives 17 + (10 - 9) / 0.5 = 19.
    if (t > b[n - 1]) {
      i = n - 2;
    } else if (t >= b[0]) {
      while (i + 2 < n && t > b[i + 1]) ++i;
    }
    // Beats that coincide or run backwards give the bare index, which avoids dividing by zero.
    return b[i] < b[i + 1] ? static_cast<double>(i) + (t - b[i]) / (b[i + 1] - b[i]) : static_cast<double>(i);
  };
  const auto timeOf = [&](double q) {
    const double j = std::clamp(std::floor(q), 0.0, static_cast<double>(n - 2));
    const auto index = static_cast<std::size_t>(j);
    return b[index] + (q - j) * (b[index + 1] - b[index]);
  };
  // The small tolerance keeps rounding from adding a bar: position 16.0000000001 still ends at bar
  // 4.
  const double firstBar = std::floor(positionOf(0.0) * 0.25 + 1e-9);
  const double endBar = std::ceil(positionOf(duration) * 0.25 - 1e-9);
  // An infinite end would keep the loop below running forever.
  if (!std::isfinite(firstBar) || !std::isfinite(endBar)) return bars;
  for (double k = firstBar; k < endBar; k += 1.0) {
    // Floor keeps the row in 0 to 3 before the first beat as well: bar -1 gives -1 + 4 = 3, where
    // the % operator would give -1, and keyResults uses the row as an index.
    const auto row = static_cast<int>(k - 4.0 * std::floor(k / 4.0));
    bars.push_back({row, timeOf(4.0 * k), timeOf(4.0 * k + 4.0)});
  }
  return bars;
}

}  // namespace Vesk
