// "playTrack": reading a note's source from a real stream cache, the two resampling modes, the
// stall fade, attack and release, gain controls, backward play and missing sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/math/js_math.h"
#include "engine/synth/engine.h"
#include "engine/synth/shaders/shader_dispatch.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

double ramp(double frame) { return frame / 100000.0; }

class PlayTrackTest : public ::testing::Test {
 protected:
  explicit PlayTrackTest(std::int32_t blockSize = 512)
      : engine(smallOptions(blockSize)), controls(engine, 1.0), mixer(engine.track.root.get(), "playTrack") {
    engine.streamCache = &cache;
    controls.channel = 0;
    // No fade-in unless a test asks for one.
    controls.override(73, ControlOverride{0.0, false});
  }
  SynthNote* note(const std::string& source = "src", double start = 0.0) {
    NoteRecord record;
    record.source = source;
    return engine.track.addNote(start, "none", 0, &mixer, record, &controls);
  }
  // Renders one block and returns the left and right samples of the note's line.
  std::pair<std::vector<float>, std::vector<float>> render(SynthNote* playing) {
    engine.renderBlock();
    std::vector<float> left(static_cast<std::size_t>(engine.options.blockSize)), right(left.size());
    const float* slot = engine.slotPointer(*playing->lines.front());
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = slot[4 * i];
      right[i] = slot[4 * i + 1];
    }
    return {left, right};
  }
  Engine engine;
  StreamCache cache;
  ControlHandler controls;
  SynthMixer mixer;
};

TEST_F(PlayTrackTest, NormalPlayReadsTheNearestFrameHalfAFrameAhead) {
  testing::putRamp(cache, "src", 20000);
  // From 0 the first frame sits on a half and goes upwards: source frame 1.
  EXPECT_FLOAT_EQ(render(note()).first[0], static_cast<float>(ramp(1)));
  // Away from the halves (a quarter frame in), frame k reads source frame k + 1 throughout.
  engine.reset();
  SynthNote* playing = note();
  playing->sourceOffset = 0.25 / 44100;
  auto [left, right] = render(playing);
  for (int k = 0; k < 512; ++k) {
    ASSERT_FLOAT_EQ(left[k], static_cast<float>(ramp(k + 1))) << k;
    ASSERT_FLOAT_EQ(right[k], -static_cast<float>(ramp(k + 1))) << k;
  }
  EXPECT_FLOAT_EQ(render(playing).first[0], static_cast<float>(ramp(513)));
}

// A note whose start and source offset are fractional but together put the source on whole
// frames: every output frame sits on a half, so each block's read must round the same way, as the
// first block does (upwards), whatever the last bits of that block's start time.
class PlayTrackLongBlocksTest : public PlayTrackTest {
 protected:
  PlayTrackLongBlocksTest() : PlayTrackTest(2048) {}
};

TEST_F(PlayTrackLongBlocksTest, AWholeFrameSourcePositionReadsOneSteadyOffsetAcrossBlocks) {
  testing::putRamp(cache, "src", 200000);
  for (const double startFrame : {4590.8, 4590.3, 4590.5, 12345.25}) {
    engine.reset();
    NoteRecord record;
    record.source = "src";
    record.sourceOffset = (startFrame - 4000.0) / 44100;  // output frame g is source position g - 4000
    SynthNote* playing = engine.track.addNote(startFrame / 44100, "none", 0, &mixer, record, &controls);
    const std::int64_t sounding = static_cast<std::int64_t>(std::ceil(startFrame)) + 1;
    for (std::int64_t block = 0; block < 60; ++block) {
      const auto [left, right] = render(playing);
      for (std::int64_t k = 0; k < 2048; ++k) {
        const std::int64_t frame = 2048 * block + k;
        if (frame < sounding) continue;
        // Half a frame ahead, halves upwards: the frame after the source position.
        ASSERT_FLOAT_EQ(left[k], static_cast<float>(ramp(static_cast<double>(frame) - 4000.0 + 1.0)))
            << "start " << startFrame << ", block " << block << ", frame " << k;
      }
    }
  }
}

