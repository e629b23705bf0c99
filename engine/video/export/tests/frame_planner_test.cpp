#include "engine/video/export/driver/frame_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/video/export/driver/beat_timeline.h"
#include "engine/video/export/driver/frame_clock.h"
#include "engine/video/export/driver/repeat_frame_cache.h"

namespace video = tessaro::audio_engine::video;

namespace {

// Beats on the straight line from `from` at a block's start to `to` at its end.
std::function<double(double)> line(double from, double to) {
  return [from, to](double share) { return std::lerp(from, to, share); };
}

TEST(FrameClock, FramesOfABlockAndTheirTimes) {
  video::FrameClock clock(30, 48000);
  std::vector<video::PlannedFrame> frames;
  clock.advance(4800, line(2.0, 2.0), frames);  // 100 ms on one beat
  ASSERT_EQ(frames.size(), 3u);
  const std::int64_t stamps[] = {0, 33333, 66667};
  const std::int64_t durations[] = {33333, 33334, 33333};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].index, static_cast<std::int64_t>(i));
    EXPECT_EQ(frames[i].timestampUs, stamps[i]);
    EXPECT_EQ(frames[i].durationUs, durations[i]);
    EXPECT_DOUBLE_EQ(frames[i].seconds, stamps[i] / 1e6);
    EXPECT_EQ(frames[i].beat, 2.0);
  }
  frames.clear();
  clock.advance(4800, line(2.0, 2.4), frames);  // the beat rises 0.4 over the next 100 ms
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].index, 3);
  EXPECT_EQ(frames[0].timestampUs, 100000);
  EXPECT_DOUBLE_EQ(frames[0].beat, 2.0);
  EXPECT_NEAR(frames[1].beat, 2.0 + 0.004 * 33.333, 1e-9);
  EXPECT_NEAR(frames[2].beat, 2.0 + 0.004 * 66.667, 1e-9);
  frames.clear();
  clock.advance(0, line(5.0, 6.0), frames);  // an empty block has no frames
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(clock.frameStartUs(-1), -33333);
  EXPECT_EQ(video::FrameClock(0, 48000).frameStartUs(30), 1000000);  // 0 fps counts as 30
}

TEST(FrameClock, ALongBlockGivesAtMostAThousandFramesAndTheEndCatchesUp) {
  video::FrameClock clock(60, 48000);
  std::vector<video::PlannedFrame> frames;
  clock.advance(48000 * 20, line(0, 0), frames);  // 20 s: 1200 frames
  EXPECT_EQ(frames.size(), 1000u);
  frames.clear();
  clock.catchUp([](double seconds) { return seconds * 2; }, frames);
  ASSERT_EQ(frames.size(), 200u);
  EXPECT_EQ(frames.front().index, 1000);
  EXPECT_EQ(frames.back().index, 1199);
  EXPECT_DOUBLE_EQ(frames.back().beat, frames.back().seconds * 2);
  frames.clear();
  clock.catchUp([](double) { return 0.0; }, frames);
  EXPECT_TRUE(frames.empty());
}

// Frames that start on a block's first sample frame are that block's, with its beat, however the
// block's edge rounds in seconds; beats within rounding of a whole beat are that beat.
TEST(FrameClock, AFrameOnABlocksFirstSampleFrameIsThatBlocksAndOnItsBeat) {
  for (const std::int32_t rate : {44100, 48000, 22050}) {
    SCOPED_TRACE(rate);
    video::FrameClock clock(30, rate);
    std::vector<video::PlannedFrame> frames;
    // Blocks of 100 ms, three frames each, the first on the block's first sample frame; at 2 beats
    // a second every fifth block starts on a whole beat.
    for (std::int64_t block = 0; block < 6000; ++block) {
      frames.clear();
      const double beat = 3 + static_cast<double>(block) * 0.2;
      clock.advance(rate / 10, line(beat, 3 + static_cast<double>(block + 1) * 0.2), frames);
      ASSERT_EQ(frames.size(), 3u) << "block " << block;
      ASSERT_EQ(frames[0].index, 3 * block);
      ASSERT_EQ(frames[0].beat, block % 5 == 0 ? static_cast<double>(3 + block / 5) : beat) << "block " << block;
    }
  }
  const double below = std::nextafter(15.0, 0.0);
  EXPECT_EQ(video::FrameClock::onWholeBeat(below), 15.0);
  EXPECT_EQ(video::FrameClock::onWholeBeat(15 + 1e-9), 15 + 1e-9);
  EXPECT_EQ(video::FrameClock::onWholeBeat(259200 - 1e-6), 259200 - 1e-6);
  EXPECT_EQ(video::FrameClock::onWholeBeat(std::nextafter(259200.0, 0.0)), 259200.0);
  EXPECT_FALSE(std::signbit(video::FrameClock::onWholeBeat(-1e-17)));
  EXPECT_TRUE(std::isnan(video::FrameClock::onWholeBeat(NAN)));
}

TEST(BeatTimeline, TimesOfBeatsFromTheirLengthsUpToTheFirstUnusableOne) {
  const video::BeatTimeline timeline({0.5, 0.5, 0.25, 0, 1});
  EXPECT_EQ(timeline.secondsAt(0), 0.0);
  EXPECT_EQ(timeline.secondsAt(1.5), 0.75);
  EXPECT_EQ(timeline.secondsAt(2.5), 1.125);
  EXPECT_EQ(timeline.secondsAt(3), 1.25);  // the end of what the lengths cover
  EXPECT_EQ(timeline.beatAt(1.125), 2.5);
  EXPECT_EQ(timeline.beatAt(0.5), 1.0);
  EXPECT_EQ(timeline.beatAt(1.25), 3.0);
  for (const double beat : {-0.5, 3.5, 5.0, std::nan("")}) EXPECT_FALSE(timeline.secondsAt(beat)) << beat;
  for (const double seconds : {-0.1, 1.3, std::nan("")}) EXPECT_FALSE(timeline.beatAt(seconds)) << seconds;
  EXPECT_FALSE(video::BeatTimeline({}).beatAt(0));
  EXPECT_EQ(video::BeatTimeline({}).secondsAt(0), 0.0);
}

