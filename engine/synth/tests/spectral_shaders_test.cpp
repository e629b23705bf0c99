// The spectral chain ("FT", "EQ", "iFT", "MERGE_OUT") and the ducking node: the chain gives back
// its input half a block late on both transform paths, and the equaliser's curve, its sidechain
// and the ducking follow numpy renditions of their formulas (spectral_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/synth/engine.h"
#include "engine/synth/shaders/blur_array.h"
#include "engine/synth/shaders/eq_tracker.h"
#include "engine/synth/shaders/merge_tracker.h"
#include "engine/synth/tests/synth_test_support.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::synth {
namespace {

using nlohmann::json;
using testing::smallOptions;

// Runs the numpy rendition of one formula on a case and returns its answer.
json numpyReference(const std::string& mode, const json& input) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("synth-reference-" + std::to_string(::getpid()) + "-" + mode);
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.json", out = dir / "out.json";
  std::ofstream(in) << input.dump();
  const auto reference = test_folders::source() / "engine/synth/tests/spectral_reference.py";
  const std::string command =
      "/usr/bin/python3 '" + reference.string() + "' " + mode + " '" + in.string() + "' '" + out.string() + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("numpy reference failed: " + command);
  json answer = json::parse(std::ifstream(out));
  std::filesystem::remove_all(dir);
  return answer;
}

std::vector<float> slotFloats(Engine& engine, TrackLineInfo& line, int slots) {
  const float* slot = engine.slotPointer(line);
  return std::vector<float>(slot, slot + slots * engine.slotFloats);
}

// One channel: a note mixer playing a source through FT, EQ, iFT and MERGE_OUT.
struct SpectralChannel {
  SpectralChannel(Engine& engine, SynthMixer* parent, std::int32_t channel)
      : controls(engine, 1.0), spectral(parent, ""), notes(&spectral, "playTrack") {
    controls.channel = channel;
    // A unity curve (all three bands at 1, no band level, finite band and crossover widths) and
    // 0 dB unless a test says otherwise.
    for (std::uint32_t control : {106u, 107u, 108u}) controls.override(control, ControlOverride{1.0, false});
    const std::pair<std::uint32_t, double> shape[] = {{102, 1000.0}, {103, 0.5}, {105, 0.5}, {109, 200.0},
                                                      {110, 0.5},    {111, 5000.0}, {112, 0.5}};
    for (const auto& [control, value] : shape) controls.override(control, ControlOverride{value, false});
    controls.override(7, ControlOverride{0.0, false});
    controls.override(73, ControlOverride{0.0, false});
    fft = spectral.addEffect("FT", ShaderParams{nullptr, 2, NAN, {}, nullptr});
    eq = spectral.addEffect("EQ", ShaderParams{&controls, 2, NAN, {}, nullptr});
    ifft = spectral.addEffect("iFT", ShaderParams{nullptr, 2, NAN, {}, nullptr});
    merge = spectral.addEffect("MERGE_OUT", ShaderParams{nullptr, 0, NAN, {}, nullptr});
  }
  // Plays from a quarter frame in, so that every frame reads the source frame after it.
  SynthNote* play(Engine& engine, const std::string& source, double start = 0.0) {
    NoteRecord record;
    record.source = source;
    record.channel = controls.channel;
    record.sourceOffset = 0.25 / 44100;
    return engine.track.addNote(start, "none", static_cast<std::uint32_t>(controls.channel), &notes, record, &controls);
  }
  EQTracker& eqState() { return static_cast<EQTracker&>(*eq->state); }
  // The lines of the note mixer: 0 input, 1 spectra, 2 equalised, 3 frames, 4 merged.
  TrackLineInfo& line(int stage) { return *notes.lines[static_cast<std::size_t>(stage)]; }

  ControlHandler controls;
  SynthMixer spectral;
  SynthMixer notes;
  EffectShaderInfo* fft = nullptr;
  EffectShaderInfo* eq = nullptr;
  EffectShaderInfo* ifft = nullptr;
  EffectShaderInfo* merge = nullptr;
};

struct SpectralDesk {
  explicit SpectralDesk(std::int32_t blockSize, bool fast) : engine(smallOptions(blockSize)) {
    engine.streamCache = &cache;
    engine.fastEq = fast ? 1 : 0;
  }
  Engine engine;
  StreamCache cache;
};