TEST_F(PlayTrackTest, AFasterSourceRateStillReadsNearestFrames) {
  testing::putRamp(cache, "src", 20000, 48000.0);
  SynthNote* playing = note();
  playing->sourceOffset = 0.3 / 48000;
  const auto left = render(playing).first;
  for (int k = 0; k < 512; ++k) {
    const double position = 48000.0 * (0.3 / 48000 + k / 44100.0) + 0.5;
    ASSERT_NEAR(left[k], ramp(std::floor(position + 0.5)), 2e-7) << k;
  }
}

TEST_F(PlayTrackTest, OtherSpeedsInterpolateLinearly) {
  testing::putRamp(cache, "src", 20000);
  SynthNote* playing = note();
  playing->speed = 1.5;
  const auto left = render(playing).first;
  for (int k = 0; k < 512; ++k) ASSERT_NEAR(left[k], ramp(1.5 * k + 0.5), 2e-7) << k;
}

// A frames source read on demand, as a file read in place is, that counts the reads of each of
// its frames. Left sample i = i / 100000, as in a ramp.
class CountedFrames final : public BlockFrames {
 public:
  explicit CountedFrames(std::int64_t frames) : reads_(static_cast<std::size_t>(frames)) {}
  std::int64_t frames() const override { return static_cast<std::int64_t>(reads_.size()); }
  void read(std::int64_t first, std::int64_t count, float* left, float* right) const override {
    for (std::int64_t i = 0; i < count; ++i) {
      ++reads_[static_cast<std::size_t>(first + i)];
      left[i] = static_cast<float>(ramp(static_cast<double>(first + i)));
      right[i] = -left[i];
    }
  }
  // The reads of frames beyond the first read of each.
  std::int64_t rereads() const {
    std::int64_t total = 0;
    for (const std::int64_t count : reads_) total += std::max<std::int64_t>(count - 1, 0);
    return total;
  }

 private:
  mutable std::vector<std::int64_t> reads_;
};

// Where a track's note is released at a beat and its next note plays on from the same source
// position, each reads only the frames it sounds: a file read in place is read once, but for the
// release that both play and the few frames each block's window reaches past its own. What they
// play together is what one note playing on would.
TEST_F(PlayTrackLongBlocksTest, NotesMeetingAtABeatReadOnlyTheFramesEachSounds) {
  struct Case {
    const char* name;
    double speed;
    double releaseMs;
    double sourceRate = 44100.0;
  };
  const Case cases[] = {
      {"nearest frames, a cut", 1.0, 0.0},
      {"nearest frames, a 10-ms release", 1.0, 10.0},
      {"interpolated, a 10-ms release", 1.5, 10.0},
      {"backward, a 10-ms release", -1.0, 10.0},
      {"a 48-kHz source, a 10-ms release", 1.0, 10.0, 48000.0},
  };
  const double beat = 0.5, offset = 2.0;
  const std::int32_t blocks = 22;  // a second of output, the beat in block 10
  for (const Case& c : cases) {
    engine.reset();
    cache.resetChannel("src", 0);
    auto frames = std::make_shared<CountedFrames>(200000);
    cache.setSampleRate("src", c.sourceRate);
    cache.put(frames, "src", 0, 0, frames->frames(), 0);
    controls.override(72, ControlOverride{c.releaseMs, false});
    NoteRecord record;
    record.source = "src";
    record.speed = c.speed;
    record.sourceOffset = offset;
    SynthNote* released = engine.track.addNote(0.0, "none", 0, &mixer, record, &controls);
    released->setRelease(beat, 1.0);
    record.sourceOffset = offset + c.speed * beat;
    SynthNote* next = engine.track.addNote(beat, "none", 0, &mixer, record, &controls);
    std::int64_t reads = 0;
    for (std::int32_t block = 0; block < blocks; ++block) {
      const bool firstSounds = !released->finished;
      engine.renderBlock();
      const float* first = firstSounds ? engine.slotPointer(*released->lines.front()) : nullptr;
      const float* second = engine.slotPointer(*next->lines.front());
      reads += (first != nullptr) + (second != nullptr);
      for (std::int32_t k = 0; k < 2048; ++k) {
        const double time = (2048.0 * block + k) / 44100, past = time - beat;
        if (std::fabs(past) < 3.0 / 44100) continue;  // the frames at the beat, within rounding
        double envelope = 1.0, heard = first != nullptr ? first[4 * k] : 0.0;
        if (past > 0) {
          // The released note fades while the next one plays.
          envelope += c.releaseMs == 0.0 ? 0.0
                                         : 0.5 - 0.5 * std::cos(std::numbers::pi -
                                                                std::min(past * std::numbers::pi / (c.releaseMs / 1000),
                                                                         std::numbers::pi));
          ASSERT_NE(second, nullptr) << c.name << " at " << time << " s";
          heard += second[4 * k];
        }
        ASSERT_NEAR(heard, ramp(c.sourceRate * (offset + c.speed * time)) * envelope, 2.5e-5) << c.name << " at " << time << " s";
      }
    }
    const double together = c.releaseMs / 1000 * c.sourceRate * std::fabs(c.speed);
    EXPECT_LE(frames->rereads(), together + 6 * reads) << c.name;
  }
}

