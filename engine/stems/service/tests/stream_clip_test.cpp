// Where streamed clips play at a mix beat.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/stems/service/controller/stream_clip.h"
#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StemServiceStreamClips, PositionsAtAMixBeat) {
  std::vector<BeatPosition> steady;
  for (int beat = 0; beat < 10; ++beat) steady.push_back({100.0 + beat, kNaN});
  const std::vector<StreamClip> clips{
      {"tso-stream://a", 3.5, 6.0, 3, {{10.0, 0.5}, {12.0, 0.5}, {kNaN, kNaN}}},
      {"tso-stream://b", 0.0, 10.0, 0, steady},
  };
  struct Case {
    double beat;
    std::vector<StreamPosition> positions;
  };
  const Case cases[] = {
      {3.0, {{"tso-stream://b", 103.0}}},
      {3.5, {{"tso-stream://a", 10.25}, {"tso-stream://b", 103.0}}},  // an advance that is no number adds nothing
      {4.25, {{"tso-stream://a", 12.125}, {"tso-stream://b", 104.0}}},
      {5.5, {{"tso-stream://b", 105.0}}},  // a beat without data
      {6.0, {{"tso-stream://b", 106.0}}},  // the first clip no longer plays
      {-0.5, {}},
      {10.0, {}},
      {kNaN, {}},
      {std::numeric_limits<double>::infinity(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(streamPositions(clips, c.beat), c.positions) << c.beat;
  EXPECT_TRUE(streamPositions({}, 1.0).empty());
}

TEST(StemServiceStreamClips, AreTheTimelinesClipsOnStreamedSources) {
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape audio;
  audio.beats = 32;
  records.addAudio("s", audio)["filePath"] = "tso-stream://beatport/7";
  records.addAudio("f", audio)["filePath"] = "/music/f.flac";
  records.addMixTrack("m0", "f");
  records.addTransition("t0", "m0", 8)["mixTrackAnchor"] = 1;
  records.addMixTrack("m1", "s");
  const timeline::runtime::SettledTimeline settled = timeline::runtime::settleMixTimeline(records.build(), std::nullopt);
  const auto clips = streamClips(settled.mixTimeline());
  ASSERT_NE(clips, nullptr);
  ASSERT_EQ(clips->size(), 1u);
  const StreamClip& clip = clips->front();
  EXPECT_EQ(clip.url, "tso-stream://beatport/7");
  EXPECT_EQ(clip.firstBeat, static_cast<std::int32_t>(std::floor(clip.startBeat)));
  EXPECT_GT(clip.endBeat, clip.startBeat + 20);
  ASSERT_EQ(clip.beats.size(), static_cast<std::size_t>(std::ceil(clip.endBeat) - clip.firstBeat));
  // Source and mix at 120 bpm: clip beat k plays from k x 0.5 s, half a second per beat.
  const double clipStart = settled.mixTimeline().clipsByKey().at("m1")->startBeat;
  const double beat = clipStart + 4.5;
  const std::vector<StreamPosition> positions = streamPositions(*clips, beat);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_NEAR(positions[0].position, 2.25, 1e-9);

  timeline::fixtures::ProjectRecords local;
  local.addAudio("f", audio)["filePath"] = "/music/f.flac";
  local.addMixTrack("m0", "f");
  EXPECT_EQ(streamClips(timeline::runtime::settleMixTimeline(local.build(), std::nullopt).mixTimeline()), nullptr);
}

// Every clip of the mix, a file's too: at 120 bpm over a source whose beats are half a second
// apart, the position is the beat's source second plus its fraction of the beat.
TEST(StemServiceStreamClips, SourceClipsAreEveryClipWithItsPositionAtEachBeat) {
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape audio;
  audio.beats = 32;
  records.addAudio("a0", audio)["filePath"] = "/music/a.flac";
  records.addMixTrack("m0", "a0");
  const timeline::runtime::SettledTimeline settled = timeline::runtime::settleMixTimeline(records.build(), std::nullopt);
  EXPECT_EQ(streamClips(settled.mixTimeline()), nullptr);
  const auto clips = sourceClips(settled.mixTimeline());
  ASSERT_NE(clips, nullptr);
  ASSERT_EQ(clips->size(), 1u);
  EXPECT_EQ(clips->front().url, "/music/a.flac");
  struct Case {
    double beat;
    std::vector<StreamPosition> positions;
  };
  const Case cases[] = {
      {0.0, {{"/music/a.flac", 0.0}}},  {0.5, {{"/music/a.flac", 0.25}}}, {4.0, {{"/music/a.flac", 2.0}}},
      {7.75, {{"/music/a.flac", 3.875}}}, {-0.5, {}}, {kNaN, {}}, {1e9, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(streamPositions(*clips, c.beat), c.positions) << c.beat;
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