// The chain as a whole: out block b frame k = the source's frame b n + k - n / 2 + 1.
void expectChainDelaysByHalfABlock(bool fast) {
  SpectralDesk desk(256, fast);
  testing::putSine(desk.cache, "sine", 20000, 1000.0, 0.5);
  SpectralChannel channel(desk.engine, desk.engine.track.root.get(), 0);
  channel.play(desk.engine, "sine");
  const auto source = [](double frame) { return 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * frame / 44100.0); };
  for (int block = 0; block < 6; ++block) {
    desk.engine.renderBlock();
    const auto merged = testing::lineLeft(desk.engine, channel.line(4));
    for (int k = 0; k < 256; ++k) {
      if (block == 0 && k == 128) continue;  // where the note-start silence ends, within rounding
      const std::int64_t frame = static_cast<std::int64_t>(block) * 256 + k - 128;
      // The first half block after the note starts is silent.
      const double expected = frame < 0 ? 0.0 : source(static_cast<double>(frame + 1)) * std::pow(10.0, 0.0);
      ASSERT_NEAR(merged[k], expected, 2e-5) << (fast ? "fast" : "pairs") << " block " << block << " frame " << k;
    }
  }
}

TEST(SpectralChain, GivesBackItsInputHalfABlockLateOnBothTransformPaths) {
  expectChainDelaysByHalfABlock(true);
  expectChainDelaysByHalfABlock(false);
}

// While the equaliser leaves the spectra as they are (two blocks in a row), the chain gives out its
// input half a block late bit for bit: the transforms' rounding would move a 24-bit sample.
void expectFlatChainIsExact(bool fast) {
  constexpr std::int32_t n = 256;
  SpectralDesk desk(n, fast);
  // 16-bit values, as a 16-bit file gives them.
  const auto source = [](std::int64_t i) {
    return std::round(16000.0 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 44100.0)) / 32768.0;
  };
  testing::putSource(desk.cache, "sine", 20000, source);
  SpectralChannel channel(desk.engine, desk.engine.track.root.get(), 0);
  channel.play(desk.engine, "sine");
  for (int block = 0; block < 12; ++block) {
    // A curve on blocks 4 and 5: those go through the transforms, and so does block 6, whose first
    // half still holds block 5's spectra.
    const bool curved = block == 4 || block == 5;
    channel.controls.override(108, ControlOverride{curved ? 0.5 : 1.0, false});
    desk.engine.renderBlock();
    const auto merged = testing::lineLeft(desk.engine, channel.line(4));
    std::int32_t exact = 0;
    for (int k = 0; k < n; ++k) {
      const std::int64_t frame = static_cast<std::int64_t>(block) * n + k - n / 2 + 1;
      exact += frame >= 0 && merged[k] == static_cast<float>(source(frame)) ? 1 : 0;
    }
    const bool flat = block >= 2 && block != 4 && block != 5 && block != 6;
    if (flat) {
      EXPECT_EQ(exact, n) << (fast ? "fast" : "pairs") << " block " << block;
    } else if (curved) {
      EXPECT_LT(exact, n / 2) << (fast ? "fast" : "pairs") << " block " << block << ": the curve is heard";
    }
  }
}

TEST(SpectralChain, WithAFlatEqualiserItGivesOutItsInputBitForBit) {
  expectFlatChainIsExact(true);
  expectFlatChainIsExact(false);
}

