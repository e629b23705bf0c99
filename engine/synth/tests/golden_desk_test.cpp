// Golden buffers of a small desk: sine sources in the stream cache played as notes through the
// channels' spectral chains and flangers, mixed by the master. Each case's output is compared
// sample by sample with a reference stored once (golden/<case>.f32, little-endian float32
// interleaved stereo); a mismatch writes the actual output beside it as <case>.actual.f32.
// TSO_UPDATE_GOLDEN=1 writes the references instead (review them before committing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/synth/synth_controller.h"
#include "engine/synth/tests/synth_test_support.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::synth {
namespace {

constexpr std::int32_t kBlock = 512;
constexpr int kBlocks = 16;

std::filesystem::path goldenPath(const std::string& name, const char* suffix) {
  return test_folders::source() / "engine/synth/tests/golden" / (name + suffix);
}

std::vector<float> readFloats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> values;
  float value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
  return values;
}

void writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

void expectGolden(const std::string& name, const std::vector<float>& actual) {
  const auto reference = goldenPath(name, ".f32"), beside = goldenPath(name, ".actual.f32");
  const char* update = std::getenv("TSO_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    writeFloats(reference, actual);
    GTEST_SKIP() << "wrote " << reference;
  }
  const std::vector<float> expected = readFloats(reference);
  ASSERT_FALSE(expected.empty()) << "no reference at " << reference;
  bool same = expected.size() == actual.size();
  std::size_t first = 0;
  for (; same && first < expected.size(); ++first) {
    // Within what FFTW's choice of vector code can move a sample.
    if (!(std::fabs(expected[first] - actual[first]) <= 2e-5f)) same = false;
  }
  if (!same) {
    writeFloats(beside, actual);
    FAIL() << name << ": differs from " << reference << (expected.size() == actual.size() ? " at sample " : " in length ")
           << (expected.size() == actual.size() ? first - 1 : actual.size()) << "; the output is in " << beside;
  }
  std::filesystem::remove(beside);
}

// Defaults a project's control list gives: a flat equaliser, 0 dB, centred, short envelopes.
std::vector<ControlListEntry> deskControls() {
  const std::pair<const char*, std::pair<std::uint32_t, double>> values[] = {
      {"volume", {7, 0.0}},
      {"pan", {10, 0.5}},
      {"release", {72, 20.0}},
      {"attack", {73, 5.0}},
      {"eq_band_frequency", {102, 1000.0}},
      {"eq_band_width", {103, 0.5}},
      {"eq_band_level", {104, 0.0}},
      {"eq_band_smooth", {105, 0.5}},
      {"eq-low", {106, 1.0}},
      {"eq-mid", {107, 1.0}},
      {"eq-high", {108, 1.0}},
      {"eq_low_frequency", {109, 200.0}},
      {"eq_low_width", {110, 0.5}},
      {"eq_high_frequency", {111, 5000.0}},
      {"eq_high_width", {112, 0.5}},
  };
  std::vector<ControlListEntry> entries;
  for (const auto& [name, entry] : values) entries.push_back({name, entry.first, entry.second, 0, 0});
  return entries;
}

