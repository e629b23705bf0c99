// The metronome click, the noise generator and the mix-down.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/shaders/shader_dispatch.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

// Plays one generator on channel 32 of a small engine, so a test can add a note, step block by
// block and read the note's own line. Members are built in declaration order and destroyed in
// reverse: the engine must stay first, because the controls and the mixer are constructed from it.
struct GeneratorDesk {
  GeneratorDesk(const char* generator, std::int32_t blockSize)
      : engine(smallOptions(blockSize)), controls(engine, 1.0), mixer(engine.track.root.get(), generator) {
    // The same channel number that note() gives to addNote.
    controls.channel = 32;
    controls.override(7, ControlOverride{0.0, false});  // 0 dB
  }
  SynthNote* note(double start, std::int32_t noteNumber = 69, double gain = 1.0) {
    NoteRecord record;
    record.noteNumber = noteNumber;
    record.gain = gain;
    return engine.track.addNote(start, "none", 32, &mixer, record, &controls);
  }
  // Each call advances the engine by one block, so a test reaches the third block by calling this
  // three times. A slot holds four floats per frame, of which the first two are left and right.
  std::pair<std::vector<float>, std::vector<float>> render(SynthNote* playing) {
    engine.renderBlock();
    const float* slot = engine.slotPointer(*playing->lines.front());
    std::vector<float> left(static_cast<std::size_t>(engine.options.blockSize)), right(left.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
      left[i] = slot[4 * i];
      right[i] = slot[4 * i + 1];
    }
    return {left, right};
  }
  Engine engine;
  ControlHandler controls;
  SynthMixer mixer;
};

TEST(GeneratorShaders, MetronomeClickIsA440HzSquareWaveThatDecays) {
  GeneratorDesk desk("metronome", 4410);
  SynthNote* click = desk.note(0.0);
  const auto [left, right] = desk.render(click);
  int flips = 0;
  for (std::size_t i = 1; i < left.size(); ++i) {
    // A square wave changes sign twice per period, so 44 periods give 88 changes. The last would
    // fall at frame 4410, just past the block, hence the tolerance of one.
    if ((left[i] < 0) != (left[i - 1] < 0)) ++flips;
  }
  EXPECT_NEAR(flips, 88, 1);  // 44 periods in 100 ms
  EXPECT_EQ(left[0], 1.0f);
  // Frame 441 is 10 ms in, where the envelope has fallen to 1/e; the absolute value drops the
  // square's sign.
  EXPECT_NEAR(std::fabs(left[441]), std::exp(-1.0), 1e-6);
  EXPECT_EQ(left, right);
}

TEST(GeneratorShaders, FramesBeforeANotesStartAreSilent) {
  GeneratorDesk desk("metronome", 441);
  // 0.025 s is frame 1102.5; the third block begins at frame 882, so the note starts at 220.5
  // within it and frame 221 is the first to sound.
  SynthNote* click = desk.note(0.025);  // starts in the third block
  const auto left = desk.render(click).first;
  for (float value : left) ASSERT_EQ(value, 0.0f);
  desk.render(click);
  const auto third = desk.render(click).first;
  for (int k = 0; k < 220; ++k) ASSERT_EQ(third[k], 0.0f) << k;
  EXPECT_NE(third[221], 0.0f);
}

TEST(GeneratorShaders, NoiseDrawsOnlyForSoundingFrames) {
  GeneratorDesk early("noise", 256), late("noise", 256);
  early.controls.override(202, ControlOverride{1.0, false});
  late.controls.override(202, ControlOverride{1.0, false});
  SynthNote* first = early.note(0.0);
  SynthNote* second = late.note(late.engine.blockDuration);
  const auto a = early.render(first);
  const auto before = late.render(second);  // a block before the start: no draws
  for (float value : before.first) ASSERT_EQ(value, 0.0f);
  const auto b = late.render(second);
  // Exact equality holds only if the silent block left the noise sequence where it began.
  EXPECT_EQ(b.first, a.first);
  EXPECT_EQ(b.second, a.second);
  // A spread of 1 is independent on the two sides, 0 the same on both.
  EXPECT_NE(a.first, a.second);
  GeneratorDesk mono("noise", 256);
  mono.controls.override(202, ControlOverride{0.0, false});
  const auto same = mono.render(mono.note(0.0));
  EXPECT_EQ(same.first, same.second);
  float peak = 0.0f;
  for (float value : same.first) peak = std::max(peak, std::fabs(value));
  // Two silent sides would also compare equal, so the peak shows that noise was really produced.
  EXPECT_GT(peak, 0.5f);
  EXPECT_LE(peak, 1.0f);
}

TEST(GeneratorShaders, MixdownAddsOneSlotWhenTheLinesHoldDifferentCounts) {
  Engine engine(smallOptions(64));
  TrackLineInfo spectra(engine.pool, 2, true), time(engine.pool, 0, false);
  engine.pool.claim(spectra, 0, 1);
  engine.pool.claim(time, 0, 2);
  float* in = engine.slotPointer(spectra);
  for (std::int64_t i = 0; i < 2 * engine.slotFloats; ++i) in[i] = 1.0f;
  float* out = engine.slotPointer(time);
  for (std::int64_t i = 0; i < 2 * engine.slotFloats; ++i) out[i] = 0.5f;
  NoteRecord record;
  SynthMixer mixer(engine.track.root.get(), "");
  SynthNote* note = engine.track.addNote(0, "none", 0, &mixer, record, nullptr);
  shaderMixdown(engine, &spectra, &time, engine.mixdown, *note, 0, 0, 0);
  // 0.5 already there plus 1.0 gives 1.5, so the mix-down adds instead of overwriting; the second
  // slot keeps its 0.5.
  for (std::int64_t i = 0; i < engine.slotFloats; ++i) ASSERT_EQ(out[i], 1.5f) << i;
  for (std::int64_t i = engine.slotFloats; i < 2 * engine.slotFloats; ++i) ASSERT_EQ(out[i], 0.5f) << i;
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