// The volume that "MERGE_OUT" applies to block b, whose audio the desk played from (b - 1/2) d to
// (b + 1/2) d: at each end the gain where two blocks' volumes meet, so that a change between two
// blocks lands at the frame where their audio meets, a step to -144 (silence) inside the note
// included. Next to the lane's silence (-144 before the note starts or after its release) the
// sounding block's gain holds, so that a clip is at its level from its first frame to its last.
TEST(MergeOut, AVolumeChangeLandsWhereTheBlocksItActsOnMeet) {
  constexpr std::int32_t n = 256;
  const double d = n / 44100.0;
  const double gain = std::pow(10.0, -20.0 / 20);
  struct Row {
    const char* name;
    float before, after;  // dB up to block 5, from block 6 on
    double start, release;  // the note's, in blocks
    double meet;            // the gain where blocks 5 and 6 meet
  };
  const Row rows[] = {
      {"a step down", 0.0f, -20.0f, 0, 100, (1 + gain) / 2},
      {"a step up", -20.0f, 0.0f, 0, 100, (1 + gain) / 2},
      {"a step to silence inside the note", 0.0f, -144.0f, 0, 100, 0.5},
      {"a step up from silence inside the note", -144.0f, 0.0f, 0, 100, 0.5},
      {"a step to silence just before the note's release", 0.0f, -144.0f, 0, 6.5, 0.5},
      // The note starts its attack before its clip begins, where block 5 still reads -144.
      {"a clip starts just before block 5", -144.0f, 0.0f, 4.75, 100, 1.0},
      {"a clip starts inside block 5", -144.0f, 0.0f, 5.25, 100, 1.0},
      // The evaluator gives the clip's volume for a block past its end.
      {"a clip ends a block before the silence", 0.0f, -144.0f, 0, 4.75, 1.0},
  };
  for (const Row& row : rows) {
    SpectralDesk desk(n, true);
    testing::putSource(desk.cache, "dc", 20000, [](std::int64_t) { return 0.5; });
    SpectralChannel channel(desk.engine, desk.engine.track.root.get(), 0);
    channel.controls.release(7);
    std::vector<float> volumes;
    for (int block = 0; block < 12; ++block) volumes.push_back(block < 6 ? row.before : row.after);
    channel.controls.applyUpdates({7}, 0.0, 12, volumes);
    SynthNote* note = channel.play(desk.engine, "dc", row.start * d);
    note->setRelease(row.release * d, 0.5);
    std::vector<float> out;
    for (int block = 0; block < 8; ++block) {
      desk.engine.renderBlock();
      // Up to three blocks before the note starts the channel has no lines: it is silent.
      if (channel.notes.lines.size() <= 4) {
        out.resize(out.size() + n, 0.0f);
        continue;
      }
      const auto merged = testing::lineLeft(desk.engine, channel.line(4));
      out.insert(out.end(), merged.begin(), merged.end());
    }
    // Output frame f is what the desk played at f - n/2; it plays the source from the note's start
    // to its release.
    const auto audible = [&](std::int64_t frame) {
      const double played = static_cast<double>(frame - n / 2);
      return played >= row.start * n + 2 && played <= row.release * n - 2;
    };
    // A block's gain ramp, its first and last gain, from the frames farthest apart that play.
    struct Ramp {
      double first, last;
    };
    const auto rampOf = [&](int block) -> std::optional<Ramp> {
      std::int64_t from = -1, to = -1;
      for (std::int64_t k = 0; k < n; ++k) {
        if (!audible(block * n + k)) continue;
        if (from < 0) from = k;
        to = k;
      }
      if (from < 0 || to - from < n / 8) return std::nullopt;
      const auto gainAt = [&](std::int64_t k) { return out[static_cast<std::size_t>(block * n + k)] / 0.5; };
      const double step = (gainAt(to) - gainAt(from)) / static_cast<double>(to - from);
      const double first = gainAt(from) - step * static_cast<double>(from);
      return Ramp{first, first + step * n};
    };
    const std::optional<Ramp> five = rampOf(5), six = rampOf(6);
    ASSERT_TRUE(five || six) << row.name;
    if (five) {
      EXPECT_NEAR(five->last, row.meet, 1e-5) << row.name;
    }
    if (six) {
      EXPECT_NEAR(six->first, row.meet, 1e-5) << row.name;
    }
    // Well inside blocks 4 and 7 the volume is the records' own.
    if (audible(4 * n + n / 2)) {
      EXPECT_NEAR(out[4 * n + n / 2] / 0.5, std::pow(10.0, row.before / 20), 1e-6) << row.name;
    }
    if (audible(7 * n + n / 2)) {
      EXPECT_NEAR(out[7 * n + n / 2] / 0.5, std::pow(10.0, row.after / 20), 1e-6) << row.name;
    }
  }
}