TEST(RepeatFrameCache, HoldsARunOfUpToOneSecond) {
  video::RepeatFrameCache cache;
  video::PlannedFrame frame;
  frame.durationUs = 400000;
  EXPECT_FALSE(cache.extend(frame, "a"));
  EXPECT_FALSE(cache.hold(frame, false, "a"));
  EXPECT_TRUE(cache.hold(frame, true, "a"));
  EXPECT_FALSE(cache.extend(frame, "b"));
  EXPECT_TRUE(cache.extend(frame, "a"));
  EXPECT_FALSE(cache.extend(frame, "a"));  // 1.2 s
  video::PlannedFrame held;
  EXPECT_TRUE(cache.take(held));
  EXPECT_EQ(held.durationUs, 800000);
  EXPECT_FALSE(cache.take(held));
}

// Marks the frames of sides whose record draws "animation".
class PreparingLayer : public video::Layer {
 public:
  struct Mark : video::LayerFrame {
    explicit Mark(std::int64_t index) : index(index) {}
    std::int64_t index;
  };
  bool setUp(const video::LayerSetup&, std::string&) override { return true; }
  bool drawsBackground(const video::SceneState& side) const override {
    return side.settings != nullptr && side.settings->background == "animation";
  }
  std::unique_ptr<video::LayerFrame> prepareFrame(const video::SceneState&, const video::FrameInputs& inputs) override {
    return std::make_unique<Mark>(inputs.frame.index);
  }
  void draw(const video::LayerContext&) override {}
  const char* name() const override { return "preparing"; }
};

video::ExportSpec specWith(const std::string& background, bool vfr = false) {
  video::ExportSpec spec;
  spec.encoder.width = 320;
  spec.encoder.height = 180;
  spec.vfr = vfr;
  video::SettingsRecord record;
  record.key = "a";
  record.linkMixRecordKey = "t1";
  record.background = background;
  spec.settings = {record};
  video::TrackEntry track;
  track.mixRecordKey = "t1";
  spec.tracks = {track};
  spec.timeline = {{0, "a"}};
  return spec;
}

struct Planning {
  explicit Planning(video::ExportSpec spec, int audioTimeoutMs = 600000, std::int32_t sampleRate = 48000,
                    int stallTimeoutMs = 15000, bool producerMayWaitForSink = false)
      : spec(std::move(spec)) {
    video::ExportDriver::Options options;
    options.spec = this->spec;
    options.sampleRate = sampleRate;
    options.producerMayWaitForSink = producerMayWaitForSink;
    options.audioTimeoutMs = audioTimeoutMs;
    options.stallTimeoutMs = stallTimeoutMs;
    driver = std::make_unique<video::ExportDriver>(std::move(options));
    driver->markAttached();
    planner = std::make_unique<video::ExportDriver::FramePlanner>(*driver, driver->spec(), 320, 180);
  }

  // Every step up to and including the end, or up to a failure.
  std::vector<video::PlannedStep> steps(std::string& error) {
    std::vector<video::PlannedStep> taken;
    while (true) {
      video::PlannedStep step;
      if (!planner->takeStep(step, error)) return taken;
      const bool end = step.kind == video::PlannedStep::end;
      taken.push_back(std::move(step));
      if (end) return taken;
    }
  }

  video::ExportSpec spec;
  std::unique_ptr<video::ExportDriver> driver;
  std::unique_ptr<video::ExportDriver::FramePlanner> planner;
};

std::string kinds(const std::vector<video::PlannedStep>& steps) {
  std::string text;
  for (const video::PlannedStep& step : steps) text += std::to_string(step.kind);
  return text;
}

TEST(FramePlanner, NoAudioGivesOnlyTheEnd) {
  Planning planning(specWith("color"));
  planning.planner->start();
  planning.driver->endAudio();
  std::string error;
  const auto steps = planning.steps(error);
  EXPECT_EQ(kinds(steps), "4");
  EXPECT_EQ(error, "");
  EXPECT_EQ(steps[0].message, "");
}

