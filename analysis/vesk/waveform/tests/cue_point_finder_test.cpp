/*
 * Checks findCuePoints and its scoring helpers on synthetic waveforms whose music starts and grows
 * louder at known times. dataWith samples a function of track and time into frames, and music
 * supplies the usual signal of beat pulses and constant melody. Each map has its reference set to
 * 0 before the lookup, so unit 0 is the track's first beat. Results are indexed by record, which
 * is the unit plus 32.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "analysis/vesk/waveform/cue_point_finder.h"

namespace Vesk {
namespace {

using flow::TempoMap;
using flow::WaveformData;

std::vector<double> grid(double first, double period, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i * period);
  return out;
}

std::shared_ptr<WaveformData> dataWith(double seconds, const std::function<float(int, double)>& value) {
  auto data = WaveformData::create();
  // The fraction of a frame is cut off, and frame i stands for time i * 1024 / 44100. The tests
  // rely on create() giving data with this same rate and hop.
  const auto frames = static_cast<int>(seconds * 44100 / 1024);
  for (auto& track : data->tracks) track.growTo(frames);
  // Track 0 is grown like the others but gets no values from the function.
  for (int t = 1; t < 4; ++t) {
    for (int i = 0; i < frames; ++i) data->tracks[t].at(i) = {value(t, i * 1024.0 / 44100.0), true};
  }
  data->totalSamples = static_cast<std::uint64_t>(frames) * 1024;
  return data;
}

// Beats pulses on every 0.5 s beat, louder from `louder` on; melody from `from` on.
float music(int track, double t, double from, double louder) {
  if (t < from) return 0.0f;
  if (track == 2) return 40.0f;
  if (track != 1) return 0.0f;
  const double offset = std::fmod(t, 0.5);
  // The smaller of the distances to the previous and next beat makes the pulse symmetric: 60 ms
  // wide, so two or three frames see it.
  return std::min(offset, 0.5 - offset) < 0.03 ? (t >= louder ? 200.0f : 120.0f) : 0.0f;
}

TEST(CuePoints, QuietOpeningStartsWhereTheMusicDoes) {
  const auto data = dataWith(120, [](int track, double t) { return music(track, t, 8.0, 48.0); });
  // 240 beats of 0.5 s fill the 120 s, and at 120 BPM a unit is one beat.
  TempoMap map(grid(0.0, 0.5, 240), 120, 120);
  map.setReference(0.0);
  const auto result = findCuePoints(*data, map);
  // Records reach from unit -32 to 32 past the rounded end: 240 units -> 256, 256 + 64 records.
  ASSERT_EQ(result.values.size(), 320u);
  EXPECT_EQ(result.startBeat, 48);  // unit 16, 8 s
  for (std::size_t j = 0; j < result.values.size(); ++j) {
    // Records 64 to 239, units 32 to 207, are the ones that may hold a score here.
    if (j < 64 || j > 239) {
      EXPECT_EQ(result.values[j], 0.0) << j;
    }
  }
  const auto best = std::max_element(result.values.begin(), result.values.end()) - result.values.begin();
  EXPECT_NEAR(static_cast<double>(best), 128.0, 2.0);  // unit 96, where the beats grow louder
}

TEST(CuePoints, LoudOpeningSlidesBackToTheTrackStart) {
  // The louder time of 1000 s lies past the end, so the pulses keep one level throughout.
  const auto data = dataWith(60, [](int track, double t) { return music(track, t, 0.0, 1000.0); });
  TempoMap map(grid(0.0, 0.5, 120), 120, 60);
  map.setReference(0.0);
  const auto result = findCuePoints(*data, map);
  ASSERT_FALSE(result.values.empty());
  EXPECT_EQ(result.startBeat, 32);  // the record of the track's first beat
}

TEST(CuePoints, SlowGridsCountHalfBeats) {
  // 90 BPM: units of a third of a second; 60 s hold 180 units.
  const auto data = dataWith(60, [](int track, double t) { return music(track, t, 0.0, 1000.0); });
  TempoMap map(grid(0.0, 60.0 / 90, 90), 90, 60);
  map.setReference(0.0);
  ASSERT_TRUE(map.isSlowTempo());
  // The 180 units end at 192 after rounding, and 64 more records cover the margins.
  EXPECT_EQ(findCuePoints(*data, map).values.size(), 192u + 64u);
}

TEST(CuePoints, EmptyResults) {
  const auto data = dataWith(60, [](int track, double t) { return music(track, t, 0.0, 1000.0); });
  // The map used with this data is a valid one, so the empty result comes from the missing sample
  // rate.
  auto noRate = dataWith(1, [](int, double) { return 0.0f; });
  noRate->sampleRate = 0;
  TempoMap map(grid(0.0, 0.5, 120), 120, 60);
  map.setReference(0.0);
  EXPECT_TRUE(findCuePoints(*noRate, map).values.empty());
  // Shorter than about 16 units rounds to an end of 0.
  TempoMap tiny(grid(0.0, 0.5, 10), 120, 5);
  tiny.setReference(0.0);
  const auto shortResult = findCuePoints(*data, tiny);
  EXPECT_TRUE(shortResult.values.empty());
  EXPECT_EQ(shortResult.startBeat, 0);
  EXPECT_TRUE(findCuePoints(*data, TempoMap()).values.empty());
}

TEST(CuePoints, ShortTrackReadsPastTheListAsSilence) {
  // 20 s, 40 units: 96 records, the last 32 silent; the music starts at unit 30.
  const auto data = dataWith(20, [](int track, double t) { return music(track, t, 15.0, 1000.0); });
  TempoMap map(grid(0.0, 0.5, 40), 120, 20);
  map.setReference(0.0);
  const auto result = findCuePoints(*data, map);
  ASSERT_EQ(result.values.size(), 96u);
  EXPECT_EQ(result.startBeat, 62);  // unit 30, 15 s
  // The first test expects 64 leading and 80 trailing records at zero. That is more than the 96
  // here, so no record is left to score, though the start beat is still found.
  for (const double v : result.values) EXPECT_EQ(v, 0.0);
}

TEST(CuePoints, ScoresReadZerosOutsideTheRecords) {
  std::vector<BeatLevelRecord> records(10);
  for (std::size_t k = 5; k < records.size(); ++k) records[k] = {20.0, 10.0, 50.0, 30.0};
  // 64 default records on each side shift index j to j + 64. The indices cover a place before the
  // list, its empty part, the first and last filled records and a place past the end.
  std::vector<BeatLevelRecord> padded(64);
  padded.insert(padded.end(), records.begin(), records.end());
  padded.resize(padded.size() + 64);
  for (const std::int64_t j : {-70, 0, 5, 9, 40}) EXPECT_DOUBLE_EQ(cueScore(records, j), cueScore(padded, j + 64)) << j;
  // Record 5 is where the levels set in, which must score above the last record.
  EXPECT_GT(cueScore(records, 5), cueScore(records, 9));

  const auto data = dataWith(4, [](int track, double) { return track == 2 ? 10.0f : 0.0f; });
  // An interval of no length yields zero levels even though the melody track is filled.
  const auto none = beatLevels(*data, 0.0, 0.0);
  EXPECT_EQ(none.melody, 0.0);
  EXPECT_EQ(none.combined, 0.0);
  const auto some = beatLevels(*data, 1.0, 1.5);
  EXPECT_GT(some.melody, 0.0);
  EXPECT_EQ(some.beats, 0.0);
  EXPECT_DOUBLE_EQ(some.combined, some.melody);
  const double x[4] = {1, 2, 5, 7};
  // The mean of the two values from index 2 on, 6, less the mean of the two before, 1.5.
  EXPECT_DOUBLE_EQ(meanContrast(x, 2, 2), 4.5);
}

}  // namespace
}  // namespace Vesk