TEST(SpectralChain, BothTransformPathsGiveTheSameSpectra) {
  std::vector<float> spectra[2];
  for (bool fast : {false, true}) {
    SpectralDesk desk(512, fast);
    testing::putSine(desk.cache, "sine", 20000, 3000.0, 0.5);
    SpectralChannel channel(desk.engine, desk.engine.track.root.get(), 0);
    channel.play(desk.engine, "sine");
    desk.engine.renderBlock();
    desk.engine.renderBlock();
    spectra[fast ? 1 : 0] = slotFloats(desk.engine, channel.line(1), 2);
  }
  ASSERT_EQ(spectra[0].size(), spectra[1].size());
  for (std::size_t i = 0; i < spectra[0].size(); ++i) ASSERT_NEAR(spectra[0][i], spectra[1][i], 2e-4) << i;
}

TEST(SpectralChain, ABlockSizeWithoutASetupFailsOnTheFastPathOnly) {
  for (bool fast : {false, true}) {
    SpectralDesk desk(100, fast);
    testing::putSine(desk.cache, "sine", 20000, 1000.0);
    SpectralChannel channel(desk.engine, desk.engine.track.root.get(), 0);
    channel.play(desk.engine, "sine");
    if (fast) {
      EXPECT_THROW(desk.engine.renderBlock(), std::invalid_argument);
    } else {
      EXPECT_NO_THROW(desk.engine.renderBlock());
    }
  }
}

TEST(SpectralEq, CurveAndFilterSweepFollowTheirFormulas) {
  struct Setting {
    double filterLevel;
    double bandLevel;
    double speed;
  };
  for (const Setting& setting : {Setting{0.0, 0.6, 1.0}, Setting{0.2, -0.4, 1.0}, Setting{-0.3, 0.6, 0.05}}) {
    SpectralDesk desk(2048, true);
    testing::putSine(desk.cache, "sine", 20000, 1000.0);
    SpectralChannel channel(desk.engine, desk.engine.track.root.get(), 0);
    json controls = {{"n", 2048},           {"fs", 44100},         {"bandFrequency", 1000.0}, {"bandWidth", 0.5},
                     {"bandLevel", setting.bandLevel}, {"bandSmooth", 0.3}, {"low", 0.5},      {"mid", 1.0},
                     {"high", 1.5},         {"lowFrequency", 200.0}, {"lowWidth", 0.2},      {"highFrequency", 4000.0},
                     {"highWidth", 0.3},    {"filterLevel", setting.filterLevel}, {"resonanceLow", 0.5},
                     {"resonanceHigh", 1.0}, {"speed", setting.speed}};
    const std::pair<std::uint32_t, const char*> numbers[] = {
        {102, "bandFrequency"}, {103, "bandWidth"},  {104, "bandLevel"},     {105, "bandSmooth"},
        {106, "low"},           {107, "mid"},        {108, "high"},          {109, "lowFrequency"},
        {110, "lowWidth"},      {111, "highFrequency"}, {112, "highWidth"},  {113, "filterLevel"},
        {114, "resonanceLow"},  {115, "resonanceHigh"}, {140, "speed"}};
    for (const auto& [number, name] : numbers) {
      channel.controls.override(number, ControlOverride{controls[name].get<double>(), false});
    }
    channel.play(desk.engine, "sine");
    desk.engine.renderBlock();
    const auto expected = numpyReference("curve", controls)["curve"].get<std::vector<double>>();
    const EQTracker& eq = channel.eqState();
    ASSERT_EQ(eq.curve.size(), expected.size());
    for (std::size_t m = 0; m < expected.size(); ++m) {
      ASSERT_NEAR(eq.curve[m], expected[m], 1e-9) << "filter " << setting.filterLevel << " bin " << m;
      ASSERT_FLOAT_EQ(eq.gains[0][m], static_cast<float>(eq.curve[m]));
    }
    if (setting.filterLevel != 0) {
      EXPECT_EQ(eq.curve[0], 0.0);
    }
  }
}

