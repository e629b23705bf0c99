// Pass planning and pass groups: lines per chain, the layout of passes, groups that meet in a
// shared line, parallel groups, and the source-time window of a note's first pass.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

struct Desk {
  explicit Desk(SynthOptions options = smallOptions(64)) : engine(options), controls(engine, 1.0) {
    engine.streamCache = &cache;
    controls.channel = 0;
  }
  SynthNote* note(SynthMixer& mixer, const std::string& source, std::uint32_t channel = 0, double start = 0.0) {
    NoteRecord record;
    record.channel = static_cast<std::int32_t>(channel);
    record.source = source;
    return engine.track.addNote(start, "none", channel, &mixer, record, &controls);
  }
  std::vector<float> ringLeft(std::int64_t block) {
    std::vector<float> out(static_cast<std::size_t>(engine.options.blockSize));
    const float* ring = engine.ring + (block % 16) * engine.slotFloats;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = ring[4 * i];
    return out;
  }
  Engine engine;
  StreamCache cache;
  ControlHandler controls;
};

TEST(Passes, APlayTrackNoteUnderTheRootTakesTwoPassesIntoTheRing) {
  Desk desk;
  testing::putRamp(desk.cache, "ramp", 10000);
  SynthMixer mixer(desk.engine.track.root.get(), "playTrack");
  SynthNote* note = desk.note(mixer, "ramp");
  desk.engine.renderBlock();
  // The root's own line counts in the pass count; no chain uses it.
  EXPECT_EQ(desk.engine.passCount, 3);
  ASSERT_EQ(note->passLines.size(), 2u);
  ASSERT_EQ(note->passShaders.size(), 2u);
  EXPECT_EQ(note->passShaders[0], mixer.input.get());
  EXPECT_EQ(note->passShaders[1], &desk.engine.mixdown);
  EXPECT_EQ(note->passLines[1], mixer.lines.front().get());
  // Frame k reads source frame k + 1 (p = k + 0.5 rounds up); the attack (20 ms by default) fades in.
  const auto left = desk.ringLeft(0);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_GT(left[63], 0.0f);
  EXPECT_LT(left[63], 64 / 100000.0f);
  EXPECT_EQ(desk.engine.emptyBlocks, 0);
}

TEST(Passes, TwoNotesOfOneMixerMeetInItsFirstLineThroughOneMixdownGroup) {
  Desk desk;
  testing::putRamp(desk.cache, "a", 10000);
  testing::putRamp(desk.cache, "b", 10000);
  SynthMixer parent(desk.engine.track.root.get(), "");
  SynthMixer notes(&parent, "playTrack");
  SynthNote* first = desk.note(notes, "a");
  SynthNote* second = desk.note(notes, "b");
  desk.engine.renderBlock();
  // first: playTrack, mixdown into notes' line, mixdown into parent's line -> root.
  // second: playTrack, then adds into notes' first line (which the first walk already passed).
  EXPECT_EQ(first->passLines.size(), 3u);
  ASSERT_EQ(second->passLines.size(), 2u);
  EXPECT_EQ(second->passLines[1], notes.lines.front().get());
  EXPECT_EQ(second->passShaders[1], &desk.engine.mixdown);
  EXPECT_EQ(first->passLines[1], second->passLines[1]);
  // The shared line holds both notes: twice one note's block.
  const auto shared = testing::lineLeft(desk.engine, *notes.lines.front());
  const auto own = testing::lineLeft(desk.engine, *first->lines.front());
  for (std::size_t i = 0; i < own.size(); ++i) ASSERT_FLOAT_EQ(shared[i], 2 * own[i]) << i;
}