TEST_F(PlayTrackTest, AStalledSourceFadesItsLastFrameOutAndThenStaysSilent) {
  testing::putSource(cache, "src", 20000, [](std::int64_t) { return 0.5; });
  SynthNote* playing = note();
  render(playing);
  controls.override(140, ControlOverride{0.0, false});
  const auto fade = render(playing).first;
  for (int k = 0; k < 512; ++k) ASSERT_FLOAT_EQ(fade[k], static_cast<float>((1.0 - k / 512.0) * 0.5)) << k;
  const auto silent = render(playing).first;
  for (float value : silent) ASSERT_EQ(value, 0.0f);
}

TEST_F(PlayTrackTest, AttackRisesAlongARaisedCosineFromSilence) {
  testing::putSource(cache, "src", 20000, [](std::int64_t) { return 1.0; });
  controls.override(73, ControlOverride{12.0, false});
  SynthNote* playing = note();
  std::vector<float> left;
  for (int block = 0; block < 2; ++block) {
    const auto part = render(playing).first;
    left.insert(left.end(), part.begin(), part.end());
  }
  EXPECT_EQ(left[0], 0.0f);
  for (int k = 1; k < 1024; ++k) {
    const double since = k / 44100.0;
    const double expected = since < 0.012 ? 0.5 - 0.5 * std::cos(since * std::numbers::pi / 0.012) : 1.0;
    ASSERT_NEAR(left[k], expected, 1e-6) << k;
  }
}

TEST_F(PlayTrackTest, ReleaseFadesAfterTheDurationAndThenStopsReading) {
  testing::putSource(cache, "src", 20000, [](std::int64_t) { return 1.0; });
  for (double releaseMs : {0.0, 5.0}) {
    engine.reset();
    controls.override(72, ControlOverride{releaseMs, false});
    SynthNote* playing = note();
    playing->setRelease(256 / 44100.0, 1.0);
    const auto left = render(playing).first;
    for (int k = 0; k < 512; ++k) {
      if (k == 256) continue;  // the frame at the release itself, within rounding
      const double past = (k - 256) / 44100.0;
      double expected = 1.0;
      if (past > 0) {
        expected = releaseMs == 0.0
                       ? 0.0
                       : 0.5 - 0.5 * std::cos(std::numbers::pi - std::min(past * std::numbers::pi / (releaseMs / 1000), std::numbers::pi));
      }
      ASSERT_NEAR(left[k], expected, 1e-6) << releaseMs << " ms at " << k;
    }
  }
}