TEST(FramePlanner, EachBlockGivesItsAudioItsFramesAndItsEnd) {
  Planning planning(specWith("animation"));
  PreparingLayer layer;
  planning.planner->setPreparingLayers({&layer}, false);
  planning.planner->start();
  std::vector<float> block(2 * 4800);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = (i % 2 == 0 ? 0.5f : -0.25f);
  planning.driver->setBeat(1.0);
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 4800));
  planning.driver->setBeat(1.2);
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 4800));
  planning.driver->endAudio();
  std::string error;
  const auto steps = planning.steps(error);
  ASSERT_EQ(kinds(steps), "01113011134") << error;
  ASSERT_NE(steps[0].samples, nullptr);
  EXPECT_EQ(steps[0].samples->left.size(), 4800u);
  EXPECT_EQ(steps[0].samples->right[10], -0.25f);
  const video::PlannedStep& frame = steps[2];
  EXPECT_EQ(frame.plannedFrame.index, 1);
  EXPECT_EQ(frame.plannedFrame.timestampUs, 33333);
  EXPECT_EQ(frame.samples, steps[0].samples);  // keeps its block alive
  EXPECT_TRUE(frame.wantsReadback);
  ASSERT_TRUE(frame.scene.has_value());
  EXPECT_EQ(frame.scene->current.settings->key, "a");
  ASSERT_NE(frame.inputs, nullptr);
  EXPECT_EQ(frame.inputs->frame.index, 1);
  EXPECT_EQ(frame.inputs->fps, 30);
  EXPECT_EQ(frame.inputs->sampleRate, 48000);
  EXPECT_EQ(frame.inputs->width, 320);
  EXPECT_EQ(frame.inputs->audio.left.size(), 4800u);
  EXPECT_EQ(frame.inputs->analysis.spectrumLeft.size(), 1024u);
  EXPECT_EQ(frame.inputs->analysis.samplesLeft.size(), 4800u);
  EXPECT_EQ(frame.inputs->analysis.samplesLeft[0], 0.5f);
  ASSERT_NE(frame.inputs->layerFrame, nullptr);
  EXPECT_EQ(static_cast<PreparingLayer::Mark&>(*frame.inputs->layerFrame).index, 1);
  EXPECT_EQ(frame.otherInputs, nullptr);
  EXPECT_EQ(planning.planner->framesWithScene(), 6);
  EXPECT_EQ(planning.planner->firstBeat(), 1.0);
  EXPECT_GT(planning.driver->progress().planMs, 0);
}

TEST(FramePlanner, AFrameWithoutARecordIsStillReadBack) {
  video::ExportSpec spec = specWith("color");
  spec.timeline = {{100, "a"}};
  spec.tracks[0].startBeatIxInMix = 100;
  Planning planning(spec);
  planning.planner->start();
  std::vector<float> block(2 * 1500);  // 31.25 ms: one frame
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 1500));
  planning.driver->endAudio();
  std::string error;
  const auto steps = planning.steps(error);
  ASSERT_EQ(kinds(steps), "0134");
  EXPECT_FALSE(steps[1].scene.has_value());
  EXPECT_EQ(steps[1].inputs, nullptr);
  EXPECT_TRUE(steps[1].wantsReadback);
}

TEST(FramePlanner, AStillRunIsOneFrameAndOneLongerReadback) {
  Planning planning(specWith("color", true));
  planning.planner->start();
  std::vector<float> block(2 * 48000 * 3 / 2);  // 1.5 s: 45 frames
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 48000 * 3 / 2));
  planning.driver->endAudio();
  std::string error;
  const auto steps = planning.steps(error);
  // Frame 0 drawn without readback and held for 1 s (30 frames), then frame 30 likewise for the
  // rest, read back once the audio has ended.
  ASSERT_EQ(kinds(steps), "0121324") << error;
  EXPECT_FALSE(steps[1].wantsReadback);
  EXPECT_EQ(steps[2].kind, video::PlannedStep::readbackOnly);
  EXPECT_EQ(steps[2].plannedFrame.index, 0);
  EXPECT_EQ(steps[2].plannedFrame.durationUs, 1000000);
  EXPECT_EQ(steps[3].plannedFrame.index, 30);
  EXPECT_FALSE(steps[3].wantsReadback);
  EXPECT_EQ(steps[5].plannedFrame.index, 30);
  EXPECT_EQ(steps[5].plannedFrame.durationUs, 500000);
}

TEST(FramePlanner, FailuresReachTheFrameLoopAsTheEndsMessage) {
  Planning silent(specWith("color"), 0);
  silent.planner->start();
  std::string error;
  EXPECT_EQ(kinds(silent.steps(error)), "");
  EXPECT_EQ(error, "the engine sent no audio for 0 s");

  Planning cancelled(specWith("color"));
  cancelled.planner->start();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelled.driver->cancel();
  });
  error.clear();
  EXPECT_EQ(kinds(cancelled.steps(error)), "");
  canceller.join();
  EXPECT_EQ(error, "cancelled");
}

// A preparing layer that throws while a frame is prepared.
template <typename Thrown>
class ThrowingLayer : public PreparingLayer {
 public:
  explicit ThrowingLayer(Thrown thrown) : thrown_(std::move(thrown)) {}
  std::unique_ptr<video::LayerFrame> prepareFrame(const video::SceneState&, const video::FrameInputs&) override {
    throw thrown_;
  }

 private:
  Thrown thrown_;
};