// Renders the desk: channel 0 plays 220 Hz, channel 1 plays 660 Hz, channel 12 (the voice-over)
// 1320 Hz from the fifth block on; `configure` sets the case's controls.
std::vector<float> renderDesk(const std::function<void(SynthController&)>& configure, bool voiceOver = false,
                              std::int32_t threads = 1) {
  SynthControllerOptions options;
  options.synth.blockSize = kBlock;
  options.synth.slotsPerChunk = 2048;
  options.synth.chunkCount = 2;  // three flanger histories of 690 blocks each
  StreamCache cache;
  testing::putSine(cache, "low", 200000, 220.0, 0.4);
  testing::putSine(cache, "high", 200000, 660.0, 0.3);
  testing::putSine(cache, "voice", 200000, 1320.0, 0.5);
  StudioChannelsOptions desk;
  desk.voiceOverSidechain = voiceOver;
  desk.controlHorizon = kBlock / 44100.0 * 1024;
  SynthController controller(options);
  controller.setup(desk, deskControls(), &cache, 44100.0, threads);
  EXPECT_TRUE(controller.ready());
  std::vector<float> out;
  controller.start([&](std::vector<float> block, const RecordMetaData&) { out.insert(out.end(), block.begin(), block.end()); });
  configure(controller);
  const double d = controller.engine()->blockDuration;
  auto note = [&](std::int32_t channel, const char* source, double start) {
    NoteRecord record;
    record.channel = channel;
    record.source = source;
    record.sourceOffset = 0.25 / 44100;
    controller.addNote(start, record, 0.0, 0.0);
  };
  note(0, "low", d);
  note(1, "high", 2 * d);
  if (voiceOver) note(12, "voice", 5 * d);
  const RenderUntilResult result = controller.renderUntil(kBlocks * d + d / 2);
  EXPECT_EQ(result.outOfBuffers, 0);
  controller.flushPending();
  EXPECT_EQ(out.size(), static_cast<std::size_t>(kBlocks) * kBlock * 2);
  return out;
}

TEST(GoldenDesk, PlainChannels) {
  expectGolden("plain", renderDesk([](SynthController&) {}));
}

TEST(GoldenDesk, EqualiserCurveAndFilterSweep) {
  expectGolden("equaliser", renderDesk([](SynthController& controller) {
    controller.overrideControl(0, 106, ControlOverride{0.3, false});  // low shelf down
    controller.overrideControl(0, 104, ControlOverride{-0.5, false});  // band cut around 1 kHz
    controller.overrideControl(1, 113, ControlOverride{0.3, false});  // high-pass sweep
    controller.overrideControl(1, 114, ControlOverride{0.8, false});
  }));
}

TEST(GoldenDesk, FlangerEchoAndCrusher) {
  expectGolden("flanger", renderDesk([](SynthController& controller) {
    controller.overrideControl(0, 20, ControlOverride{2.0, false});   // flanger 2 ms
    controller.overrideControl(0, 21, ControlOverride{0.5, false});   // at 0.5 Hz
    controller.overrideControl(1, 90, ControlOverride{30.0, false});  // echo every 30 ms
    controller.overrideControl(1, 91, ControlOverride{0.6, false});
    controller.overrideControl(1, 92, ControlOverride{0.5, false});
    controller.overrideControl(1, 180, ControlOverride{0.05, false});  // crusher
  }));
}

void duckByTheVoiceOver(SynthController& controller) {
  for (std::int32_t channel : {0, 1}) {
    controller.overrideControl(channel, 167, ControlOverride{-18.0, false});
    controller.overrideControl(channel, 168, ControlOverride{5.0, false});
    controller.overrideControl(channel, 169, ControlOverride{80.0, false});
  }
}

TEST(GoldenDesk, VoiceOverDucksTheOtherChannels) {
  expectGolden("voice_over", renderDesk(duckByTheVoiceOver, true));
}

// Workers run the channels' groups side by side, the equalisers that read each other's spectra
// included: whatever their number and order, the floats are those of one thread.
TEST(GoldenDesk, SeveralWorkersRenderTheFloatsOfOne) {
  for (const bool voiceOver : {false, true}) {
    const std::vector<float> one = renderDesk(duckByTheVoiceOver, voiceOver, 1);
    for (const std::int32_t threads : {2, 4}) {
      const std::vector<float> several = renderDesk(duckByTheVoiceOver, voiceOver, threads);
      ASSERT_EQ(several.size(), one.size());
      EXPECT_EQ(std::memcmp(several.data(), one.data(), one.size() * sizeof(float)), 0)
          << threads << " workers, voice-over " << voiceOver;
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