// Blocks with envelopes, a gain ramp or frames before the note's start: every frame as the
// frame loop computes it, to the last bit, with its summed `since` and gain.
TEST_F(PlayTrackTest, EnvelopedBlocksReadEveryFrameAsTheFrameLoopDoes) {
  struct Case {
    const char* name;
    double startFrames;  // the note's start, in frames from the block's (a quarter off the grid)
    double attackMs;
    double releaseMs;
    double releaseFrames;  // when above 0, the release time in frames
    bool gainRamp;         // control 20 goes from 0.5 to 1 across the block
  };
  const Case cases[] = {
      {"attack from a start inside the block", 100.25, 5.0, 0.0, 0.0, false},
      {"release inside the block", 0.25, 0.0, 3.0, 300.25, false},
      {"attack over a gain ramp", 0.25, 5.0, 0.0, 0.0, true},
      {"attack past the block's end", 0.25, 20.0, 0.0, 0.0, false},
  };
  testing::putRamp(cache, "src", 20000);
  for (const Case& c : cases) {
    engine.reset();
    controls.override(73, ControlOverride{c.attackMs, false});
    controls.override(72, ControlOverride{c.releaseMs, false});
    controls.applyUpdates({20, 5}, 0.0, 2, {0.5f, 0.25f, 1.0f, 0.25f});
    NoteRecord record;
    record.source = "src";
    record.gain = 0.8;
    record.gainControl = c.gainRamp ? 20 : 0;  // below 7: the note's own gain
    record.sourceOffset = 200.0 / 44100;
    const double start = c.startFrames / 44100;
    SynthNote* playing = engine.track.addNote(start, "none", 0, &mixer, record, &controls);
    if (c.releaseFrames > 0) playing->setRelease(c.releaseFrames / 44100, 1.0);
    const auto [left, right] = render(playing);
    const std::int32_t n = 512;
    const double gainStart = c.gainRamp ? 0.5 * 0.8 : 0.8, gainEnd = c.gainRamp ? 1.0 * 0.8 : 0.8;
    const double gainStep = (gainEnd - gainStart) / n, dt = 1.0 / 44100;
    const double attack = c.attackMs / 1000, release = c.releaseMs / 1000, duration = playing->duration;
    auto raised = [](double angle) { return 0.5 - 0.5 * core::jsmath::cos(angle); };
    double gain = gainStart, since = 0.0 - start;
    for (std::int32_t k = 0; k < n; ++k, gain += gainStep, since += dt) {
      if (since < 0) {
        ASSERT_EQ(left[k], 0.0f) << c.name << " at " << k;
        continue;
      }
      double envelope = gain;
      if (attack > since) envelope = raised(std::min(std::max(since * std::numbers::pi / attack, 0.0), std::numbers::pi)) * gain;
      if (since - duration > 0) {
        envelope *= raised(std::numbers::pi -
                           std::min(std::max((since - duration) * std::numbers::pi / release, 0.0), std::numbers::pi));
      }
      // Frame k reads half a frame ahead of source position k + 200 - start, a quarter off the
      // frames: the nearest frame is the one below that position plus one.
      const auto source = static_cast<float>(ramp(k + std::floor(200 - c.startFrames + 1)));
      ASSERT_EQ(left[k], static_cast<float>(source * envelope)) << c.name << " at " << k;
      ASSERT_EQ(right[k], static_cast<float>(-source * envelope)) << c.name << " at " << k;
    }
  }
}

TEST_F(PlayTrackTest, NothingIsReadOnceTheReleaseIsOver) {
  controls.override(72, ControlOverride{5.0, false});
  SynthNote* playing = note("absent");
  playing->setRelease(256 / 44100.0, 1.0);
  render(playing);
  EXPECT_EQ(cache.missCount(0), 1u);
  render(playing);
  EXPECT_EQ(cache.missCount(0), 1u);
}

TEST_F(PlayTrackTest, AGainControlFromSevenOnScalesTheGainAcrossTheBlock) {
  testing::putSource(cache, "src", 20000, [](std::int64_t) { return 1.0; });
  // Control 20 is 0.5 in this block and 1 in the next.
  controls.applyUpdates({20, 5}, 0.0, 2, {0.5f, 0.25f, 1.0f, 0.25f});
  NoteRecord record;
  record.source = "src";
  record.gain = 0.8;
  record.gainControl = 20;
  SynthNote* scaled = engine.track.addNote(0.0, "none", 0, &mixer, record, &controls);
  const auto left = render(scaled).first;
  for (int k = 0; k < 512; ++k) ASSERT_NEAR(left[k], 0.8 * (0.5 + 0.5 * k / 512.0), 1e-6) << k;

  engine.reset();
  record.gainControl = 5;  // below 7: ignored
  SynthNote* plain = engine.track.addNote(0.0, "none", 0, &mixer, record, &controls);
  for (float value : render(plain).first) ASSERT_FLOAT_EQ(value, 0.8f);
}