TEST(FramePlanner, APlanningThatThrowsEndsWithTheThrownText) {
  ThrowingLayer<std::runtime_error> standard(std::runtime_error("no room for the frame"));
  ThrowingLayer<int> other(7);
  const struct {
    video::Layer* layer;
    const char* text;
  } cases[] = {{&standard, "the video's planning failed: no room for the frame"},
               {&other, "the video's planning failed"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    Planning planning(specWith("animation"));
    planning.planner->setPreparingLayers({row.layer}, false);
    planning.planner->start();
    std::vector<float> block(2 * 4800);
    ASSERT_TRUE(planning.driver->pushAudio(block.data(), 4800));
    planning.driver->endAudio();
    std::string error;
    const auto steps = planning.steps(error);
    EXPECT_EQ(kinds(steps).find('1'), std::string::npos);  // no frame reaches the loop
    EXPECT_EQ(error, row.text);
  }
}

TEST(FramePlanner, StoppingEndsAPlannerThatWaitsForRoom) {
  Planning planning(specWith("color"));
  planning.planner->start();
  std::vector<float> block(2 * 48000);  // 30 frames: more than the queue holds
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 48000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  planning.planner->stop();
  EXPECT_TRUE(planning.driver->cancelled());
  planning.planner->stop();
}

// A planner whose queue is full gives up after the audio's time-out, not the stall's; the 16 queued
// steps still reach the frame loop, then the end with the text.
TEST(FramePlanner, AFullQueueThatTheDrawingDoesNotTakeFromFailsAfterTheAudiosTimeOut) {
  const struct {
    int audioTimeoutMs;
    const char* text;
  } cases[] = {{0, "the video's drawing took no frame for 0 s"}, {1100, "the video's drawing took no frame for 1 s"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    Planning planning(specWith("color"), row.audioTimeoutMs);
    std::vector<float> block(2 * 48000);  // 30 frames: more than the queue holds
    // All the audio is there before the planner starts: no wait for it, whatever the time-out.
    ASSERT_TRUE(planning.driver->pushAudio(block.data(), 48000));
    planning.driver->endAudio();
    const auto started = std::chrono::steady_clock::now();
    planning.planner->start();
    planning.planner->join();  // the planner ends by itself, nothing having been taken
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(row.audioTimeoutMs));
    std::string error;
    const auto steps = planning.steps(error);
    EXPECT_EQ(kinds(steps), "0" + std::string(15, '1'));
    EXPECT_EQ(error, row.text);
  }
}

// The frame loop waits for a step as long as the audio's and the stall's time-outs together.
TEST(FramePlanner, APlanningThatGivesNoStepFailsTheTakeAfterBothTimeOuts) {
  // Not started: nothing ever comes, and a limit of 0 fails at once.
  Planning idle(specWith("color"), 0, 48000, 0);
  std::string error;
  video::PlannedStep step;
  EXPECT_FALSE(idle.planner->takeStep(step, error));
  EXPECT_EQ(error, "the video's planning gave no frame for 0 s");

  // A layer that holds the planner inside the first frame: the audio step comes, then nothing.
  class StuckLayer : public PreparingLayer {
   public:
    std::unique_ptr<video::LayerFrame> prepareFrame(const video::SceneState&, const video::FrameInputs&) override {
      std::unique_lock lock(mutex);
      released.wait(lock, [this] { return free; });
      return nullptr;
    }
    void release() {
      {
        std::lock_guard lock(mutex);
        free = true;
      }
      released.notify_all();
    }

   private:
    std::mutex mutex;
    std::condition_variable released;
    bool free = false;
  } stuck;
  // 300 ms of the audio's and 800 ms of the stall's: 1.1 s, each alone less than a second.
  Planning planning(specWith("animation"), 300, 48000, 800);
  // Let go before the planner is stopped, on every way out of the test.
  const struct Release {
    StuckLayer& layer;
    ~Release() { layer.release(); }
  } releaseFirst{stuck};
  planning.planner->setPreparingLayers({&stuck}, false);
  std::vector<float> block(2 * 4800);
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 4800));
  planning.driver->endAudio();
  planning.planner->start();
  error.clear();
  ASSERT_TRUE(planning.planner->takeStep(step, error)) << error;
  EXPECT_EQ(step.kind, video::PlannedStep::audio);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(planning.planner->takeStep(step, error));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1100));
  EXPECT_EQ(error, "the video's planning gave no frame for 1 s");
}

// A mix's tempo: from startBeat at 0 s, `first` seconds a beat up to beat changeAt, then `then`.
struct MixTempo {
  double startBeat;
  double first;
  double changeAt;
  double then;

  double beatAt(double seconds) const {
    const double untilChange = (changeAt - startBeat) * first;
    return seconds < untilChange ? startBeat + seconds / first : changeAt + (seconds - untilChange) / then;
  }
  // The length of every whole beat from beat 0, as the description lists them.
  std::vector<double> beatSeconds(int count) const {
    std::vector<double> lengths;
    for (int beat = 0; beat < count; ++beat) lengths.push_back(beat < changeAt ? first : then);
    return lengths;
  }
};

// A record per scene, each from its beat on.
video::ExportSpec scenesFrom(const std::vector<std::pair<std::string, double>>& starts) {
  video::ExportSpec spec = specWith("color");
  spec.settings.clear();
  spec.timeline.clear();
  for (const auto& [key, beat] : starts) {
    video::SettingsRecord record;
    record.key = key;
    record.linkMixRecordKey = "t1";
    record.background = "color";
    spec.settings.push_back(record);
    spec.timeline.push_back({beat, key});
  }
  return spec;
}

