// One 2048-frame stereo block at 44.1 kHz through every built-in module, at its defaults and at its
// heaviest settings, as a share of the block's real-time duration (46.4 ms); where JUCE has an
// equivalent processor, the ratio of the module's time to JUCE's, measured in the same run.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include "bench/common/ratio_reporter.h"
#include "effects/modules/filters/band_isolator.h"
#include "effects/modules/convolver/generated_ir.h"
#include "effects/modules/convolver/ir_synthesis.h"
#include "effects/modules/module_registry.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kFrames = 2048;
// 2048 frames at 44.1 kHz last about 46,440 us. Shares are a measured time over this number, so a
// block that takes 464.4 us counts as 1 %.
constexpr double kBlockMicroseconds = 1e6 * kFrames / kRate;
// Each of the many benchmarks' repetitions runs for this long: hundreds of blocks, enough for a
// block's time, and the whole program stays within minutes.
constexpr double kMinSeconds = 0.1;

// A value set once by runModule, before the module is prepared. The id is the name that paramIndex
// looks up.
struct Setting {
  const char* id;
  float value;
};

// A setting that alternates between two values on every block, so that its glide never rests.
struct Moving {
  const char* id;
  // runModule picks b while its flip is false, so the first block gets b, the second a, the third
  // b again.
  float a;
  float b;
};

// The name becomes the part of the benchmark's name after the slash. main finds results by those
// names, such as the "/defaults" ending, so a renamed load also needs its lookups changed there.
struct ModuleLoad {
  const char* name;
  // For the isolator this list also chooses the call that is timed: an empty one leads to process,
  // a filled one to processWithFx.
  std::vector<Setting> settings;
  std::vector<Moving> moving;
};

// The id both creates the module and starts the benchmark's name; its "tso." prefix is what
// separates our results from JUCE's in the printed shares.
struct ModuleBench {
  const char* id;
  ModuleLoad defaults;
  ModuleLoad heaviest;
};

