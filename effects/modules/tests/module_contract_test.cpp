// What every module promises on real signals, checked across all of them at their defaults and at
// demanding settings.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/modules/module_registry.h"
#include "test_signals.h"
#include "testing/realtime/realtime_checker.h"

namespace tso {
namespace {

using testing::Channel;

struct Setting {
  const char* id;
  float value;
};

// One configuration of one module. The module string is the id passed to createModule, and the
// settings are applied in the order listed, on top of the defaults.
struct ContractCase {
  const char* name;
  const char* module;
  std::vector<Setting> settings;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// ContractCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ContractCase& c, std::ostream* out) { *out << c.name; }

// Each row runs through every test of the suite, so a new module is covered by adding rows here.
// An empty list means the defaults. Where a module does little at its defaults, its row turns it
// up, as with an amount of 100, so that the tests reach its processing.
const ContractCase kCases[] = {
    {"isolator", "tso.isolator", {}},
    {"isolator_cut", "tso.isolator", {{"low_cut", 90}, {"high_kill", 1}, {"mid_boost", 6}}},
    {"brake_engaged", "tso.brake", {{"engage", 1}, {"fade", 1.5f}, {"darken", 100}, {"restart_time", 300}}},
    {"brake_back_spin_depth", "tso.brake", {{"engage", 0.7f}, {"trigger_mode", 2}, {"direction", 1}, {"spin_speed", 10},
                                            {"brake_shape", -1}, {"brake_clock", 1}, {"brake_beats", 0.0625f}}},
    {"chorus", "tso.chorus", {{"amount", 50}}},
    {"chorus_ensemble_strings", "tso.chorus", {{"amount", 100}, {"mode", 2}, {"voices", 7}, {"shape", 3}, {"detune", 30},
                                               {"speed", 8}, {"cycle", 0.5f}, {"lowcut", 600}, {"tone", 2000}}},
    {"chorus_rich_drift", "tso.chorus", {{"amount", 100}, {"mode", 1}, {"voices", 8}, {"shape", 2}, {"intensity", 4},
                                         {"delay", 30}, {"depth", 10}}},
    {"comb", "tso.comb", {{"amount", 100}}},
    {"comb_notch_complementary", "tso.comb", {{"amount", 100}, {"root", 1}, {"stereo", 1}, {"spacing", 3000}}},
    {"compressor", "tso.compressor", {}},
    {"compressor_rms_key", "tso.compressor", {{"detector", 1}, {"key_hp_hz", 500}, {"auto_mk", 100}, {"ratio", 100}}},
    {"contour", "tso.contour", {}},
    {"contour_lift", "tso.contour", {{"lower_mode", 1}, {"drive_db", 12}, {"amount", 60}}},
    {"convolver_room", "tso.convolver", {{"mix", 0.5f}, {"length", 0.3f}}},
    {"convolver_burst_regen", "tso.convolver", {{"mix", 1}, {"source", 2}, {"regen", 0.9f}, {"tone", -1}, {"level", 12}}},
    {"convolver_tone_bed", "tso.convolver", {{"mix", 0.8f}, {"source", 3}, {"bend", 24}, {"bed_offset", -500},
                                             {"bed_colour", 1}}},
    {"convolver_noise_bed", "tso.convolver", {{"mix", 0.8f}, {"source", 4}, {"bed_colour", -1}, {"follow", 2}}},
    {"crush", "tso.crush", {}},
    {"crush_low_dither", "tso.crush", {{"rate_hz", 100}, {"bits", 2}, {"dither", 100}, {"post_smooth", 100},
                                       {"thin_hz", 200}, {"pre_filter", 0}}},
    {"drive", "tso.drive", {}},
    {"drive_fold_high", "tso.drive", {{"mode", 3}, {"drive_db", 36}, {"quality", 2}, {"asym", 1}, {"punch", 1},
                                      {"tone_hz", 4000}, {"pre_hp_hz", 200}}},
    {"echo", "tso.echo", {}},
    {"echo_tape_frozen", "tso.echo", {{"voicing", 3}, {"repeats", 1.1f}, {"drive", 18}, {"wobble", 100}, {"color", -0.6f},
                                      {"ducking", -24}, {"rotate_deg", 45}, {"balance_law", 1}}},
    {"echo_spiral_bounce", "tso.echo", {{"voicing", 4}, {"cross_feed", 60}, {"skew", 5}, {"color", 0.8f}, {"wet_pan", -0.5f},
                                        {"freeze", 1}, {"balance_law", 2}, {"clock", 1}, {"time_ms", 5}}},
    {"filter", "tso.filter", {{"sweep", -0.7f}}},
    {"filter_warm_lowpass", "tso.filter", {{"mode", 1}, {"character", 1}, {"q", 12}, {"drive_db", 24}, {"slope_lp", 36}}},
    {"filter_edge_bell", "tso.filter", {{"mode", 4}, {"character", 2}, {"gain_db", 24}, {"drive_db", 12}}},
    {"flanger", "tso.flanger", {{"amount", 100}, {"sweep_oct", 2}, {"cycle", 0.25f}}},
    {"flanger_regen_wide", "tso.flanger", {{"amount", 100}, {"regen", -95}, {"width", 100}, {"sweep_oct", 7},
                                          {"position_ms", 15}, {"cycle", 0}, {"speed_hz", 10}, {"low_cut_hz", 400},
                                          {"polarity", 1}, {"retrig", 1}, {"shape", 3}}},
    {"freqshift_up", "tso.freqshift", {{"hz", 300}}},
    {"freqshift_down_cut_spread", "tso.freqshift", {{"hz", -2000}, {"fold", 1}, {"spread", 0.7f}, {"mix", 0.6f}}},
    {"gate", "tso.gate", {}},
    {"gate_floor", "tso.gate", {{"floor_db", -20}, {"open_db", -20}}},
    {"limiter", "tso.limiter", {}},
    {"limiter_soft_clip", "tso.limiter", {{"soft_clip", 1}, {"drive_db", 12}, {"lookahead_ms", 5}}},
    {"phaser", "tso.phaser", {}},
    {"phaser_feedback_free", "tso.phaser", {{"feedback", -90}, {"notches", 6}, {"cycle", 0}, {"speed_hz", 12},
                                            {"range_oct", 5}, {"spacing", 3}, {"stereo_deg", 180}, {"shape", 2},
                                            {"polarity", 1}}},
    {"pitch_up", "tso.pitch", {{"semis", 12}}},
    {"pitch_grain_scatter", "tso.pitch", {{"semis", 36}, {"fine", 100}, {"character", 1}, {"scatter", 1}, {"window", 15},
                                          {"glide", 0}, {"mix", 0.6f}}},
    {"pitch_down_long", "tso.pitch", {{"semis", -36}, {"window", 250}, {"glide", 500}}},
    {"punch", "tso.punch", {{"punch_db", 12}, {"body_db", -12}}},
    {"reverb", "tso.reverb", {{"mix", 0.4f}}},
    {"reverb_frozen_wide", "tso.reverb", {{"mix", 0.8f}, {"freeze", 1}, {"spread", 2}, {"scale", 1.6f}, {"motion", 1},
                                          {"filter", -0.8f}, {"mix_law", 1}, {"reflections", 1}}},
    {"reverb_small_bright", "tso.reverb", {{"mix", 0.7f}, {"scale", 0.3f}, {"tail", 20}, {"filter", 0.9f}, {"predelay", 80},
                                           {"air", 1.2f}, {"body", 1.5f}}},
    {"reverse", "tso.reverse", {{"balance", 60}}},
    {"reverse_latch_trail", "tso.reverse", {{"balance", 70}, {"trigger_mode", 2}, {"engage", 1}, {"tail_mode", 1},
                                            {"slice_steps", 1}, {"slice_1", 0.0625f}, {"soften", 100}, {"grid_lock", 0}}},
    {"stereo_offset_mono", "tso.stereo", {{"spread", 150}, {"offset_side", 1}, {"offset_ms", 12}, {"mono_below", 200}}},
    {"stereo_side_fold", "tso.stereo", {{"balance", -60}, {"pan_law", 1}, {"offset_side", 2}, {"offset_mode", 1},
                                        {"offset_ms", 30}, {"spread", 0}}},
    {"toneeq_bands", "tso.toneeq", {{"b1_kind", 4}, {"b1_steep", 4}, {"b1_q", 12}, {"b2_kind", 2}, {"b2_gain", 12},
                                    {"b4_kind", 1}, {"b4_gain", -24}, {"b4_q", 20}, {"b5_kind", 6}, {"b6_kind", 7},
                                    {"b6_gain", 24}, {"b7_kind", 3}, {"b7_chan", 2}, {"b8_kind", 5}, {"b8_chan", 1},
                                    {"shift", 3}, {"out", 12}}},
    {"toneeq_low", "tso.toneeq", {{"b3_kind", 1}, {"b3_gain", 24}, {"b3_freq", 20}, {"shift", -4}, {"depth", 50}}},
    {"trim", "tso.trim", {{"level", 6}}},
};

class ModuleContract : public ::testing::TestWithParam<ContractCase> {
 protected:
  // Builds the module of the current row. The settings go in before prepare(), so the module is
  // prepared with them already in place. Each call returns a separate instance, which lets a test
  // compare two modules with the same configuration.
  std::unique_ptr<Module> make(double rate = 48000.0, int block = 512) {
    std::unique_ptr<Module> module = createModule(GetParam().module);
    for (const Setting& s : GetParam().settings) testing::set(*module, s.id, s.value);
    module->prepare(rate, block);
    return module;
  }
};

// Holds for modules with feedback, frozen tails or a noise source too: half a second without input
// may leave no more than 1e-5, which is -100 dB relative to full scale.
TEST_P(ModuleContract, SilenceGivesSilence) {
  const auto module = make();
  std::vector<Channel> channels{testing::constant(24000, 0.0f), testing::constant(24000, 0.0f)};
  testing::run(*module, channels);
  for (const Channel& c : channels) EXPECT_LT(testing::peak(c), 1e-5f);
}

TEST_P(ModuleContract, ANonFiniteBurstNeverLeavesTheModuleNorStaysInIt) {
  const auto module = make();
  const int n = 48000;
  std::vector<Channel> channels{testing::noise(n, 0.5f, 3), testing::noise(n, 0.5f, 4)};
  // The left channel gets NaN at 10000 to 10099, the right one infinities of alternating sign at
  // 10050 to 10149. The module thus sees a bad left channel alone, then both, then a bad right
  // channel alone.
  for (int i = 10000; i < 10100; ++i) {
    channels[0][std::size_t(i)] = std::numeric_limits<float>::quiet_NaN();
    channels[1][std::size_t(i + 50)] = i % 2 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  // A single bad sample after 10000 sound ones on this channel checks that recovery works more
  // than once.
  channels[0][20000] = std::numeric_limits<float>::infinity();
  testing::run(*module, channels);
  for (const Channel& c : channels) {
    EXPECT_TRUE(testing::allFinite(c));
    // Well after the bursts the module processes sound again.
    EXPECT_GT(testing::rms(c, 40000, n), 1e-3);
  }
}

TEST_P(ModuleContract, OverloadedInputStaysFinite) {
  const auto module = make();
  // The largest float is about 3.4e38, so a gain of 1.14 on the first channel, or squaring either
  // of them, already overflows to infinity. The inputs themselves are finite, so a check on the
  // input alone would not catch this.
  std::vector<Channel> channels{testing::constant(4096, 3e38f), testing::noise(4096, 1e38f)};
  testing::run(*module, channels);
  for (const Channel& c : channels) EXPECT_TRUE(testing::allFinite(c));
}

// A call with no samples and a call with no channels must both return without writing to the
// buffer. Both also pass a null transport.
TEST_P(ModuleContract, EmptyBlocksTouchNothing) {
  const auto module = make();
  Channel x = testing::noise(64);
  const Channel before = x;
  float* pointers[1] = {x.data()};
  module->process(pointers, 1, 0, nullptr);
  module->process(pointers, 0, 64, nullptr);
  EXPECT_EQ(x, before);
}

TEST_P(ModuleContract, ChannelsBeyondTheSecondAreLeftAloneExceptByTheTrim) {
  const auto module = make();
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 1), testing::noise(4096, 0.5f, 2), testing::noise(4096, 0.5f, 3)};
  const Channel third = channels[2];
  testing::run(*module, channels);
  // The trim case sets a level of 6, which reaches every channel. For the others the third channel
  // must match bit for bit, so it is not delayed either, even by modules that report a latency.
  if (std::string(GetParam().module) == "tso.trim")
    EXPECT_NE(channels[2], third);
  else
    EXPECT_EQ(channels[2], third);
}

TEST_P(ModuleContract, BlockSizeDoesNotChangeTheResult) {
  // Both are prepared for blocks of 2048, so the only difference is how the signal is cut: 4
  // blocks against 128. A value updated once per block, or a glide that counts blocks instead of
  // samples, would make the outputs drift apart.
  const auto whole = make(44100.0, 2048);
  const auto pieces = make(44100.0, 2048);
  std::vector<Channel> a{testing::noise(8192, 0.5f, 5), testing::noise(8192, 0.5f, 6)};
  std::vector<Channel> b = a;
  testing::run(*whole, a, 2048);
  testing::run(*pieces, b, 64);
  // The tolerance allows for rounding only; 1e-5 is far below the 0.5 level of the noise.
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 8192; ++i) ASSERT_NEAR(a[std::size_t(c)][std::size_t(i)], b[std::size_t(c)][std::size_t(i)], 1e-5) << c << " " << i;
}

// The rack always prepares first, but a module processed before its prepare must not crash.
TEST_P(ModuleContract, ProcessingBeforePrepareStaysSafeAndFinite) {
  // The module is built by hand because make() would prepare it.
  std::unique_ptr<Module> module = createModule(GetParam().module);
  for (const Setting& s : GetParam().settings) testing::set(*module, s.id, s.value);
  std::vector<Channel> channels{testing::noise(2048, 0.5f, 11), testing::noise(2048, 0.5f, 12)};
  testing::run(*module, channels, 512);
  for (const Channel& c : channels) EXPECT_TRUE(testing::allFinite(c));
}

TEST_P(ModuleContract, PrepareAgainAtAnotherRateStartsClean) {
  const auto module = make();
  std::vector<Channel> first{testing::noise(4096), testing::noise(4096, 0.5f, 9)};
  testing::run(*module, first);
  // A second prepare() also has to act as a reset. The noise has filled delay lines, filters and
  // envelopes, and at the new rate whatever was left of it would be heard in the silence that
  // follows.
  module->prepare(96000.0, 256);
  std::vector<Channel> silence{testing::constant(9600, 0.0f), testing::constant(9600, 0.0f)};
  testing::run(*module, silence, 256);
  for (const Channel& c : silence) EXPECT_LT(testing::peak(c), 1e-5f);
}

// A rate of 0, below 0 or not finite is taken as 48000 Hz rather than dividing by zero; the Trim,
// whose glides simply land at once at such a rate, only has to stay finite.
TEST_P(ModuleContract, AnUnusableRateRunsAsFortyEightKilohertz) {
  const auto reference = make(48000.0, 512);
  std::vector<Channel> expected{testing::noise(4096, 0.5f, 21), testing::noise(4096, 0.5f, 22)};
  // run() works in place, so the input is copied before the reference overwrites it.
  const std::vector<Channel> input = expected;
  testing::run(*reference, expected);
  const bool trim = std::string(GetParam().module) == "tso.trim";
  // NaN fails every comparison, so a plain test for rate <= 0 would let it through, and infinity
  // is above zero. Each of the four values has to end up at the same fallback.
  for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const auto module = make(rate, 512);
    std::vector<Channel> channels = input;
    testing::run(*module, channels);
    for (const Channel& c : channels) {
      EXPECT_TRUE(testing::allFinite(c)) << rate;
    }
    if (!trim) {
      // The match is exact: the fallback has to be the very rate of the reference, not one close
      // to it.
      EXPECT_EQ(channels, expected) << rate;
    }
  }
}