// The producer's blocks carry the beat of their first sample frame, whatever their length; the frames
// between must follow the mix, so that each scene starts at the frame where its beat falls.
TEST(FramePlanner, EachSceneStartsAtTheFrameOfItsBeatWhateverTheBlocksLength) {
  const std::vector<std::pair<std::string, double>> starts = {{"a", 0}, {"b", 8.3}, {"c", 20.7}, {"d", 37.1},
                                                              {"e", 51.9}};
  const MixTempo steady{3.25, 60.0 / 126, 1e9, 60.0 / 126};
  const MixTempo slowing{3.25, 60.0 / 126, 30, 0.6};
  struct Case {
    const MixTempo* tempo;
    std::int32_t rate;
    std::int64_t blockFrames;
    bool beatSeconds;
  };
  std::vector<Case> cases;
  for (const std::int32_t rate : {22050, 48000}) {
    for (const std::int64_t blockFrames : {4096, 8192, 12000, 48000, 480000}) {
      for (const bool beatSeconds : {false, true}) cases.push_back({&steady, rate, blockFrames, beatSeconds});
    }
    // A change of tempo inside a long block is followed through the beats' lengths.
    cases.push_back({&slowing, rate, 4096, false});
    cases.push_back({&slowing, rate, 480000, true});
  }
  const double seconds = 30;
  // Each row in a function of its own, so that a failed assertion ends only its row.
  const auto plan = [&](const Case& row) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz, blocks of " << row.blockFrames
                                    << (row.beatSeconds ? ", with" : ", without") << " beat lengths"
                                    << (row.tempo == &slowing ? ", slowing down" : ""));
    video::ExportSpec spec = scenesFrom(starts);
    if (row.beatSeconds) spec.beatSeconds = row.tempo->beatSeconds(80);
    Planning planning(spec, 600000, row.rate);
    planning.planner->start();
    const auto total = static_cast<std::int64_t>(seconds * row.rate);
    std::thread producer([&] {
      const std::vector<float> block(2 * row.blockFrames);
      for (std::int64_t at = 0; at < total; at += row.blockFrames) {
        planning.driver->setBeat(row.tempo->beatAt(static_cast<double>(at) / row.rate));
        if (!planning.driver->pushAudio(block.data(), std::min(row.blockFrames, total - at))) return;
      }
      planning.driver->endAudio();
    });
    std::map<std::string, std::int64_t> firstFrames;
    std::int64_t frames = 0;
    std::int64_t withoutScene = 0;
    std::string error;
    video::PlannedStep step;
    while (planning.planner->takeStep(step, error) && step.kind != video::PlannedStep::end) {
      if (step.kind != video::PlannedStep::frame) continue;
      ++frames;
      if (!step.scene) {
        ++withoutScene;
        continue;
      }
      firstFrames.emplace(step.scene->current.settings->key, step.plannedFrame.index);
    }
    planning.planner->stop();  // lets a producer go that waits for room after a failure
    producer.join();
    ASSERT_EQ(error, "");
    EXPECT_EQ(frames, 900);
    EXPECT_EQ(withoutScene, 0);
    const video::FrameClock clock(30, row.rate);
    for (const auto& [key, beat] : starts) {
      std::int64_t expected = 0;
      while (row.tempo->beatAt(static_cast<double>(clock.frameStartUs(expected)) / 1e6) < beat) ++expected;
      ASSERT_EQ(firstFrames.count(key), 1u) << key;
      EXPECT_LE(std::abs(firstFrames[key] - expected), 1) << key << " from frame " << firstFrames[key]
                                                          << " instead of " << expected;
    }
  };
  for (const Case& row : cases) plan(row);
}

// A frame whose time is a whole beat's time is on that beat, wherever the blocks' edges fall and
// whether the beats come from the blocks alone or from the beats' lengths: every whole beat holds
// the frames up to the next one's, none a frame less.
TEST(FramePlanner, AFrameWhoseTimeIsABeatsTimeIsOnThatBeat) {
  struct Case {
    std::int32_t rate;
    std::int64_t blockFrames;
    std::int64_t framesPerBeat;  // at 30 fps: 15 at 120 bpm, 18 at 100 bpm
    bool beatSeconds;
  };
  std::vector<Case> cases;
  for (const std::int32_t rate : {44100, 48000}) {
    for (const std::int64_t blockFrames : {1000, 4096, 4800, 12000, 48000}) {
      for (const std::int64_t framesPerBeat : {15, 18}) {
        for (const bool beatSeconds : {false, true}) cases.push_back({rate, blockFrames, framesPerBeat, beatSeconds});
      }
    }
  }
  const double firstBeat = 3;
  const int seconds = 12;
  const auto plan = [&](const Case& row) {
    SCOPED_TRACE(testing::Message() << row.rate << " Hz, blocks of " << row.blockFrames << ", "
                                    << row.framesPerBeat << " frames a beat"
                                    << (row.beatSeconds ? ", with" : ", without") << " beat lengths");
    const double beatLength = static_cast<double>(row.framesPerBeat) / 30;
    video::ExportSpec spec = specWith("color");
    if (row.beatSeconds) spec.beatSeconds.assign(64, beatLength);
    Planning planning(spec, 600000, row.rate);
    planning.planner->start();
    const std::int64_t total = std::int64_t{seconds} * row.rate;
    std::thread producer([&] {
      const std::vector<float> block(2 * row.blockFrames);
      for (std::int64_t at = 0; at < total; at += row.blockFrames) {
        planning.driver->setBeat(firstBeat + static_cast<double>(at) / row.rate / beatLength);
        if (!planning.driver->pushAudio(block.data(), std::min(row.blockFrames, total - at))) return;
      }
      planning.driver->endAudio();
    });
    std::vector<double> beats;
    std::string error;
    video::PlannedStep step;
    while (planning.planner->takeStep(step, error) && step.kind != video::PlannedStep::end) {
      if (step.kind == video::PlannedStep::frame) beats.push_back(step.plannedFrame.beat);
    }
    planning.planner->stop();
    producer.join();
    ASSERT_EQ(error, "");
    ASSERT_EQ(beats.size(), 30u * seconds);
    for (std::size_t index = 0; index < beats.size(); ++index) {
      const auto frame = static_cast<std::int64_t>(index);
      const double whole = firstBeat + static_cast<double>(frame / row.framesPerBeat);
      if (frame % row.framesPerBeat == 0) {
        ASSERT_EQ(beats[index], whole) << "frame " << frame;
      } else {
        ASSERT_EQ(std::floor(beats[index]), whole) << "frame " << frame << " at beat " << beats[index];
      }
    }
  };
  for (const Case& row : cases) plan(row);
}