const std::vector<ModuleBench>& benches() {
  // Static because main registers lambdas that keep references and pointers into this vector and
  // run later, in reporter.run. A local vector would be gone by then.
  static const std::vector<ModuleBench> all = {
      {"tso.isolator", {"defaults", {}, {}},
       {"heaviest", {{"mode", 1}, {"low_kill", 1}, {"high_cut", 60}}, {{"xover_low", 200, 400}, {"xover_high", 3000, 6000}}}},
      {"tso.comb", {"defaults", {}, {}},
       {"heaviest", {{"amount", 100}, {"stereo", 1}}, {{"spacing", 300, 3000}, {"amount", 60, 100}}}},
      {"tso.compressor", {"defaults", {}, {}},
       {"heaviest", {{"detector", 1}, {"auto_mk", 100}, {"blend", 70}}, {{"key_hp_hz", 200, 400}, {"thr_db", -30, -20}}}},
      {"tso.contour", {"defaults", {}, {}},
       {"heaviest", {{"lower_mode", 1}, {"amount", 60}, {"blend", 70}}, {{"drive_db", 0, 6}, {"time", 1, 2}}}},
      {"tso.drive", {"defaults", {}, {}},
       {"heaviest", {{"mode", 3}, {"quality", 2}, {"punch", 1}, {"asym", 0.5f}}, {{"drive_db", 20, 30}, {"tone_hz", 4000, 8000}, {"pre_hp_hz", 100, 200}}}},
      {"tso.filter", {"defaults", {}, {}},
       {"heaviest", {{"mode", 1}, {"character", 1}, {"slope_lp", 36}, {"q", 8}, {"drive_db", 12}}, {{"freq", 500, 2000}}}},
      {"tso.gate", {"defaults", {}, {}}, {"heaviest", {{"open_db", -20}, {"floor_db", -30}}, {{"release_ms", 50, 100}}}},
      {"tso.limiter", {"defaults", {}, {}},
       {"heaviest", {{"soft_clip", 1}, {"drive_db", 12}, {"lookahead_ms", 5}}, {{"trim_db", -1, 0}, {"release_ms", 20, 40}}}},
      {"tso.punch", {"defaults", {}, {}},
       {"heaviest", {{"punch_db", 12}, {"body_db", -12}}, {{"response", 1, 2}, {"focus_hz", 200, 400}}}},
      {"tso.trim", {"defaults", {}, {}}, {"heaviest", {}, {{"level", -6, 0}}}},
      {"tso.echo", {"defaults", {}, {}},
       {"heaviest", {{"voicing", 4}, {"wobble", 100}, {"drive", 18}, {"ducking", -24}, {"rotate_deg", 30}, {"balance_law", 1}},
        {{"time_select", 0.3f, 0.7f}, {"color", -0.5f, 0.5f}}}},
      {"tso.reverb", {"defaults", {}, {}},
       {"heaviest", {{"mix", 1}, {"scale", 1.6f}, {"motion", 1}, {"reflections", 0.6f}}, {{"tail", 2, 4}, {"filter", -0.5f, 0.5f}}}},
      {"tso.flanger", {"defaults", {}, {}},
       {"heaviest", {{"amount", 100}, {"sweep_oct", 7}, {"regen", 95}, {"width", 100}, {"low_cut_hz", 300}},
        {{"tone_hz", 4000, 8000}}}},
      {"tso.phaser", {"defaults", {}, {}},
       {"heaviest", {{"notches", 6}, {"feedback", 90}, {"stereo_deg", 90}, {"spacing", 3}}, {{"center_hz", 500, 1000}}}},
      {"tso.chorus", {"defaults", {}, {}},
       {"heaviest", {{"amount", 100}, {"mode", 2}, {"voices", 8}, {"shape", 3}}, {{"width", 50, 100}}}},
      {"tso.brake", {"defaults", {}, {}},
       {"heaviest", {{"engage", 1}, {"brake_time", 8000}, {"fade", 1.5f}, {"darken", 100}}, {{"brake_shape", -0.5f, 0.5f}}}},
      {"tso.pitch", {"defaults", {}, {}},
       {"heaviest", {{"semis", 7}, {"window", 15}, {"glide", 0}}, {{"fine", -20, 20}}}},
      {"tso.convolver", {"defaults", {}, {}},
       {"heaviest", {{"source", 0}, {"length", 1.5f}, {"mix", 1}, {"regen", 0.9f}}, {{"tone", -0.5f, 0.5f}}}},
      {"tso.stereo", {"defaults", {}, {}},
       {"heaviest", {{"spread", 150}, {"mono_below", 200}, {"offset_side", 1}, {"balance", 30}, {"pan_law", 1}},
        {{"offset_ms", 10, 20}}}},
      {"tso.toneeq", {"defaults", {}, {}},
       {"heaviest", {{"b1_kind", 4}, {"b1_steep", 4}, {"b2_kind", 2}, {"b2_steep", 4}, {"b2_gain", 6}, {"b3_kind", 1},
                     {"b3_gain", 6}, {"b4_kind", 1}, {"b4_gain", -6}, {"b5_kind", 6}, {"b5_steep", 4}, {"b6_kind", 7},
                     {"b6_steep", 4}, {"b6_gain", 6}, {"b7_kind", 3}, {"b7_steep", 4}, {"b7_gain", 6}, {"b8_kind", 5},
                     {"b8_steep", 4}},
        {{"shift", -1, 1}}}},
      {"tso.reverse", {"defaults", {}, {}},
       {"heaviest", {{"balance", 100}, {"slice_steps", 1}, {"slice_1", 0.0625f}}, {{"soften", 20, 80}}}},
      {"tso.crush", {"defaults", {}, {}},
       {"heaviest", {{"dither", 100}, {"post_smooth", 100}, {"thin_hz", 200}}, {{"rate_hz", 3000, 6000}}}},
      {"tso.freqshift", {"defaults", {}, {}},
       {"heaviest", {{"fold", 1}, {"spread", 0.5f}}, {{"hz", 400, 600}}}},
  };
  return all;
}

// Music-like input: noise with a slow envelope, around -12 dBFS.
std::vector<std::vector<float>> makeInput() {
  // The fixed seed makes every Block of a run hold the same samples, so a module and its JUCE peer
  // work on equal input.
  std::mt19937 generator(7);
  std::normal_distribution<float> normal(0.0f, 0.25f);
  std::vector<std::vector<float>> channels(2, std::vector<float>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    // The envelope swings between 0 and 1 with a period of 700 frames: 1 at frame 175, 0 at frame
    // 525, just under three swings in a block.
    const float envelope = 0.5f + 0.5f * float(std::sin(2.0 * 3.14159265358979 * i / 700.0));
    // Both channels share the envelope but draw their own noise, so left and right differ and
    // stereo processing has a side signal to work on. The clamp lies four standard deviations out
    // and touches few samples.
    for (auto& channel : channels) channel[std::size_t(i)] = std::clamp(normal(generator) * envelope, -1.0f, 1.0f);
  }
  return channels;
}

