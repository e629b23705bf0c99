/*
 * Checks how the tracker picks what each video frame shows: the settings record and track that
 * govern a beat, the transition between records, the fade at either end, and the key that tells
 * whether a frame may repeat the one before. Lookups such as locate and repeatKey work from a beat
 * alone, but sceneFor remembers the frames it was given and counts them for each whole beat, so
 * frames must come in order and unrelated sequences need a tracker of their own. A tracker reads
 * the description it was built from while it runs, so that description has to outlive it.
 */
#include "engine/video/export/scene/scene_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace video = tessaro::audio_engine::video;

namespace {

video::SettingsRecord record(const std::string& key, const std::string& link = "",
                             const std::string& background = "color") {
  video::SettingsRecord settings;
  settings.key = key;
  settings.linkMixRecordKey = link;
  settings.background = background;
  return settings;
}

// Both start beats get the same value; a test that needs them apart changes one afterwards.
video::TrackEntry track(const std::string& key, double startBeat) {
  video::TrackEntry entry;
  entry.mixRecordKey = key;
  entry.startBeat = startBeat;
  entry.startBeatIxInMix = startBeat;
  return entry;
}

// The beat follows from the time at a steady tempo: frame 60 at 30 fps and 2 beats a second is at
// 2 s and beat 4.
video::PlannedFrame frameAt(std::int64_t index, int fps, double beatsPerSecond) {
  video::PlannedFrame frame;
  frame.index = index;
  frame.seconds = static_cast<double>(index) / fps;
  frame.beat = frame.seconds * beatsPerSecond;
  return frame;
}

// The index keeps its default, so this suits checks that depend on the beat and the time alone.
video::PlannedFrame atBeat(double beat, double seconds = 0) {
  video::PlannedFrame frame;
  frame.beat = beat;
  frame.seconds = seconds;
  return frame;
}

// Turns a missing record into the word "none", which no record in these tests has as its key.
std::string keyAt(const video::SceneTracker& tracker, double beat) {
  const video::SettingsRecord* settings = tracker.settingsAtBeat(beat);
  return settings != nullptr ? settings->key : "none";
}

TEST(SceneTracker, TheTimelineEntryThatGovernsABeat) {
  video::ExportSpec spec;
  spec.settings = {record("a"), record("b"), record("c"), record("neg")};
  // Holds the odd cases together: a start below 0, two entries on one beat, and an entry whose key
  // names no record.
  spec.timeline = {{-4, "neg"}, {4, "a"}, {8, "b"}, {8, "c"}, {12, "missing"}};
  video::SceneTracker tracker(spec);
  EXPECT_EQ(keyAt(tracker, 0), "none");  // a negative start is never chosen
  EXPECT_EQ(keyAt(tracker, 4), "a");
  EXPECT_EQ(keyAt(tracker, 7.99), "a");
  EXPECT_EQ(keyAt(tracker, 8), "c");  // the later of equal starts
  // The entry at 12 governs although its record does not exist; the tracker does not fall back to
  // "c".
  EXPECT_EQ(keyAt(tracker, 12.5), "none");
  EXPECT_EQ(keyAt(tracker, std::nan("")), "none");
  // Set after the tracker was built and still seen by it, since the tracker reads this same
  // description.
  spec.canvasMode = true;
  // The earliest entry that counts is "a" at 4; "neg" at -4 starts sooner but stays left out in
  // this mode too.
  EXPECT_EQ(keyAt(tracker, 1), "a");  // before every entry: the earliest one
}

TEST(SceneTracker, LocateFindsTheBeatsTrackAndTheRecordsOwnTrack) {
  video::ExportSpec spec;
  spec.settings = {record("a", "t2"), record("b", "nobody"), record("own", "t3")};
  spec.tracks = {track("t1", 0), track("t2", 16), track("t3", 32)};
  spec.timeline = {{0, "a"}, {20, "b"}};
  // Pulls the two starts of t3 apart: it becomes the beat's track at 32, but its own record
  // applies from 40.
  spec.tracks[2].startBeatIxInMix = 40;
  spec.timeline.push_back({30, "missing"});
  video::SceneTracker tracker(spec);
  video::LocatedScene located = tracker.locate(3.5);
  EXPECT_EQ(located.settings->key, "a");
  // beatTrack is the track playing at the beat, while track is the one the record links to; they
  // differ here because "a" belongs to t2.
  EXPECT_EQ(located.beatTrack->mixRecordKey, "t1");
  EXPECT_EQ(located.track->mixRecordKey, "t2");  // the record's own track
  located = tracker.locate(21);
  EXPECT_EQ(located.settings->key, "b");
  // Beat 21 lies between the starts of t2 at 16 and t3 at 32.
  EXPECT_EQ(located.track->mixRecordKey, "t2");  // a link to no track keeps the beat's track
  // No entry governs beat 35 ("missing" names no record); the track's own record only from its index.
  EXPECT_EQ(tracker.locate(35).settings, nullptr);
  EXPECT_EQ(tracker.locate(41).settings->key, "own");
  // Just "b" counts, as its link "nobody" matches no track.
  EXPECT_EQ(tracker.countUnlinkedSettings(), 1);
  EXPECT_EQ(tracker.settingsOfTrack(spec.tracks[0])->key, "a");  // no link: the first record

  video::ExportSpec noTracks = spec;
  noTracks.tracks.clear();
  // Without tracks there is no scene, even though an entry and its record exist for beat 3.
  EXPECT_EQ(video::SceneTracker(noTracks).locate(3).settings, nullptr);
}

TEST(SceneTracker, ATransitionRunsForItsLengthInBeatsOfThePreviousBeat) {
  video::ExportSpec spec;
  spec.encoder.fps = 30;
  spec.settings = {record("a"), record("b")};
  spec.settings[1].transitionStyle = "fade";
  spec.settings[1].transitionLength = 2;
  // Set on the incoming record alone, so that outgoingParticles, expected false below, cannot be
  // taken from the wrong side.
  spec.settings[1].showParticles = true;
  spec.tracks = {track("t1", 0)};
  spec.timeline = {{0, "a"}, {4, "b"}};
  video::SceneTracker tracker(spec);
  // Two beats a second: 15 frames a beat, so a beat lasts 500 ms and the transition 1000 ms.
  std::vector<std::optional<video::FrameScene>> scenes;
  // Every frame is passed in order, because the length of the transition comes from the frames
  // counted in beat 3, which are 45 to 59.
  for (int index = 0; index < 100; ++index) scenes.push_back(tracker.sceneFor(frameAt(index, 30, 2)));
  ASSERT_TRUE(scenes[0].has_value());
  EXPECT_TRUE(scenes[0]->current.first);
  EXPECT_FALSE(scenes[1]->current.first);
  EXPECT_FALSE(scenes[59]->outgoingSide.has_value());
  const video::FrameScene& start = *scenes[60];  // beat 4
  ASSERT_TRUE(start.outgoingSide.has_value());
  EXPECT_EQ(start.outgoingSide->settings->key, "a");
  EXPECT_TRUE(start.outgoingSide->outgoing);
  EXPECT_EQ(start.current.settings->key, "b");
  EXPECT_EQ(start.transitionStyle, "fade");
  // The first frame of a transition already counts as one step of the 30, so progress never shows
  // as 0 while the outgoing side is drawn.
  EXPECT_NEAR(start.transitionProgress, 1.0 / 30, 1e-9);
  EXPECT_DOUBLE_EQ(start.totalMs, 1000);
  // The time left is given before and after this frame, so a consumer can see what the frame
  // itself used up: 33.3 ms.
  EXPECT_DOUBLE_EQ(start.remainingBeforeMs, 1000);
  EXPECT_NEAR(start.remainingMs, 1000 - 1000.0 / 30, 1e-9);
  EXPECT_EQ(start.transitionIndex, 1);
  EXPECT_TRUE(start.animated);
  EXPECT_FALSE(start.outgoingParticles);
  // Frames 60 to 89 are the 30 frames of the transition; frame 90 is back to a single record.
  EXPECT_TRUE(scenes[89]->outgoingSide.has_value());
  EXPECT_FALSE(scenes[90]->outgoingSide.has_value());  // 1000 ms later
  EXPECT_EQ(scenes[90]->transitionStyle, "");
  EXPECT_EQ(scenes[90]->transitionProgress, 0);
}

// A transition lasts ceil(F x its length) frames, F the frames of the whole beat before it, however
// the beat's milliseconds fall in binary (15 frames of 33.3 ms at 30 fps and 120 bpm); the frames
// are counted here in whole numbers, a frame's beat being index x tempo / (60 x fps).
TEST(SceneTracker, ATransitionLastsItsWholeFramesAtEveryRateTempoAndLength) {
  const double lengths[] = {0.5, 1, 2, 4, 8};
  // Tempo comes in tenths of a bpm so that 123.7 bpm is the whole number 1237 and the expected
  // counts need no rounding.
  const auto plan = [&](std::int64_t fps, std::int64_t tenthsOfBpm) {
    SCOPED_TRACE(testing::Message() << fps << " fps, " << tenthsOfBpm / 10.0 << " bpm");
    video::ExportSpec spec;
    spec.encoder.fps = static_cast<std::int32_t>(fps);
    spec.tracks = {track("t1", 0)};
    // Each length twice, each change a few beats after the transition before it has ended.
    std::int64_t beat = 3;
    std::vector<std::int64_t> starts;
    for (int change = 0; change < 10; ++change) {
      video::SettingsRecord next = record("r" + std::to_string(change));
      next.transitionStyle = "crossfade";
      next.transitionLength = lengths[change % 5];
      spec.settings.push_back(next);
      spec.timeline.push_back({static_cast<double>(beat), next.key});
      starts.push_back(beat);
      // The gap is the length rounded up plus two beats, so the changes fall on beats 3, 6, 9, 13,
      // 19, 29 and so on, and no transition runs into the next.
      beat += static_cast<std::int64_t>(std::ceil(next.transitionLength)) + 2;
    }
    // Sixty seconds times ten for the tenths. At 30 fps and 1200 tenths, frame 15 gives 15 x 1200
    // / 18000 = beat 1.
    const std::int64_t perBeatDenominator = 600 * fps;
    // Integer division drops the fraction, which gives the whole beat without any binary rounding.
    const auto wholeBeatOf = [&](std::int64_t index) { return index * tenthsOfBpm / perBeatDenominator; };
    video::SceneTracker tracker(spec);
    std::vector<std::int64_t> shown(starts.size() + 1, 0);
    std::vector<std::int64_t> beatFrames(static_cast<std::size_t>(beat) + 1, 0);
    for (std::int64_t index = 0; wholeBeatOf(index) < beat; ++index) {
      // Counts the frames of each whole beat apart from the tracker, as the reference for the
      // lengths expected below.
      ++beatFrames[static_cast<std::size_t>(wholeBeatOf(index))];
      video::PlannedFrame frame;
      frame.index = index;
      frame.beat = static_cast<double>(index * tenthsOfBpm) / static_cast<double>(perBeatDenominator);
      const auto scene = tracker.sceneFor(frame);
      ASSERT_TRUE(scene.has_value());
      // Frames without an outgoing side lie outside a transition and are not counted.
      if (!scene->outgoingSide) continue;
      // transitionIndex is the position of the new entry in the timeline, so it also indexes
      // starts.
      ++shown[static_cast<std::size_t>(scene->transitionIndex)];
      const double progress = scene->transitionProgress;
      ASSERT_TRUE(progress > 0 && progress <= 1) << "frame " << index << ": " << progress;
      // Time runs out on exactly the frame where progress reaches 1. A rounding remainder would
      // otherwise add a frame or end the transition short of 1.
      EXPECT_EQ(scene->remainingMs == 0, progress == 1) << "frame " << index;
    }
    // Starts at the second change, since the first record has no earlier one in the timeline to
    // change from.
    for (std::size_t change = 1; change < starts.size(); ++change) {
      const std::int64_t before = beatFrames[static_cast<std::size_t>(starts[change] - 1)];
      // For a beat of 11 frames and a length of 0.5 this is ceil(5.5) = 6 frames.
      const auto expected = static_cast<std::int64_t>(std::ceil(static_cast<double>(before) * lengths[change % 5]));
      EXPECT_EQ(shown[change], expected) << "the change on beat " << starts[change] << " of "
                                         << lengths[change % 5] << " beats after a beat of " << before << " frames";
    }
  };
  for (const std::int64_t fps : {24, 25, 30, 50, 60}) {
    // At many of these pairs a beat is no whole number of frames: 25 fps at 128 bpm gives 11.72,
    // so beats of 11 and 12 frames mix.
    for (const std::int64_t tenthsOfBpm : {900, 1200, 1237, 1280, 1740}) plan(fps, tenthsOfBpm);
  }
}

TEST(SceneTracker, TheFirstFrameAndLongJumpsStartNoTransition) {
  video::ExportSpec spec;
  spec.settings = {record("a"), record("b")};
  spec.settings[0].transitionStyle = spec.settings[1].transitionStyle = "fade";
  spec.settings[0].transitionLength = spec.settings[1].transitionLength = 1;
  spec.tracks = {track("t1", 0)};
  spec.timeline = {{0, "a"}, {10, "b"}};
  video::SceneTracker tracker(spec);
  // The first frame has no picture before it to change from, although its record asks for a fade.
  EXPECT_FALSE(tracker.sceneFor(atBeat(0))->outgoingSide.has_value());
  EXPECT_FALSE(tracker.sceneFor(atBeat(10))->outgoingSide.has_value());  // 10 whole beats apart

  // A new tracker, because the first has already seen beat 10 and would take the next frame as a
  // step back.
  video::SceneTracker near(spec);
  near.sceneFor(atBeat(9.5));
  const auto scene = near.sceneFor(atBeat(10));
  ASSERT_TRUE(scene->outgoingSide.has_value());
  // One frame counted in the previous whole beat at 30 fps: a beat of 33.3 ms.
  EXPECT_NEAR(scene->totalMs, 1000.0 / 30, 1e-9);
  // A change inside the first whole beat, whose beat before had no frame: the beat counts as 500 ms.
  video::ExportSpec inside = spec;
  inside.timeline = {{0, "a"}, {9.5, "b"}};
  video::SceneTracker none(inside);
  // Beat 9 and beat 9.6 share whole beat 9, and the beat that would be measured is 8, which this
  // tracker never saw.
  none.sceneFor(atBeat(9));
  const auto changed = none.sceneFor(atBeat(9.6));
  ASSERT_TRUE(changed->outgoingSide.has_value());
  EXPECT_DOUBLE_EQ(changed->totalMs, 500);
}

TEST(SceneTracker, TheFadeAndTheRepeatKey) {
  // The arguments are the time, the duration, the fade in and the fade out, in seconds. The result
  // is 1 for fully faded and 0 for the plain picture.
  EXPECT_EQ(video::SceneTracker::fadeAmount(0, 60, 2, 4), 1);
  EXPECT_EQ(video::SceneTracker::fadeAmount(1, 60, 2, 4), 0.5);
  EXPECT_EQ(video::SceneTracker::fadeAmount(2, 60, 2, 4), 0);
  EXPECT_EQ(video::SceneTracker::fadeAmount(56, 60, 2, 4), 0);
  // The fade out starts at 60 - 4 = 56, so 58 is halfway.
  EXPECT_EQ(video::SceneTracker::fadeAmount(58, 60, 2, 4), 0.5);
  // Past the end the amount stays at 1 instead of growing beyond it.
  EXPECT_EQ(video::SceneTracker::fadeAmount(61, 60, 2, 4), 1);
  EXPECT_EQ(video::SceneTracker::fadeAmount(-1, 60, 2, 4), 0);
  // Without a known duration the fade in still runs; only the fade out waits for the end.
  EXPECT_EQ(video::SceneTracker::fadeAmount(1, 0, 2, 4), 0.5);
  EXPECT_EQ(video::SceneTracker::fadeAmount(3, 0, 2, 4), 0);
  // A time or fade length that is not finite gives no fade, so it cannot spread into the picture.
  EXPECT_EQ(video::SceneTracker::fadeAmount(std::numeric_limits<double>::infinity(), 60, 2, 4), 0);
  EXPECT_EQ(video::SceneTracker::fadeAmount(1, 60, std::nan(""), 4), 0);

  video::ExportSpec spec;
  spec.vfr = true;
  spec.durationSeconds = 60;
  spec.fadeInSeconds = 2;
  spec.fadeOutSeconds = 4;
  spec.globalText = "live";
  spec.settings = {record("a", "t1")};
  spec.tracks = {track("t1", 0)};
  spec.timeline = {{0, "a"}};
  video::SceneTracker tracker(spec);
  const struct {
    double seconds;
    const char* key;
  } keys[] = {{0, "a|t1|live|255"}, {1, "a|t1|live|128"}, {10, "a|t1|live|0"}, {58, "a|t1|live|128"}};
  for (const auto& c : keys) EXPECT_EQ(tracker.repeatKey(atBeat(c.seconds * 2, c.seconds)), c.key) << c.seconds;
  EXPECT_FALSE(tracker.sceneFor(atBeat(2, 1))->mayRepeat);  // fading
  const auto still = tracker.sceneFor(atBeat(20, 10));
  EXPECT_TRUE(still->mayRepeat);
  EXPECT_EQ(still->repeatKey, "a|t1|live|0");

  video::ExportSpec noRecords;
  noRecords.tracks = {track("t1", 0)};
  // A missing record still gives a usable key, with "none" in its place and the empty global text
  // between the bars.
  EXPECT_EQ(video::SceneTracker(noRecords).repeatKey(atBeat(0)), "none|t1||0");
}

// Without a duration in the description, the fade out ends where the audio ends once that is known.
TEST(SceneTracker, TheAudioLengthEndsTheFadeOutWhenNoDurationIsGiven) {
  video::ExportSpec spec;
  spec.fadeInSeconds = 1;
  spec.fadeOutSeconds = 2;
  spec.settings = {record("a", "t1")};
  spec.tracks = {track("t1", 0)};
  spec.timeline = {{0, "a"}};
  video::SceneTracker tracker(spec);
  EXPECT_TRUE(tracker.needsAudioLength());
  EXPECT_DOUBLE_EQ(tracker.sceneFor(atBeat(1, 0.5))->fade, 0.5);
  // The length is not known yet, so no fade out can be placed.
  EXPECT_DOUBLE_EQ(tracker.sceneFor(atBeat(18, 9))->fade, 0);
  tracker.setAudioLength(10);
  EXPECT_FALSE(tracker.needsAudioLength());
  // With 10 s of audio the fade out covers 8 to 10, and 9 is its middle. The same frame gave 0
  // before the length was set.
  EXPECT_DOUBLE_EQ(tracker.sceneFor(atBeat(18, 9))->fade, 0.5);
  EXPECT_DOUBLE_EQ(tracker.sceneFor(atBeat(20, 10))->fade, 1);

  // A duration in the description wins over the audio's length.
  spec.durationSeconds = 20;
  video::SceneTracker described(spec);
  EXPECT_FALSE(described.needsAudioLength());
  described.setAudioLength(10);
  // The fade out now covers 18 to 20, so at 9 s nothing fades, whatever length the audio reports.
  EXPECT_DOUBLE_EQ(described.sceneFor(atBeat(18, 9))->fade, 0);
}

// A fade out that waits for the end of the audio waits at most a bounded stretch: a longer one is
// drawn over that stretch. With a duration nothing waits and the fade keeps its whole length.
TEST(SceneTracker, AFadeOutToTheAudiosEndLastsAtMostTheStretchThatWaits) {
  video::ExportSpec spec;
  spec.fadeOutSeconds = 3600;
  spec.settings = {record("a", "t1")};
  spec.tracks = {track("t1", 0)};
  spec.timeline = {{0, "a"}};
  const double longest = video::SceneTracker::kLongestFadeOutToTheAudiosEnd;
  video::SceneTracker tracker(spec);
  // How many seconds of audio beyond a frame must be known before it can be drawn. The hour that
  // was asked for is cut to the limit.
  EXPECT_EQ(tracker.audioNeededAfterAFrame(), longest);
  tracker.setAudioLength(1000);
  EXPECT_EQ(tracker.audioNeededAfterAFrame(), 0);
  // One second before the shortened fade begins. A fade of the full 3600 s would already be under
  // way here.
  EXPECT_DOUBLE_EQ(tracker.sceneFor(atBeat(1, 1000 - longest - 1))->fade, 0);
  EXPECT_DOUBLE_EQ(tracker.sceneFor(atBeat(2, 1000 - longest / 2))->fade, 0.5);

  spec.fadeOutSeconds = 2;
  // A fade shorter than the limit waits for just its own length.
  EXPECT_EQ(video::SceneTracker(spec).audioNeededAfterAFrame(), 2);

  spec.fadeOutSeconds = 3600;
  spec.durationSeconds = 7200;
  video::SceneTracker described(spec);
  EXPECT_EQ(described.audioNeededAfterAFrame(), 0);
  // With the duration known the fade keeps its hour, from 3600 to 7200, and 5400 is the middle.
  EXPECT_DOUBLE_EQ(described.sceneFor(atBeat(1, 5400))->fade, 0.5);
}

// An element item that starts changes the picture, so the frames before it cannot stand in for it.
TEST(SceneTracker, TheRepeatKeyChangesWhenAnElementItemStartsOrEnds) {
  video::ExportSpec spec;
  spec.vfr = true;
  spec.settings = {record("a", "t1")};
  spec.tracks = {track("t1", 0)};
  spec.timeline = {{0, "a"}};
  video::OverlayElements elements;
  video::ElementItem item;
  item.startBeat = 4;
  item.durationBeats = 2;
  elements.items = {item};
  spec.elements = elements;
  const video::SceneTracker tracker(spec);
  const std::string before = tracker.repeatKey(atBeat(3.9, 1.95));
  EXPECT_EQ(before, tracker.repeatKey(atBeat(3, 1.5)));
  // The start beat belongs to the item and the end beat, 4 + 2 = 6, does not, so the key at 6 is
  // again the one from before.
  EXPECT_NE(tracker.repeatKey(atBeat(4, 2)), before);
  EXPECT_EQ(tracker.repeatKey(atBeat(6, 3)), before);
}

TEST(SceneTracker, OnlyStillPicturesMayRepeat) {
  const struct {
    const char* background;
    bool repeats;
  } backgrounds[] = {{"color", true},  {"image", true},      {"gradient", true}, {"album", true}, {"", true},
                     {"video", false}, {"animation", false}, {"shadertoy", false}, {"lucid", false}};
  for (const auto& c : backgrounds) {
    video::ExportSpec spec;
    spec.vfr = true;
    // The record and its links stay the same in each round, so the background alone decides the
    // result.
    spec.settings = {record("a", "t1", c.background)};
    spec.tracks = {track("t1", 0)};
    spec.timeline = {{0, "a"}};
    EXPECT_EQ(video::SceneTracker(spec).sceneFor(atBeat(1, 1))->mayRepeat, c.repeats) << c.background;
  }
  video::ExportSpec spec;
  spec.vfr = true;
  spec.settings = {record("a", "t1")};
  spec.tracks = {track("t1", 0)};
  spec.timeline = {{0, "a"}};
  spec.elements.emplace();
  spec.elements->items.resize(1);
  spec.elements->items[0].startBeat = 4;
  spec.elements->items[0].durationBeats = 2;
  video::SceneTracker tracker(spec);
  EXPECT_TRUE(tracker.sceneFor(atBeat(3.9))->mayRepeat);
  EXPECT_FALSE(tracker.sceneFor(atBeat(4))->mayRepeat);  // an item shows
  EXPECT_TRUE(tracker.sceneFor(atBeat(6))->mayRepeat);
  // Beat 7 is after the item has ended, so the analyzer is the one thing left that forbids a
  // repeat.
  spec.settings[0].spectrumAnalyzerStyle = "bars";
  EXPECT_FALSE(video::SceneTracker(spec).sceneFor(atBeat(7))->mayRepeat);
  // With a fixed frame rate no frame may be left out, so there is neither permission to repeat nor
  // a key.
  spec.vfr = false;
  const auto fixed = video::SceneTracker(spec).sceneFor(atBeat(7));
  EXPECT_FALSE(fixed->mayRepeat);
  EXPECT_EQ(fixed->repeatKey, "");
}

TEST(SceneTracker, AVideoWithoutRecordsIsDescribed) {
  video::ExportSpec spec;
  spec.tracks = {track("t1", 0), track("t2", 8)};
  spec.timeline = {{0, "a"}};
  EXPECT_FALSE(video::SceneTracker(spec).sceneFor(atBeat(1)).has_value());
  // The text gives the counts of entries, records and tracks, which shows that the records are
  // what is missing.
  EXPECT_EQ(video::SceneTracker::describeEmptyVideo(spec),
            "no frame of the video would have a record to draw (1 timeline entries, 0 records, 2 tracks)");
  spec.settings = {record("a")};
  // An empty text means that there is something to draw.
  EXPECT_EQ(video::SceneTracker::describeEmptyVideo(spec), "");
  // Candidates below 0 or not finite do not count; ceil(-0.5) = -0 does.
  video::ExportSpec late;
  late.settings = {record("a")};
  late.tracks = {track("t1", -0.5)};
  late.timeline = {{-0.5, "a"}};
  // Here -0 is not below 0, so beat 0 is tried, and the entry at -0.5 does not make the video
  // count as empty.
  EXPECT_TRUE(video::SceneTracker(late).anyFrameHasScene());
}

}  // namespace