// A producer that pushes each block only once the frame loop has taken the audio of the one before
// (a JavaScript producer that waits for onAudio) is served: a block's audio goes out before the
// planner waits for the next block, which its frames wait for to learn their beats (and, with a fade
// out to the audio's end, for the audio past the fade). Its frames all come, on their beats.
TEST(FramePlanner, AProducerThatWaitsForEachBlocksAudioGetsItAndAllItsFrames) {
  for (const double fadeOutSeconds : {0.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << "a fade out of " << fadeOutSeconds << " s");
    video::ExportSpec spec = specWith("color");
    spec.fadeOutSeconds = fadeOutSeconds;
    // Well below the test's own patience: a planner that holds the audio back fails after 5 s.
    Planning planning(spec, 5000);
    planning.planner->start();
    const int blocks = 30;
    const std::int64_t blockFrames = 4800;  // 0.1 s; 3 s in all, 90 frames at 30 fps
    std::mutex mutex;
    std::condition_variable changed;
    int audioTaken = 0;
    bool stopped = false;
    const auto waitForAudio = [&](int count) {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return stopped || audioTaken >= count; });
      return !stopped;
    };
    std::thread producer([&] {
      const std::vector<float> block(2 * blockFrames);
      for (int pushed = 0; pushed < blocks; ++pushed) {
        if (!waitForAudio(pushed)) return;
        planning.driver->setBeat(pushed * 0.2);  // 2 beats a second
        if (!planning.driver->pushAudio(block.data(), blockFrames)) return;
      }
      if (waitForAudio(blocks)) planning.driver->endAudio();
    });
    std::vector<double> beats;
    std::string error;
    video::PlannedStep step;
    while (planning.planner->takeStep(step, error) && step.kind != video::PlannedStep::end) {
      if (step.kind == video::PlannedStep::frame) beats.push_back(step.plannedFrame.beat);
      if (step.kind != video::PlannedStep::audio) continue;
      {
        std::lock_guard lock(mutex);
        ++audioTaken;
      }
      changed.notify_all();
    }
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    changed.notify_all();
    planning.planner->stop();
    producer.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(audioTaken, blocks);
    ASSERT_EQ(beats.size(), 90u);
    const video::FrameClock clock(30, 48000);
    for (std::size_t index = 0; index < beats.size(); ++index) {
      const double beat = static_cast<double>(clock.frameStartUs(static_cast<std::int64_t>(index))) / 1e6 * 2;
      if (index % 15 == 0) {
        EXPECT_EQ(beats[index], beat) << "frame " << index;
      } else {
        EXPECT_NEAR(beats[index], beat, 1e-9) << "frame " << index;
      }
    }
  }
}

// Without a duration the fade out ends with the audio, so frames wait for the audio after them; an
// hour-long fade must not hold back an hour of audio. It ends with the audio all the same, over at
// most the stretch held back.
TEST(FramePlanner, AFadeOutWithoutADurationHoldsBackABoundedStretchOfAudio) {
  video::ExportSpec spec = specWith("color");
  spec.fadeOutSeconds = 3600;
  const std::int32_t rate = 8000;
  Planning planning(spec, 30000, rate);
  planning.planner->start();
  const int seconds = 90;
  std::thread producer([&] {
    const std::vector<float> block(2 * rate);
    for (int second = 0; second < seconds; ++second) {
      if (!planning.driver->pushAudio(block.data(), rate)) return;
    }
  });
  std::vector<double> fades;
  bool plannedBeforeTheEnd = false;
  std::string error;
  video::PlannedStep step;
  while (planning.planner->takeStep(step, error) && step.kind != video::PlannedStep::end) {
    if (step.kind != video::PlannedStep::frame || !step.scene) continue;
    fades.push_back(step.scene->fade);
    if (!plannedBeforeTheEnd && step.plannedFrame.seconds >= 25) {
      // 90 s pushed and the end not told yet: at most 65 s wait.
      plannedBeforeTheEnd = true;
      producer.join();
      planning.driver->endAudio();
    }
  }
  planning.planner->stop();
  if (producer.joinable()) producer.join();
  EXPECT_TRUE(plannedBeforeTheEnd) << error;
  ASSERT_EQ(error, "");
  ASSERT_EQ(fades.size(), 30u * seconds);
  const double longest = video::SceneTracker::kLongestFadeOutToTheAudiosEnd;
  EXPECT_EQ(fades[30 * 29], 0);
  EXPECT_NEAR(fades[30 * 40], 1 - 50 / longest, 1e-9);
  EXPECT_NEAR(fades[30 * 60], 0.5, 1e-9);
  EXPECT_NEAR(fades.back(), 1 - (1.0 / 30) / longest, 1e-7);  // the last frame starts 1/30 s before the end
}

// Beat lengths that alternate, so that the tempo changes at every beat, inside blocks and between a
// block's frames alike.
std::vector<double> alternatingBeats(int count) {
  std::vector<double> lengths;
  for (int beat = 0; beat < count; ++beat) lengths.push_back(beat % 2 == 0 ? 0.47 : 0.53);
  return lengths;
}