class Block {
 public:
  // work_ is copied from source_, which relies on source_ being declared first, since members are
  // initialised in the order of their declaration.
  Block() : source_(makeInput()), work_(source_) {
    pointers_[0] = work_[0].data();
    pointers_[1] = work_[1].data();
  }
  // The block again with fresh input, so every pass sees the same signal.
  float* const* refill() {
    // Processing overwrites the block in place, so without this copy each output would be the next
    // input. It writes into the existing vectors because pointers_ refers to their storage. The
    // copy is inside the timed loop for modules and JUCE alike.
    for (int c = 0; c < 2; ++c) std::copy(source_[std::size_t(c)].begin(), source_[std::size_t(c)].end(), work_[std::size_t(c)].begin());
    return pointers_;
  }
  // The samples as they stand, without a refill; runModule hands them to the isolator as its
  // second signal.
  float* const* channels() { return pointers_; }

 private:
  std::vector<std::vector<float>> source_;
  std::vector<std::vector<float>> work_;
  float* pointers_[2];
};

void runModule(benchmark::State& state, const ModuleBench& bench, const ModuleLoad& load) {
  // The benchmark library may call this function several times while it looks for an iteration
  // count; a new module each time keeps state from one call out of the next.
  std::unique_ptr<tso::Module> module = tso::createModule(bench.id);
  // The fixed settings are in place when prepare runs, and all of this stays outside the timed
  // loop.
  for (const Setting& s : load.settings) module->setParamValue(module->paramIndex(s.id), s.value);
  module->prepare(kRate, kFrames);
  // Null for every module that is not a BandIsolator. The cast is done once here so that the loop
  // pays only for a pointer test.
  auto* isolator = dynamic_cast<tso::BandIsolator*>(module.get());
  Block block;
  Block second;
  bool flip = false;
  for (auto _ : state) {
    // A moving value replaces a fixed one of the same id: the comb's heaviest load is prepared
    // with amount 100, then gets 100, 60, 100 and so on. The lookup by name and the set are part
    // of the measured time.
    for (const Moving& m : load.moving) module->setParamValue(module->paramIndex(m.id), flip ? m.a : m.b);
    flip = !flip;
    float* const* channels = block.refill();
    // The isolator's heaviest load goes through processWithFx, with an unprocessed second block as
    // reference; its defaults go through process like the other modules.
    if (isolator != nullptr && !load.settings.empty())
      isolator->processWithFx(channels, second.channels(), 2, kFrames);
    else
      module->process(channels, 2, kFrames, nullptr);
    // Reading the last sample and clobbering memory keep the compiler from dropping the block's
    // writes as unused.
    benchmark::DoNotOptimize(channels[0][kFrames - 1]);
    benchmark::ClobberMemory();
  }
}

// The same rate, block length and channel count that runModule works with, so that the times can
// be divided by each other.
juce::dsp::ProcessSpec spec() { return {kRate, juce::uint32(kFrames), 2}; }

// A template because it needs no common base class, just prepare and process. The caller sets the
// parameters first; they stay fixed while the loop runs.
template <typename Processor>
void runJuce(benchmark::State& state, Processor& processor) {
  processor.prepare(spec());
  Block block;
  for (auto _ : state) {
    float* const* channels = block.refill();
    // The AudioBlock only refers to the channel pointers, so the processor works in place on the
    // Block's samples, as the modules do.
    juce::dsp::AudioBlock<float> audio(channels, 2, size_t(kFrames));
    processor.process(juce::dsp::ProcessContextReplacing<float>(audio));
    benchmark::DoNotOptimize(channels[0][kFrames - 1]);
    benchmark::ClobberMemory();
  }
}

// Peer of the module at its defaults. With these values a steady level of -12 dB, 6 dB above the
// threshold, comes out 2 dB above it, at -16 dB.
void juceCompressor(benchmark::State& state) {
  juce::dsp::Compressor<float> compressor;
  compressor.setThreshold(-18.0f);
  compressor.setRatio(3.0f);
  compressor.setAttack(10.0f);
  compressor.setRelease(120.0f);
  runJuce(state, compressor);
}