// process() runs on the audio thread: in no configuration, at no block size, with or without a
// playing transport, may it allocate, free or wait on a lock.
TEST_P(ModuleContract, ProcessAllocatesNothingAndTakesNoLock) {
  // The module and the buffers are created before the checker starts, so their allocations are not
  // counted.
  const auto module = make(48000.0, 512);
  std::vector<Channel> channels{testing::noise(8192, 0.5f, 31), testing::noise(8192, 0.5f, 32)};
  float* pointers[2] = {};
  Transport transport;
  transport.sampleRate = 48000.0;
  transport.bpm = 128.0;
  transport.isPlaying = true;
  testing::RealtimeUsage usage;
  {
    // The measured span runs from here to stop(). The usage is copied out and compared after this
    // scope, because the test macros may allocate themselves.
    testing::RealtimeChecker checker;
    int offset = 0;
    // The sizes cover the full block, a single sample and odd lengths in between. They add up to
    // 2412, and with two passes each to 4824 samples, which stays within the 8192 of the buffers.
    for (const int block : {512, 512, 64, 1, 511, 512, 300}) {
      for (int pass = 0; pass < 2; ++pass, offset += block) {
        pointers[0] = channels[0].data() + offset;
        pointers[1] = channels[1].data() + offset;
        // Each size runs once with a playing transport and once with none, so the module also has
        // to switch between the two without allocating.
        module->process(pointers, 2, block, pass == 0 ? &transport : nullptr);
        // The position moves on after both passes, so it keeps counting the samples processed: a
        // block of 512 at 128 bpm is 512 / 48000 x 128 / 60 = 0.023 beats.
        transport.beatPosition += double(block) / transport.sampleRate * transport.bpm / 60.0;
      }
    }
    usage = checker.stop();
  }
  // A default RealtimeUsage stands for no use at all, so a single allocation, release or lock
  // fails the test.
  EXPECT_EQ(usage, testing::RealtimeUsage{});
}