// With the mix's beat lengths every frame is on the beat that the mix has at its time, also where
// the tempo changes between two frames of one block.
TEST(FramePlanner, WithBeatLengthsEveryFrameIsOnTheMixsBeatAtItsTime) {
  const double firstBeat = 3.25;
  const std::vector<double> lengths = alternatingBeats(64);
  const video::BeatTimeline mix(lengths);
  const double start = *mix.secondsAt(firstBeat);
  const int seconds = 12;
  for (const std::int64_t blockFrames : {1000, 4800, 48000, 480000}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << blockFrames);
    video::ExportSpec spec = specWith("color");
    spec.beatSeconds = lengths;
    Planning planning(spec);
    planning.planner->start();
    const std::int64_t total = std::int64_t{seconds} * 48000;
    std::thread producer([&] {
      const std::vector<float> block(2 * blockFrames);
      for (std::int64_t at = 0; at < total; at += blockFrames) {
        planning.driver->setBeat(*mix.beatAt(start + static_cast<double>(at) / 48000));
        if (!planning.driver->pushAudio(block.data(), std::min(blockFrames, total - at))) return;
      }
      planning.driver->endAudio();
    });
    std::vector<video::PlannedFrame> frames;
    std::string error;
    video::PlannedStep step;
    while (planning.planner->takeStep(step, error) && step.kind != video::PlannedStep::end) {
      if (step.kind == video::PlannedStep::frame) frames.push_back(step.plannedFrame);
    }
    planning.planner->stop();
    producer.join();
    ASSERT_EQ(error, "");
    ASSERT_EQ(frames.size(), 30u * seconds);
    for (const video::PlannedFrame& frame : frames) {
      ASSERT_NEAR(frame.beat, *mix.beatAt(start + frame.seconds), 1e-9) << "frame " << frame.index;
    }
  }
}

// A block's frames come as soon as the planner takes the block wherever their beats are known
// without the audio after it: the beat lengths cover the block, and no fade out waits for the end
// of the audio. So a producer that waits for a block's frames before it pushes the next block is
// served there. Elsewhere they wait for the next block (or, for such a fade out, for the audio past
// the fade), whose beat they need, and come once it is there.
TEST(FramePlanner, ABlockWhoseBeatsTheBeatLengthsGiveHasItsFramesPlannedOnceTaken) {
  const double firstBeat = 3;
  const int blocks = 30;
  const std::int64_t blockFrames = 4800;  // 0.1 s; 3 s in all, 90 frames at 30 fps
  // From beat 7 on the beats last 0.55 s, so that the eighth ends 2.55 s into the audio: inside a
  // block, away from its edges.
  std::vector<double> endingInside(64, 0.55);
  std::fill_n(endingInside.begin(), 7, 0.5);
  const struct Case {
    const char* name;
    std::vector<double> mixBeats;  // the mix's tempo
    int beatLengths;               // how many of them the description lists
    double fadeOutSeconds;
  } cases[] = {
      {"beat lengths over the whole mix", std::vector<double>(64, 0.5), 64, 0},
      {"beat lengths over the whole mix, its tempo changing every beat", alternatingBeats(64), 64, 0},
      {"beat lengths that end inside the audio", endingInside, 8, 0},
      {"no beat lengths", std::vector<double>(64, 0.5), 0, 0},
      {"beat lengths and a fade out to the audio's end", std::vector<double>(64, 0.5), 64, 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const video::BeatTimeline mix(row.mixBeats);
    const double start = *mix.secondsAt(firstBeat);
    const std::vector<double> listed(row.mixBeats.begin(), row.mixBeats.begin() + row.beatLengths);
    const video::BeatTimeline described(listed);
    const double describedEnd = described.secondsAt(row.beatLengths).value_or(0);
    const auto blockStart = [&](int block) { return start + static_cast<double>(block * blockFrames) / 48000; };
    // Whether block's frames come before the next block is pushed.
    const auto atOnce = [&](int block) { return row.fadeOutSeconds == 0 && blockStart(block + 1) <= describedEnd; };
    video::ExportSpec spec = specWith("color");
    spec.beatSeconds = listed;
    spec.fadeOutSeconds = row.fadeOutSeconds;
    // Well below the test's own patience: a planner that holds the frames back fails after 5 s.
    Planning planning(spec, 5000);
    planning.planner->start();
    std::mutex mutex;
    std::condition_variable changed;
    int pushed = 0;
    int audioTaken = 0;
    int blocksDone = 0;
    bool stopped = false;
    // Each block is pushed once the one before has had its audio taken and, where its frames come
    // at once, its done step.
    std::thread producer([&] {
      const std::vector<float> block(2 * blockFrames);
      for (int next = 0; next <= blocks; ++next) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] {
            return stopped || next == 0 || (audioTaken >= next && (!atOnce(next - 1) || blocksDone >= next));
          });
          if (stopped) return;
          // Counted before the planner can see it; the end counts as one more.
          pushed = next + 1;
        }
        if (next == blocks) {
          planning.driver->endAudio();
          return;
        }
        planning.driver->setBeat(*mix.beatAt(blockStart(next)));
        if (!planning.driver->pushAudio(block.data(), blockFrames)) return;
      }
    });
    std::vector<video::PlannedFrame> frames;
    std::vector<int> pushedAtFrame;  // the blocks pushed, and the end, when the frame came
    std::string error;
    video::PlannedStep step;
    while (planning.planner->takeStep(step, error) && step.kind != video::PlannedStep::end) {
      {
        std::lock_guard lock(mutex);
        if (step.kind == video::PlannedStep::frame) {
          frames.push_back(step.plannedFrame);
          pushedAtFrame.push_back(pushed);
        }
        if (step.kind == video::PlannedStep::audio) ++audioTaken;
        if (step.kind == video::PlannedStep::blockDone) ++blocksDone;
      }
      changed.notify_all();
    }
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    changed.notify_all();
    planning.planner->stop();
    producer.join();
    EXPECT_EQ(error, "");
    ASSERT_EQ(frames.size(), 90u);
    for (std::size_t index = 0; index < frames.size(); ++index) {
      const int block = static_cast<int>(index / 3);
      if (atOnce(block)) {
        EXPECT_EQ(pushedAtFrame[index], block + 1) << "frame " << index;
      } else {
        EXPECT_GT(pushedAtFrame[index], block + 1) << "frame " << index;
      }
      const double beat = *mix.beatAt(start + frames[index].seconds);
      if (beat == std::floor(beat)) {
        EXPECT_EQ(frames[index].beat, beat) << "frame " << index;
      } else {
        EXPECT_NEAR(frames[index].beat, beat, 1e-9) << "frame " << index;
      }
    }
  }
}