void juceLimiter(benchmark::State& state) {
  juce::dsp::Limiter<float> limiter;
  limiter.setThreshold(-0.3f);
  limiter.setRelease(50.0f);
  runJuce(state, limiter);
}

void juceStateVariableFilter(benchmark::State& state) {
  juce::dsp::StateVariableTPTFilter<float> filter;
  filter.setType(juce::dsp::StateVariableTPTFilterType::lowpass);
  filter.setCutoffFrequency(1000.0f);
  // 1/sqrt(2), the Butterworth value: no resonant peak at the cutoff. This filter is second order,
  // hence the 12 dB/oct slope in kFilterLikeJuce.
  filter.setResonance(0.70710678f);
  runJuce(state, filter);
}

void juceReverb(benchmark::State& state) {
  juce::dsp::Reverb reverb;
  juce::dsp::Reverb::Parameters parameters;
  // Fully wet, to match the mix of 1 in kReverbLikeJuce; the remaining parameters keep JUCE's
  // defaults.
  parameters.wetLevel = 1.0f;
  parameters.dryLevel = 0.0f;
  reverb.setParameters(parameters);
  runJuce(state, reverb);
}

void juceChorus(benchmark::State& state) {
  juce::dsp::Chorus<float> chorus;
  chorus.setRate(0.4f);
  chorus.setDepth(0.25f);
  chorus.setCentreDelay(7.0f);
  chorus.setMix(0.5f);
  runJuce(state, chorus);
}

void jucePhaser(benchmark::State& state) {
  juce::dsp::Phaser<float> phaser;
  phaser.setRate(0.5f);
  phaser.setDepth(1.0f);
  phaser.setCentreFrequency(700.0f);
  phaser.setMix(0.5f);
  runJuce(state, phaser);
}

// JUCE's convolution alone, zero latency with the module's 2048-sample head, on the response the
// module's "hall" uses at this rate, a whole block per call.
void juceConvolution(benchmark::State& state) {
  const tso::convolver::GeneratedIr ir = tso::convolver::generateIr(0, 1.0, kRate);
  // loadImpulseResponse takes over a whole buffer, so the two responses are copied into one. Its
  // length is that of the left response, and the right one must fit within it.
  juce::AudioBuffer<float> buffer(2, int(ir.left.size()));
  buffer.copyFrom(0, 0, ir.left.data(), int(ir.left.size()));
  buffer.copyFrom(1, 0, ir.right.data(), int(ir.right.size()));
  juce::dsp::Convolution convolution{juce::dsp::Convolution::NonUniform{2048}};
  // JUCE loads responses in the background, but prepare waits for the latest one. Loading before
  // runJuce, which calls prepare, thus ensures that the timed blocks are convolved with it.
  // Without trimming or normalising, its length and level stay as generated.
  convolution.loadImpulseResponse(std::move(buffer), kRate, juce::dsp::Convolution::Stereo::yes,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
  runJuce(state, convolution);
}

// Our modules in the shape of JUCE's peers: a clean 12 dB/oct low-pass section, a fully wet reverb,
// a two-voice chorus, the default phaser and the 5 s "hall" fully wet.
const ModuleLoad kFilterLikeJuce = {"juce_peer", {{"mode", 1}, {"slope_lp", 12}}, {}};
// runModule takes only the id from a ModuleBench and the load as a separate argument, so the peers
// fill both load fields with the same value.
const ModuleBench kFilterPeer = {"tso.filter", kFilterLikeJuce, kFilterLikeJuce};
const ModuleLoad kReverbLikeJuce = {"juce_peer", {{"mix", 1}}, {}};
const ModuleLoad kChorusLikeJuce = {"juce_peer", {{"amount", 100}}, {}};
const ModuleLoad kPhaserLikeJuce = {"juce_peer", {}, {}};
const ModuleLoad kConvolverHall = {"hall", {{"source", 0}, {"mix", 1}}, {}};
// These copy the loads above, so they must stay below them: objects in one source file are
// initialised from top to bottom.
const ModuleBench kPeers[] = {
    {"tso.reverb", kReverbLikeJuce, kReverbLikeJuce},
    {"tso.chorus", kChorusLikeJuce, kChorusLikeJuce},
    {"tso.phaser", kPhaserLikeJuce, kPhaserLikeJuce},
    {"tso.convolver", kConvolverHall, kConvolverHall},
};

}  // namespace

