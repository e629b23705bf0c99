// The synth graph's objects: shader kinds, mixers and notes, finishing, the line pool's runs of
// slots, and the note track's choice of the notes that sound in a block.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

// Checks the bookkeeping behind rendering on small engines, without rendering a block: objects are
// built under engine.track.root and their fields and counters read back. Lines claim runs of slots
// from engine.pool, and the block index picks the slot inside a run. Notes enter through
// track.addNote and are asked for with activeNotes, which also resolves starts, counts late ones
// and finishes notes past their end, so the order and times of these calls matter. cutFrom and
// reset drop notes and report them through engine.noteEnded.
TEST(GraphModel, ShaderKindsComeFromExactNames) {
  // Near misses count as much as hits: "vst" in lower case, "playTrack " with a trailing space and
  // the empty name all give kShaderCopy, so a misspelt name becomes a plain copy and not an error.
  const std::pair<const char*, ShaderKind> cases[] = {
      {"playTrack", kShaderPlayTrack}, {"metronome", kShaderMetronome},
      {"noise", kShaderNoise},         {"#mixdown", kShaderMixdown},
      {"FT", kShaderFft},              {"iFT", kShaderIfft},
      {"EQ", kShaderEq},               {"MERGE_OUT", kShaderMergeOut},
      {"EQ-DELAY", kShaderEqDelay},    {"flanger-delay", kShaderFlangerDelay},
      {"VOICE_OVER_SIDECHAIN", kShaderVoiceOverSidechain}, {"VST", kShaderVst},
      {"vst", kShaderCopy},            {"playTrack ", kShaderCopy},
      {"", kShaderCopy},               {"unknown", kShaderCopy},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(shaderKindFromName(name), kind) << name;
}

TEST(GraphModel, MixersAndNotesStartWithTheirDefaults) {
  Engine engine(smallOptions());
  SynthMixer named(engine.track.root.get(), "playTrack");
  SynthMixer unnamed(engine.track.root.get(), "");
  ASSERT_TRUE(named.input);
  EXPECT_EQ(named.input->name, "playTrack");
  EXPECT_EQ(named.input->kind, kShaderPlayTrack);
  EXPECT_TRUE(std::isnan(named.input->params.lookback));
  EXPECT_FALSE(unnamed.input);
  EXPECT_GT(unnamed.id, named.id);
  EXPECT_GT(unnamed.generation, named.generation);
  EffectShaderInfo* effect = named.addEffect("EQ", ShaderParams{nullptr, 2, 0.5, {}, nullptr});
  EXPECT_EQ(effect->mixer, &named);
  EXPECT_EQ(effect->kind, kShaderEq);
  EXPECT_EQ(effect->lookbackUnknown, 1);

  NoteRecord record;
  record.channel = 4;
  // NaN marks a value the record leaves open. The note replaces it with speed 1 and offset 0, as a
  // NaN would spread into every time computed from it.
  record.speed = NAN;
  record.sourceOffset = NAN;
  SynthNote* note = engine.track.addNote(10.0, "none", 4, &named, record, nullptr);
  EXPECT_EQ(note->channel, 4u);
  EXPECT_EQ(note->speed, 1.0);
  EXPECT_EQ(note->sourceOffset, 0.0);
  // With no release set the end is still finite: 10 + 5400 + 4.5 = 5414.5.
  EXPECT_EQ(note->end, 10.0 + 5400.0 + 4.5);
  EXPECT_TRUE(std::isnan(note->drift));
  // The new end is returned, 12 + 0.5, while duration stops at the release: 12 - 10 = 2.
  EXPECT_EQ(note->setRelease(12.0, 0.5), 12.5);
  EXPECT_EQ(note->duration, 2.0);
  record.speed = 0.0;
  EXPECT_EQ(engine.track.addNote(0, "none", 4, &named, record, nullptr)->speed, 1.0);
}

TEST(GraphModel, FinishCallsEachListenerOnceAndReleasesTheSourceHold) {
  struct Hold : SourceHold {
    int* released;
    explicit Hold(int* counter) : released(counter) {}
    void release() override { ++*released; }
  };
  Engine engine(smallOptions());
  int holdReleases = 0, calls = 0, lateCalls = 0, ended = 0;
  engine.noteEnded = [&](SynthNote&) { ++ended; };
  SynthMixer mixer(engine.track.root.get(), "playTrack");
  NoteRecord record;
  record.sourceHold = std::make_shared<Hold>(&holdReleases);
  SynthNote* note = engine.track.addNote(0, "none", 0, &mixer, record, nullptr);
  // This listener grows the list while finish() is working through it. The added entry must not
  // run in the same finish, and push_back may move the vector's storage, so finish() cannot hold
  // iterators into it across a call.
  note->finishListeners.push_back([&](SynthBaseEntry& entry) {
    ++calls;
    entry.finishListeners.push_back([&](SynthBaseEntry&) { ++lateCalls; });
  });
  note->finishListeners.push_back([&](SynthBaseEntry&) { ++calls; });
  note->finish();
  EXPECT_TRUE(note->finished);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(lateCalls, 0);
  EXPECT_EQ(holdReleases, 1);
  EXPECT_FALSE(note->sourceHold);
  EXPECT_EQ(ended, 1);
}

class LinePoolTest : public ::testing::Test {
 protected:
  LinePoolTest() : engine(smallOptions(64)) {}
  // line(0) takes one slot per block and line(2) takes two, so a claim for 3 blocks needs 3 or 6
  // slots.
  TrackLineInfo line(std::int32_t slotsPerBlock) { return TrackLineInfo(engine.pool, slotsPerBlock, slotsPerBlock != 0); }
  Engine engine;
};

TEST_F(LinePoolTest, ClaimsRunsInsideOneChunk) {
  TrackLineInfo spectral = line(2);
  EXPECT_EQ(engine.pool.claim(spectral, 0, 3), 0);
  EXPECT_EQ(spectral.firstSlot, 0);
  EXPECT_EQ(spectral.slotCount, 6);
  EXPECT_EQ(engine.pool.usedSlots, 6);
  // 250 slots of chunk 0 used: a run of 10 does not fit in its last 6 and starts chunk 1.
  TrackLineInfo big = line(0);
  engine.pool.claim(big, 0, 244);
  TrackLineInfo straddling = line(0);
  engine.pool.claim(straddling, 0, 10);
  EXPECT_EQ(straddling.firstSlot, 256);
  // The other parity has a table of its own.
  TrackLineInfo odd = line(0);
  engine.pool.claim(odd, 1, 4);
  EXPECT_EQ(odd.firstSlot, 0);
  EXPECT_EQ(odd.pass, 1);
  // The account reaches to the highest slot used in each table, skipped slots included: 256 + 10 =
  // 266 even and 4 odd, so 270 slots of 64 frames at 16 bytes, 276480 bytes.
  const std::uint64_t expectedBytes = static_cast<std::uint64_t>(265 + 3 + 2) * 64 * 16;
  EXPECT_EQ(engine.pool.account.bytes(), expectedBytes);
}

TEST_F(LinePoolTest, AClaimAtTheSamePassAndSizeChangesNothingAndALaterPassWins) {
  TrackLineInfo a = line(0);
  engine.pool.claim(a, 2, 3);
  const std::int32_t first = a.firstSlot;
  EXPECT_EQ(engine.pool.claim(a, 2, 3), 2);
  EXPECT_EQ(a.firstSlot, first);
  EXPECT_EQ(engine.pool.usedSlots, 3);
  // A smaller pass keeps the line at its larger one; the size change takes a new run.
  EXPECT_EQ(engine.pool.claim(a, 1, 4), 2);
  EXPECT_EQ(engine.pool.usedSlots, 4);
  engine.pool.release(a);
  EXPECT_EQ(engine.pool.usedSlots, 0);
  EXPECT_EQ(a.slotCount, 0);
}

TEST_F(LinePoolTest, AFullPoolIsCountedAndTheLineTriesAgainWhenRoomReturns) {
  TrackLineInfo hog = line(0), other = line(0), late = line(0);
  engine.pool.claim(hog, 0, 256);
  engine.pool.claim(other, 0, 256);
  engine.pool.claim(late, 0, 8);
  EXPECT_EQ(late.firstSlot, -1);
  EXPECT_EQ(engine.pool.outOfBuffers.load(), 1);
  engine.pool.release(other);
  // Pass and size equal those of the failed claim, yet the line must not count as settled: without
  // a run it has to search again, and it gets the one freed at 256.
  EXPECT_EQ(engine.pool.claim(late, 0, 8), 0);
  EXPECT_EQ(late.firstSlot, 256);
  EXPECT_EQ(engine.pool.outOfBuffers.load(), 1);
}

TEST_F(LinePoolTest, SlotsFollowTheBlockIndexAndHistoryStaysInTheRun) {
  TrackLineInfo spectral = line(2);
  engine.pool.claim(spectral, 0, 3);
  engine.blockIndex = 4;
  spectral.updateSlot(engine.blockIndex);
  // Block 4 at two slots per block lands on 8 % 6 = 2. slotAt(-1) steps back one slot, to 1, while
  // lineOffsetAt(-1) steps back one block, to 6 % 6 = 0.
  EXPECT_EQ(spectral.slot, (2 * 4) % 6);
  EXPECT_EQ(spectral.slotAt(-1), 1);
  // Block 3's slot pair starts the run again.
  EXPECT_EQ(engine.lineOffsetAt(spectral, -1), 0);
  EXPECT_EQ(engine.lineOffset(spectral), 2 * 64 * 4);
}

class NoteTrackTest : public ::testing::Test {
 protected:
  NoteTrackTest() : engine(smallOptions(441)), mixer(engine.track.root.get(), "playTrack") {}
  SynthNote* add(double start, std::uint32_t channel = 0, const std::string& timeline = "none") {
    NoteRecord record;
    record.channel = static_cast<std::int32_t>(channel);
    return engine.track.addNote(start, timeline, channel, &mixer, record, nullptr);
  }
  std::vector<SynthNote*> active(double at) {
    std::vector<SynthNote*> notes;
    engine.track.activeNotes(at, false, notes);
    return notes;
  }
  Engine engine;  // blocks of 10 ms
  SynthMixer mixer;
};

TEST_F(NoteTrackTest, ANoteSoundsFromThreeBlocksBeforeItsStartUntilItsLimit) {
  SynthNote* note = add(1.0);
  note->setRelease(2.0, 0.5);
  // Three blocks of 10 ms before 1.0 is 0.97, so 0.965 is too early and 0.975 is in.
  EXPECT_TRUE(active(0.965).empty());
  EXPECT_EQ(active(0.975).size(), 1u);
  EXPECT_EQ(active(2.49).size(), 1u);
  // The end, 2.0 + 0.5, is exclusive, but reaching it does not finish the note; the call one block
  // later does.
  EXPECT_TRUE(active(2.5).empty());
  EXPECT_FALSE(note->finished);
  EXPECT_TRUE(active(2.51).empty());
  EXPECT_TRUE(note->finished);
  EXPECT_EQ(engine.missedStarts.load(), 0);
}

TEST_F(NoteTrackTest, AMissedStartIsCountedOnceAndTheNoteStillPlays) {
  SynthNote* note = add(1.0);
  EXPECT_EQ(active(1.5).size(), 1u);
  EXPECT_EQ(active(1.51).size(), 1u);
  EXPECT_EQ(engine.missedStarts.load(), 1);
  EXPECT_NEAR(engine.worstLateness, 0.5, 1e-12);
  EXPECT_EQ(note->startedAt, 1.0);
  // Within one block of its start is not late.
  add(1.525);
  active(1.53);
  EXPECT_EQ(engine.missedStarts.load(), 1);
}

TEST_F(NoteTrackTest, ANewTimelineIsAnchoredAtTheBlockWhereItIsFirstSeen) {
  SynthNote* plain = add(4.0);
  SynthNote* first = add(4.0, 0, "clip");
  active(10.0);
  EXPECT_EQ(plain->startResolved, 4.0);
  // A start of 4.0 first seen at 10.0 shifts the whole timeline by 6.0, and the later note
  // inherits that: 5 + 6 = 11.
  EXPECT_EQ(first->startResolved, 10.0);
  SynthNote* later = add(5.0, 0, "clip");
  active(10.01);
  EXPECT_EQ(later->startResolved, 11.0);
}

TEST_F(NoteTrackTest, CutKeepsEarlierNotesAndMarksTheirChannelFading) {
  SynthNote* early = add(1.0, 3);
  SynthNote* other = add(1.0, 4);
  // Dropped by the cut, so the pointer must not be read afterwards. It shares channel 3 with
  // early, which is why early is marked fading and the note on channel 4 is not.
  SynthNote* late = add(5.0, 3);
  int ended = 0;
  engine.noteEnded = [&](SynthNote&) { ++ended; };
  engine.track.cutFrom(2.0);
  ASSERT_EQ(engine.track.notes.size(), 2u);
  EXPECT_EQ(engine.track.notes[0].get(), early);
  EXPECT_EQ(engine.track.notes[1].get(), other);
  EXPECT_EQ(early->fading, 1);
  EXPECT_EQ(other->fading, 0);
  EXPECT_EQ(ended, 1);
  (void)late;
}

TEST_F(NoteTrackTest, UnfinishedNotesBehindDroppedOnesStillSoundAfterACut) {
  add(9.0)->finish();  // stopped early; dropped by the cut
  add(0.0)->setRelease(0.1, 0.0);
  SynthNote* kept = add(1.0);
  active(0.5);  // finishes the second note
  active(0.6);  // the scan now starts at the third
  // Dropping the note at 9.0 moves those behind it forward in the list. A scan start left at index
  // 2 would step over kept, and the note would never sound.
  engine.track.cutFrom(5.0);
  const auto notes = active(1.0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], kept);
}

TEST_F(NoteTrackTest, ResetFinishesEverythingAndForgetsTimelines) {
  SynthNote* note = add(1.0, 0, "clip");
  active(3.0);
  int ended = 0;
  engine.noteEnded = [&](SynthNote&) { ++ended; };
  engine.track.reset();
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(engine.track.notes.empty());
  // One base survives the reset, so the table is not simply emptied; the shift learned for "clip"
  // is gone.
  EXPECT_EQ(engine.track.timeBases.size(), 1u);
  EXPECT_EQ(engine.track.firstActive, 0);
  (void)note;
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