// A producer that may wait for the sink and pushes each block only once it has had the frames of the
// block before is served: once it has pushed nothing for a while and nothing is left to draw, the
// frames that wait for the next block (or for the audio past a fade out to the audio's end) are
// planned, at the pace of the blocks before (none before the second block) and as if the audio went
// on. Its frames all come at the frame clock's times, on their beats from the second block on.
TEST(FramePlanner, AProducerThatWaitsForEachBlocksFramesGetsThemBeforeItPushesMore) {
  const struct Case {
    const char* name;
    bool beatLengths;
    double fadeOutSeconds;
  } cases[] = {{"no beat lengths", false, 0},
               {"no beat lengths and a fade out to the audio's end", false, 1},
               {"beat lengths and a fade out to the audio's end", true, 1}};
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    video::ExportSpec spec = specWith("color");
    if (row.beatLengths) spec.beatSeconds.assign(64, 0.5);
    spec.fadeOutSeconds = row.fadeOutSeconds;
    // Well below the test's own patience: a planner that holds the frames back fails after 5 s.
    Planning planning(spec, 5000, 48000, 15000, true);
    planning.planner->start();
    const int blocks = 10;
    const std::int64_t blockFrames = 4800;  // 0.1 s; 1 s in all, 30 frames at 30 fps
    std::mutex mutex;
    std::condition_variable changed;
    int pushed = 0;
    int framesTaken = 0;
    bool stopped = false;
    std::thread producer([&] {
      const std::vector<float> block(2 * blockFrames);
      for (int next = 0; next <= blocks; ++next) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stopped || framesTaken >= 3 * next; });
          if (stopped) return;
          pushed = next + 1;  // counted before the planner can see it; the end counts as one more
        }
        if (next == blocks) {
          planning.driver->endAudio();
          return;
        }
        planning.driver->setBeat(next * 0.2);  // 2 beats a second
        if (!planning.driver->pushAudio(block.data(), blockFrames)) return;
      }
    });
    std::vector<video::PlannedFrame> frames;
    std::vector<double> fades;
    std::vector<int> pushedAtFrame;
    std::string error;
    video::PlannedStep step;
    while (planning.planner->takeStep(step, error) && step.kind != video::PlannedStep::end) {
      if (step.kind != video::PlannedStep::frame) continue;
      {
        std::lock_guard lock(mutex);
        frames.push_back(step.plannedFrame);
        fades.push_back(step.scene ? step.scene->fade : -1);
        pushedAtFrame.push_back(pushed);
        ++framesTaken;
      }
      changed.notify_all();
    }
    {
      std::lock_guard lock(mutex);
      stopped = true;
    }
    changed.notify_all();
    planning.planner->stop();
    producer.join();
    EXPECT_EQ(error, "");
    ASSERT_EQ(frames.size(), 30u);
    const video::FrameClock clock(30, 48000);
    for (std::size_t index = 0; index < frames.size(); ++index) {
      const auto frame = static_cast<std::int64_t>(index);
      EXPECT_EQ(pushedAtFrame[index], static_cast<int>(index / 3) + 1) << "frame " << index;
      EXPECT_EQ(frames[index].index, frame);
      EXPECT_EQ(frames[index].timestampUs, clock.frameStartUs(frame));
      EXPECT_EQ(frames[index].durationUs, clock.frameStartUs(frame + 1) - clock.frameStartUs(frame));
      const double onItsTime = static_cast<double>(clock.frameStartUs(frame)) / 1e6 * 2;
      if (index < 3 && !row.beatLengths) {
        EXPECT_EQ(frames[index].beat, 0) << "frame " << index;  // no pace before the second block
      } else if (index % 15 == 0) {
        EXPECT_EQ(frames[index].beat, onItsTime) << "frame " << index;
      } else {
        EXPECT_NEAR(frames[index].beat, onItsTime, 1e-9) << "frame " << index;
      }
      // Planned before the end of the audio was known, as if it went on.
      EXPECT_EQ(fades[index], 0) << "frame " << index;
    }
  }
}

// While the drawing has steps to take, the producer is not taken to wait for it: however long it
// takes to push the next block, the frames before it wait for its beat, exactly as where the
// producer never waits.
TEST(FramePlanner, FramesWaitForTheNextBlockWhileTheDrawingHasStepsLeft) {
  Planning planning(specWith("color"), 5000, 48000, 15000, true);
  planning.planner->start();
  const std::vector<float> block(2 * 4800);
  planning.driver->setBeat(0);
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 4800));
  // The block's audio step waits untaken meanwhile.
  std::this_thread::sleep_for(3 * video::ExportDriver::FramePlanner::kProducerGrace);
  planning.driver->setBeat(0.2);
  ASSERT_TRUE(planning.driver->pushAudio(block.data(), 4800));
  planning.driver->endAudio();
  std::string error;
  const auto steps = planning.steps(error);
  ASSERT_EQ(kinds(steps), "01113011134") << error;
  EXPECT_EQ(steps[1].plannedFrame.beat, 0);
  EXPECT_NEAR(steps[2].plannedFrame.beat, 2 * 0.033333, 1e-12);  // 2 beats a second at the frames' times
  EXPECT_NEAR(steps[3].plannedFrame.beat, 2 * 0.066667, 1e-12);
}

}  // namespace