TEST(Passes, EffectStagesKeepTheirLookbackOfHistory) {
  Desk desk;
  testing::putRamp(desk.cache, "a", 10000);
  SynthMixer channel(desk.engine.track.root.get(), "");
  channel.addEffect("one", ShaderParams{});
  channel.addEffect("two", ShaderParams{nullptr, 2, NAN, {}, nullptr});
  channel.addEffect("three", ShaderParams{nullptr, 0, 10 * desk.engine.blockDuration, {}, nullptr});
  SynthMixer notes(&channel, "playTrack");
  desk.note(notes, "a");
  desk.engine.renderBlock();
  ASSERT_EQ(notes.lines.size(), 4u);
  EXPECT_EQ(notes.lines[0]->slotCount, 3);
  EXPECT_EQ(notes.lines[1]->slotCount, 3);
  EXPECT_EQ(notes.lines[2]->slotCount, 2 * 11);  // after "two": two slots per block
  EXPECT_EQ(notes.lines[3]->slotCount, 1);
  for (auto& effect : channel.effects) EXPECT_EQ(effect->lookbackUnknown, 0);
  // Names outside the table copy their input: the chain passes the note through.
  const auto last = testing::lineLeft(desk.engine, *notes.lines[3]);
  const auto first = testing::lineLeft(desk.engine, *notes.lines[0]);
  EXPECT_EQ(last, first);
}

TEST(Passes, WorkerCounts) {
  struct Case {
    std::int32_t threads;
    bool rendering;
    std::int32_t hardware;
    std::int32_t workers;
  };
  const Case cases[] = {{0, false, 16, 4}, {0, true, 16, 14}, {0, false, 2, 1}, {0, true, 2, 1},
                        {3, false, 16, 3}, {32, true, 16, 16}, {1, true, 16, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(Engine::passWorkers(c.threads, c.rendering, c.hardware), c.workers)
        << c.threads << " " << c.rendering << " " << c.hardware;
  }
}

// Five channels of notes: parallel groups give exactly the block that one thread gives.
std::vector<float> renderFiveChannels(std::int32_t threads, std::int64_t* parallelPasses) {
  Desk desk(smallOptions(256, threads));
  std::vector<std::unique_ptr<SynthMixer>> mixers;
  SynthMixer master(desk.engine.track.root.get(), "");
  for (std::uint32_t channel = 0; channel < 5; ++channel) {
    const std::string key = "sine" + std::to_string(channel);
    testing::putSine(desk.cache, key, 20000, 220.0 * (channel + 1));
    mixers.push_back(std::make_unique<SynthMixer>(&master, "playTrack"));
    desk.note(*mixers.back(), key, channel);
  }
  std::vector<float> out;
  for (int block = 0; block < 4; ++block) {
    desk.engine.renderBlock();
    const auto left = desk.ringLeft(block);
    out.insert(out.end(), left.begin(), left.end());
  }
  *parallelPasses = desk.engine.parallelPasses;
  return out;
}

TEST(Passes, ParallelGroupsRenderWhatOneThreadRenders) {
  std::int64_t serialPasses = 0, parallelPasses = 0;
  const auto serial = renderFiveChannels(1, &serialPasses);
  const auto parallel = renderFiveChannels(4, &parallelPasses);
  EXPECT_EQ(serialPasses, 0);
  EXPECT_GT(parallelPasses, 0);
  ASSERT_EQ(serial.size(), parallel.size());
  EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0);
  EXPECT_GT(*std::max_element(serial.begin(), serial.end()), 0.5f);
}

TEST(Passes, TheFirstPassWindowAdvancesWithTheSpeedOfEachBlock) {
  Desk desk(smallOptions(441));
  SynthMixer mixer(desk.engine.track.root.get(), "copy-through");
  SynthNote* note = desk.note(mixer, "");
  note->sourceOffset = 1.0;
  desk.engine.renderBlock();
  // Speed 1: drift stays at the start, the window is [time - start + offset, + block).
  EXPECT_DOUBLE_EQ(note->drift, 0.0);
  desk.controls.override(140, ControlOverride{2.0, false});
  desk.engine.renderBlock();
  // The block at speed 2 moved the drift back by one block: the next window starts one block
  // later than at speed 1.
  EXPECT_DOUBLE_EQ(note->drift, -desk.engine.blockDuration);
  desk.controls.release(140);
  desk.engine.renderBlock();
  // The third block started at 2 blocks; its window started at 3 blocks into the source's offset.
  EXPECT_DOUBLE_EQ(desk.engine.time - desk.engine.blockDuration - note->drift + 1.0, 1.0 + 3 * desk.engine.blockDuration);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