int main(int argc, char** argv) {
  const auto add = [](const std::string& name, auto&& function) {
    benchmark::RegisterBenchmark(name.c_str(), function)->Unit(benchmark::kMicrosecond)->MinTime(kMinSeconds);
  };
  for (const ModuleBench& bench : benches()) {
    for (const ModuleLoad* load : {&bench.defaults, &bench.heaviest}) {
      // The load pointer is captured by value because the loop variable changes; bench is a
      // reference to the vector's element, which outlives the loop.
      add(std::string(bench.id) + "/" + load->name,
          [&bench, load](benchmark::State& state) { runModule(state, bench, *load); });
    }
  }
  add("tso.filter/juce_peer", [](benchmark::State& state) { runModule(state, kFilterPeer, kFilterLikeJuce); });
  add("juce::dsp::Compressor", juceCompressor);
  add("juce::dsp::Limiter", juceLimiter);
  add("juce::dsp::StateVariableTPTFilter", juceStateVariableFilter);
  for (const ModuleBench& peer : kPeers) {
    add(std::string(peer.id) + "/" + peer.defaults.name,
        [&peer](benchmark::State& state) { runModule(state, peer, peer.defaults); });
  }
  add("juce::dsp::Reverb", juceReverb);
  add("juce::dsp::Chorus", juceChorus);
  add("juce::dsp::Phaser", jucePhaser);
  add("juce::dsp::Convolution", juceConvolution);

  RatioReporter reporter;
  // Nothing below has results to print unless the run succeeded.
  if (!reporter.run(argc, argv)) return 1;

  std::printf("\nShare of the real-time budget of one block (%d frames at %.0f Hz = %.1f ms), one core:\n", kFrames, kRate,
              kBlockMicroseconds / 1000.0);
  // The times are in nanoseconds: 464,400 ns are 464.4 us, printed as 1.000 %.
  for (const auto& [name, ns] : reporter.measured())
    if (name.rfind("tso.", 0) == 0) std::printf("  %-28s %8.3f %%\n", name.c_str(), 100.0 * ns / 1e3 / kBlockMicroseconds);
  std::printf("\n");
  // Each name must match a registered one exactly. The compressor and limiter are compared at
  // their defaults, the others with a load shaped like the JUCE processor.
  reporter.printRatios({{"tso.compressor/defaults", "juce::dsp::Compressor"},
                        {"tso.limiter/defaults", "juce::dsp::Limiter"},
                        {"tso.filter/juce_peer", "juce::dsp::StateVariableTPTFilter"},
                        {"tso.reverb/juce_peer", "juce::dsp::Reverb"},
                        {"tso.chorus/juce_peer", "juce::dsp::Chorus"},
                        {"tso.phaser/juce_peer", "juce::dsp::Phaser"},
                        {"tso.convolver/hall", "juce::dsp::Convolution"}});
  // The budget's goals: the slowest module at its defaults, and the Convolver's 5 s hall.
  std::string slowest;
  BenchmarkSpread slowestSpread;
  for (const auto& [name, ns] : reporter.measured()) {
    // Only default loads compete, so the heaviest ones, the peers and the hall are passed over. On
    // a tie the module found first stays.
    if (!name.starts_with("tso.") || !name.ends_with("/defaults") || ns <= slowestSpread.median) continue;
    slowest = name;
    slowestSpread = *reporter.spread(name);
  }
  const auto printShare = [](const std::string& label, const std::string& name, const BenchmarkSpread& spread) {
    // A median of 4,644,000 ns is 4,644 us, a share of about 10 %; the worst time is converted the
    // same way.
    const double share = 100.0 * spread.median / 1e3 / kBlockMicroseconds;
    printRatio(label, share, "worst " + name, 100.0 * spread.worst / 1e3 / kBlockMicroseconds);
  };
  // Still empty when no measured name passed the test above, for example when only other
  // benchmarks ran.
  if (slowest.empty()) {
    printUnmeasuredRatio("slowest module at its defaults / block budget (%)", "no module was measured");
  } else {
    printShare("slowest module at its defaults / block budget (%)", slowest, slowestSpread);
  }
  if (const std::optional<BenchmarkSpread> hall = reporter.spread("tso.convolver/hall")) {
    printShare("tso.convolver/hall / block budget (%)", "tso.convolver/hall", *hall);
  } else {
    printUnmeasuredRatio("tso.convolver/hall / block budget (%)", "tso.convolver/hall was not measured");
  }
  // The shares and ratios are only printed here; they do not change the exit status.
  return 0;
}