TEST(SpectralEq, SidechainCompressionFollowsItsSourceLikeTheFormula) {
  SpectralDesk desk(2048, true);
  testing::putSine(desk.cache, "quiet", 100000, 500.0, 0.1);
  testing::putSine(desk.cache, "voice", 100000, 800.0, 0.8);
  SpectralChannel music(desk.engine, desk.engine.track.root.get(), 0);
  SpectralChannel voice(desk.engine, desk.engine.track.root.get(), 1);
  music.eq->params.sideInputs.push_back(voice.eq);
  music.controls.override(167, ControlOverride{-30.0, false});
  music.controls.override(168, ControlOverride{10.0, false});
  music.controls.override(169, ControlOverride{200.0, false});
  music.play(desk.engine, "quiet");
  voice.play(desk.engine, "voice");
  json blocks = json::array();
  for (int block = 0; block < 5; ++block) {
    desk.engine.renderBlock();
    // From block 1 on, the voice's EQ ran in the block before: its spectra are a source.
    if (block >= 1) {
      const auto spectra = slotFloats(desk.engine, voice.line(1), 2);
      blocks.push_back({std::vector<float>(spectra.begin(), spectra.begin() + desk.engine.slotFloats),
                        std::vector<float>(spectra.begin() + desk.engine.slotFloats, spectra.end())});
    }
  }
  const json answer = numpyReference("sidechain", {{"n", 2048},
                                                   {"fs", 44100},
                                                   {"attackMs", 10.0},
                                                   {"releaseMs", 200.0},
                                                   {"thresholdDb", -30.0},
                                                   {"sourceGain", 1.0},
                                                   {"curve", music.eqState().curve},
                                                   {"blocks", blocks}});
  const EQTracker& eq = music.eqState();
  double deepest = 1.0;
  for (int frame = 0; frame < 2; ++frame) {
    const auto envelopes = answer["envelopes"][frame].get<std::vector<double>>();
    const auto gains = answer["gains"][frame].get<std::vector<double>>();
    for (std::size_t m = 0; m < gains.size(); ++m) {
      ASSERT_NEAR(eq.envelopes[frame][m], envelopes[m], 1e-6 + 1e-4 * envelopes[m]) << frame << " " << m;
      ASSERT_NEAR(eq.gains[frame][m], gains[m], 1e-5) << frame << " " << m;
      deepest = std::min(deepest, gains[m]);
    }
  }
  EXPECT_LT(deepest, 0.5);  // the voice's bins are pushed well down

  // A source that last ran before the previous block is not heard, and 0 dB switches it off.
  music.controls.override(167, ControlOverride{0.0, false});
  desk.engine.renderBlock();
  for (std::size_t m = 0; m < 1024; ++m) ASSERT_FLOAT_EQ(eq.gains[0][m], static_cast<float>(eq.curve[m]));
}

TEST(SpectralEq, MergeTakesTheSourcesMagnitudesAndBlendsThePhases) {
  SpectralDesk desk(256, true);
  testing::putSine(desk.cache, "a", 20000, 700.0, 0.3);
  testing::putSine(desk.cache, "b", 20000, 1200.0, 0.6);
  SpectralChannel own(desk.engine, desk.engine.track.root.get(), 0);
  SpectralChannel other(desk.engine, desk.engine.track.root.get(), 1);
  own.eq->params.sideInputs.push_back(other.eq);
  own.controls.override(166, ControlOverride{1.0, false});
  own.play(desk.engine, "a");
  other.play(desk.engine, "b");
  desk.engine.renderBlock();
  desk.engine.renderBlock();
  const auto merged = slotFloats(desk.engine, own.line(2), 2);
  const auto source = slotFloats(desk.engine, other.line(1), 2);
  for (int frame = 0; frame < 2; ++frame) {
    for (int m = 0; m < 128; ++m) {
      const float* out = merged.data() + frame * desk.engine.slotFloats + 4 * m;
      const float* in = source.data() + frame * desk.engine.slotFloats + 4 * m;
      // Merge 1: the source's magnitude, the phase over-weighted towards the source (p = 1.2955).
      ASSERT_NEAR(std::hypot(out[0], out[1]), std::hypot(in[0], in[1]), 1e-4) << m;
    }
    for (int m = 128; m < 256; ++m) {
      for (int f = 0; f < 4; ++f) ASSERT_EQ(merged[frame * desk.engine.slotFloats + 4 * m + f], 0.0f) << m;
    }
  }
}

TEST(SpectralEq, TheTestCombReplacesTheGainsWithinItsRange) {
  SpectralDesk desk(2048, true);
  testing::putSine(desk.cache, "sine", 20000, 1000.0, 0.5);
  SpectralChannel channel(desk.engine, desk.engine.track.root.get(), 0);
  channel.controls.override(170, ControlOverride{1.0, false});
  channel.controls.override(171, ControlOverride{3.0, false});
  channel.play(desk.engine, "sine");
  desk.engine.renderBlock();
  for (float gain : std::vector<float>(channel.eqState().gains[1].begin(), channel.eqState().gains[1].begin() + 1024)) {
    ASSERT_GE(gain, 0.0f);
    ASSERT_LE(gain, 14.0f);
  }
}