TEST_F(PlayTrackTest, BackwardPlayReadsEveryFrameOfItsWindow) {
  testing::putRamp(cache, "src", 200000);
  NoteRecord record;
  record.source = "src";
  record.sourceOffset = 2.0;
  record.speed = -3.0;
  SynthNote* playing = engine.track.addNote(0.0, "none", 0, &mixer, record, &controls);
  for (int block = 0; block < 2; ++block) {
    const auto left = render(playing).first;
    const double first = 2.0 * 44100 - 3.0 * 512 * block;
    for (int k = 0; k < 512; ++k) ASSERT_NEAR(left[k], ramp(first - 3.0 * k + 0.5), 2e-7) << block << " " << k;
  }
}

TEST_F(PlayTrackTest, AWindowThatGrowsPastTheScratchGrowsIt) {
  testing::putRamp(cache, "src", 200000);
  NoteRecord record;
  record.source = "src";
  record.speed = 12.0;  // 6144 frames per block: more than the first 4096 of scratch
  SynthNote* playing = engine.track.addNote(0.0, "none", 0, &mixer, record, &controls);
  const auto left = render(playing).first;
  for (int k = 0; k < 512; ++k) ASSERT_NEAR(left[k], ramp(12.0 * k + 0.5), 2e-7) << k;
}

TEST_F(PlayTrackTest, AMissingSourceIsSilentAndCountsOneMissPerBlock) {
  SynthNote* playing = note("absent");
  for (int block = 1; block <= 3; ++block) {
    for (float value : render(playing).first) ASSERT_EQ(value, 0.0f);
    EXPECT_EQ(cache.missCount(0), static_cast<std::uint64_t>(block));
  }
}

TEST_F(PlayTrackTest, WithoutAStreamCacheOnlySoundingNotesFail) {
  engine.streamCache = nullptr;
  SynthNote* playing = note();
  try {
    engine.renderBlock();
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "synth-engine-native: shdr_playTrack requires a stream cache (setStreamCache)");
  }
  // A note past its end that still sounds out the effects' latency is silent without a cache.
  engine.reset();
  testing::NullEffectsHost host;
  engine.effectsHost = &host;
  engine.tailAware = 1;
  engine.mixerLatency = 0.5;
  SynthNote* ended = note();
  ended->setRelease(0.001, 0.0);
  ended->fading = 1;
  engine.time = 0.1;
  engine.renderBlock();
  EXPECT_TRUE(ended->pastEnd());
  EXPECT_FALSE(ended->finished);
  (void)playing;
}

// A note past its end that still sounds out the effects' latency, its source in the cache: its
// block is silence, floats 0 and 1 of every frame of the output slot set to 0, and floats 2 and 3
// left as they were.
TEST_F(PlayTrackTest, AnEndedNoteSetsFloatsZeroAndOneOfEveryFrameOfItsSlotToZero) {
  testing::putRamp(cache, "src", 20000);
  testing::NullEffectsHost host;
  engine.effectsHost = &host;
  engine.tailAware = 1;
  engine.mixerLatency = 0.5;
  SynthNote* ended = note();
  ended->setRelease(0.001, 0.0);
  ended->fading = 1;
  engine.time = 0.1;
  engine.renderBlock();
  ASSERT_TRUE(ended->pastEnd());
  ASSERT_FALSE(ended->finished);
  TrackLineInfo output(engine.pool, 0, false);
  engine.pool.claim(output, 0, 1);
  float* slot = engine.slotPointer(output);
  ASSERT_NE(slot, nullptr);
  std::fill_n(slot, engine.slotFloats, 0.75f);
  const double from = engine.time;
  shaderPlayTrack(engine, nullptr, &output, *mixer.input, *ended, from, from, from + engine.blockDuration);
  for (std::int32_t frame = 0; frame < engine.options.blockSize; ++frame) {
    ASSERT_EQ(slot[4 * frame], 0.0f) << frame;
    ASSERT_EQ(slot[4 * frame + 1], 0.0f) << frame;
    ASSERT_EQ(slot[4 * frame + 2], 0.75f) << frame;
    ASSERT_EQ(slot[4 * frame + 3], 0.75f) << frame;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