// A burst makes the guard reset the module on the audio thread: that reset, too, must neither
// allocate nor wait on a lock.
TEST_P(ModuleContract, TheResetAfterANonFiniteBurstAllocatesNothing) {
  const auto module = make(48000.0, 512);
  std::vector<Channel> channels{testing::noise(4096, 0.5f, 41), testing::noise(4096, 0.5f, 42)};
  // The NaNs lie in the second block of 512, samples 512 to 1023, and the infinity at 3000 in the
  // sixth. Sound blocks come before, between and after them, so the module also has to recover and
  // go on within the measured span.
  for (int i = 1000; i < 1010; ++i) channels[0][std::size_t(i)] = std::numeric_limits<float>::quiet_NaN();
  channels[1][3000] = std::numeric_limits<float>::infinity();
  float* pointers[2] = {channels[0].data(), channels[1].data()};
  testing::RealtimeUsage usage;
  {
    testing::RealtimeChecker checker;
    // Eight blocks use up the 4096 samples exactly. The loop calls process() directly and only
    // moves pointers, so whatever is counted comes from the module.
    for (int offset = 0; offset < 4096; offset += 512) {
      pointers[0] = channels[0].data() + offset;
      pointers[1] = channels[1].data() + offset;
      module->process(pointers, 2, 512, nullptr);
    }
    usage = checker.stop();
  }
  EXPECT_EQ(usage, testing::RealtimeUsage{});
}

// The lambda makes the row's name the end of the test name, as in
// Modules/ModuleContract.SilenceGivesSilence/trim. GoogleTest therefore needs the names in the
// table to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleContract, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tso