TEST(BlurArray, ARaisedCosineWindowOverNonZeroEntries) {
  BlurScratch scratch;
  std::vector<float> data = {0, 0, 4, 0, 0, 0, 8, 0};
  blurArray(data.data(), 8, 2, scratch);
  // Weights for radius 2: 0, 0.5, 1, 0.5, 0 (total 2).
  const std::vector<float> expected = {0, 1, 2, 1, 0, 2, 4, 2};
  for (std::size_t i = 0; i < data.size(); ++i) EXPECT_NEAR(data[i], expected[i], 1e-6) << i;
  std::vector<float> same = {1, NAN, 3};
  blurArray(same.data(), 3, 0, scratch);  // a radius of 0 leaves the data alone
  EXPECT_EQ(same[0], 1.0f);
  EXPECT_TRUE(std::isnan(same[1]));
  try {
    blurArray(data.data(), 8, 1 << 30, scratch);
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "blurArray: negative size");
  }
}

TEST(VoiceOver, DuckingFollowsTheVoicesLevelLikeTheFormula) {
  SpectralDesk desk(512, true);
  testing::putSine(desk.cache, "music", 100000, 400.0, 0.5);
  testing::putSine(desk.cache, "voice", 100000, 900.0, 0.9);
  SpectralChannel voice(desk.engine, desk.engine.track.root.get(), 1);
  ControlHandler controls(desk.engine, 1.0);
  controls.channel = 0;
  controls.override(73, ControlOverride{0.0, false});
  SynthMixer sidechain(desk.engine.track.root.get(), "");
  sidechain.addEffect("VOICE_OVER_SIDECHAIN", ShaderParams{&controls, 0, NAN, {}, voice.merge});
  SynthMixer notes(&sidechain, "playTrack");
  NoteRecord record;
  record.source = "music";
  desk.engine.track.addNote(0.0, "none", 0, &notes, record, &controls);
  voice.play(desk.engine, "voice");

  struct Case {
    double thresholdDb;
    bool ducks;
  };
  for (const Case& c : {Case{-0.5, false}, Case{0.0, false}, Case{-20.0, true}}) {
    controls.override(167, ControlOverride{c.thresholdDb, false});
    controls.override(168, ControlOverride{5.0, false});
    controls.override(169, ControlOverride{50.0, false});
    auto* state = dynamic_cast<VoiceOverSidechainTracker*>(sidechain.effects.front()->state.get());
    const double envelopeBefore = state != nullptr ? state->envelope : 0.0;
    // The voice's merged output as it stands before the block: the previous block's.
    const auto side = voice.notes.lines.size() > 4 ? slotFloats(desk.engine, voice.line(4), 1) : std::vector<float>{};
    desk.engine.renderBlock();
    state = static_cast<VoiceOverSidechainTracker*>(sidechain.effects.front()->state.get());
    const auto input = slotFloats(desk.engine, *notes.lines[0], 1);
    const auto output = slotFloats(desk.engine, *notes.lines[1], 1);
    if (!c.ducks) {
      EXPECT_EQ(output, input) << c.thresholdDb;
      EXPECT_EQ(state->envelope, 0.0);
      continue;
    }
    const json answer = numpyReference("duck", {{"fs", 44100},
                                                {"attackMs", 5.0},
                                                {"releaseMs", 50.0},
                                                {"thresholdDb", c.thresholdDb},
                                                {"envelope", envelopeBefore},
                                                {"side", side},
                                                {"input", input}});
    const auto expected = answer["output"].get<std::vector<double>>();
    double smallest = 1.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(output[i], expected[i], 1e-6) << i;
      if (std::fabs(input[i]) > 0.1) smallest = std::min(smallest, static_cast<double>(std::fabs(output[i] / input[i])));
    }
    EXPECT_NEAR(state->envelope, answer["envelope"].get<double>(), 1e-9);
    EXPECT_GE(smallest, std::pow(10.0, -0.45) - 1e-6);
    EXPECT_LT(smallest, 0.99);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
