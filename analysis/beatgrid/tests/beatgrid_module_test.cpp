/*
 * Runs the beatgrid module from audio to JSON with small test models, on synthesized clicks whose
 * times are known. The fixture writes a model folder, then creates, loads and prepares a module;
 * the tests analyze click tracks, parse the JSON back and compare the beats with the clicks. Other
 * tests cover unusable model outputs, failed loads and a cancel given from the progress callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <fstream>
#include <regex>

#include "analysis/audio/audio_buffer.h"
#include "analysis/beatgrid/beatgrid_module.h"
#include "analysis/ipc/exception.h"
#include "analysis/key/tests/model_folder.h"
#include "analysis/worker/module_factory.h"

namespace tessaro::inference::beatgrid {
namespace {

// A 1 kHz click decaying over 2 ms at each of `clicks` (seconds).
audio::AudioBuffer clickTrack(double seconds, const std::vector<double>& clicks) {
  constexpr int rate = 44100;
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (const double click : clicks) {
    const auto start = static_cast<std::size_t>(std::lround(click * rate));
    // 441 samples are 10 ms, five decay times, where the click has fallen to e^-5, under 1 % of
    // its start. The second condition cuts off a click that runs past the end of the track.
    for (std::size_t n = 0; n < 441 && start + n < samples.size(); ++n) {
      samples[start + n] += static_cast<float>(0.8 * std::sin(2.0 * std::numbers::pi * 1000.0 * n / rate) *
                                               std::exp(-static_cast<double>(n) / (0.002 * rate)));
    }
  }
  return audio::AudioBuffer({samples}, rate);
}

std::vector<double> clicksAt(double bpm, double from, double to) {
  std::vector<double> clicks;
  // The end is exclusive. The slack of 1e-9 keeps out a click that should fall on the end but
  // lands just below it through summed rounding. An end before the start gives no clicks, which
  // the silence case uses.
  for (double t = from; t < to - 1e-9; t += 60.0 / bpm) clicks.push_back(t);
  return clicks;
}

struct Result {
  double bpm = 0.0;
  double firstBeat = 0.0;
  std::vector<double> beats;
  std::string tier;
};

Result parse(const std::string& json) {
  // The whole text must match, so a changed key order, number of decimals or spacing fails here
  // too.
  const std::regex layout(R"re(^\{"bpm": (-?\d+\.\d{3}), "firstBeat": (\d+\.\d{4}), "beats": \[([^\]]*)\], "tier": "([a-z-]+)"\}$)re");
  std::smatch match;
  EXPECT_TRUE(std::regex_match(json, match, layout)) << json;
  Result result;
  // EXPECT_TRUE does not leave the function, and std::stod would throw on the empty groups of a
  // failed match.
  if (match.empty()) return result;
  result.bpm = std::stod(match[1]);
  result.firstBeat = std::stod(match[2]);
  const std::string beats = match[3];
  for (std::size_t at = 0; at < beats.size();) {
    std::size_t used = 0;
    // std::stod stops at the comma and reports the characters it used. In "0.5000, 1.0000" it uses
    // 6, the separators take 2, and the next number starts at 8.
    result.beats.push_back(std::stod(beats.substr(at), &used));
    at += used;
    while (at < beats.size() && (beats[at] == ',' || beats[at] == ' ')) ++at;
  }
  result.tier = match[4];
  return result;
}

// One beat within 20 ms of each click, none between them; before the first click and after the last
// the beats may go on through the silence at the first and last interval.
void expectBeatsOnClicks(const std::vector<double>& beats, const std::vector<double>& clicks) {
  ASSERT_GE(clicks.size(), 2u);
  // A beat more than half an interval before the first click counts as lead. With clicks from 0.5
  // at 128 BPM the limit is 0.266, so a beat at 0.031 is lead and one at 0.49 belongs to the
  // click.
  const double firstInterval = clicks[1] - clicks[0], lastInterval = clicks.back() - clicks[clicks.size() - 2];
  std::size_t lead = 0;
  while (lead < beats.size() && beats[lead] < clicks.front() - 0.5 * firstInterval) ++lead;
  // Stops here when beats are missing, since the loop over the clicks indexes up to lead +
  // clicks.size() - 1.
  ASSERT_GE(beats.size(), lead + clicks.size());
  for (std::size_t i = 0; i < lead; ++i) {
    EXPECT_NEAR(beats[i], clicks.front() - firstInterval * static_cast<double>(lead - i), 0.02) << "beat " << i;
  }
  for (std::size_t i = 0; i < clicks.size(); ++i) EXPECT_NEAR(beats[lead + i], clicks[i], 0.02) << "click " << i;
  for (std::size_t i = lead + clicks.size(); i < beats.size(); ++i) {
    // Adding 1 before subtracting keeps the unsigned count from wrapping; the first beat after the
    // last click gets 1, so one interval.
    EXPECT_NEAR(beats[i], clicks.back() + lastInterval * static_cast<double>(i + 1 - lead - clicks.size()), 0.02)
        << "beat " << i;
  }
}

class BeatgridModuleTest : public ::testing::Test {
 protected:
  std::unique_ptr<worker::IModule> loaded(const std::string& model) {
    // The fixture keeps the folder so that a test can load from the same path again; each call
    // replaces the one before.
    folder_ = std::make_unique<testing::ModelFolder>(model, "beatgrid");
    auto module = worker::createModule("beatgrid");
    module->load(folder_->path(), ComputeDevice::OnnxCpu);
    EXPECT_TRUE(module->isLoaded());
    EXPECT_TRUE(module->prepare(worker::kFftBackendMkl));
    return module;
  }

  std::unique_ptr<testing::ModelFolder> folder_;
};

TEST_F(BeatgridModuleTest, ClickTracksGiveTheirBeatsTempoAndAPureLinearGrid) {
  auto module = loaded("beatgrid_flux");
  for (const double bpm : {100.0, 128.0}) {
    SCOPED_TRACE(bpm);
    const std::vector<double> clicks = clicksAt(bpm, 0.5, 14.0);
    std::vector<int> reports;
    const Result result = parse(module->analyze(clickTrack(14.5, clicks), [&](int p) { reports.push_back(p); }));
    EXPECT_NEAR(result.bpm, bpm, 0.5);
    EXPECT_EQ(result.tier, "pure-linear");
    expectBeatsOnClicks(result.beats, clicks);
    // Both numbers are printed with four decimals, so the same value parses to the same double and
    // can be compared exactly.
    EXPECT_EQ(result.firstBeat, result.beats.front());
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.front(), 5);
    EXPECT_EQ(reports.back(), 100);
    EXPECT_NE(std::find(reports.begin(), reports.end(), 10), reports.end());
    EXPECT_NE(std::find(reports.begin(), reports.end(), 95), reports.end());
  }
}

TEST_F(BeatgridModuleTest, ATempoStepIsNeverAPureLinearGrid) {
  auto module = loaded("beatgrid_flux");
  std::vector<double> clicks = clicksAt(100.0, 0.5, 15.0);
  // The fast part starts one of its own intervals after the last slow click: 14.9 + 0.46875 =
  // 15.36875, so the step brings no pause.
  const std::vector<double> faster = clicksAt(128.0, clicks.back() + 60.0 / 128.0, 30.0);
  clicks.insert(clicks.end(), faster.begin(), faster.end());
  const Result result = parse(module->analyze(clickTrack(30.5, clicks), [](int) {}));
  EXPECT_TRUE(result.tier == "variable" || result.tier == "steady-drift") << result.tier;
  // Both halves are still tracked click by click.
  expectBeatsOnClicks(result.beats, clicks);
}

TEST_F(BeatgridModuleTest, ModelOutputsThatCannotBeTrackedAreModelOutputErrors) {
  struct Case {
    const char* model;
    double seconds;  // of clicks at 120 BPM; 0: silence
    const char* message;
  };
  // Frames are one more than the whole hops of 441 samples: 3 s are 132300 samples, 300 hops and
  // 301 frames. The silent second is padded to 88200 samples, so 201 frames.
  for (const Case& c : {Case{"beatgrid_nan", 3.0, "beat activations are not finite"},
                        Case{"beatgrid_short", 3.0, "beat activations hold 300 values, expected 301"},
                        Case{"beatgrid_flux", 0.0, "beat activations are constant (0.0179862 for all 201 values)"}}) {
    SCOPED_TRACE(c.model);
    auto module = loaded(c.model);
    const audio::AudioBuffer audio = clickTrack(c.seconds > 0 ? c.seconds : 1.0, clicksAt(120.0, 0.25, c.seconds));
    try {
      module->analyze(audio, [](int) {});
      ADD_FAILURE() << "no error";
    } catch (const ModelOutputError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST_F(BeatgridModuleTest, LoadingNeedsARealModelAndAnalysesNeedALoadedOneAt44100Hz) {
  auto module = worker::createModule("beatgrid");
  EXPECT_THROW(module->analyze(clickTrack(1.0, {}), [](int) {}), ModelLoadError);
  const testing::ModelFolder fake("beatgrid_short", "beatgrid");  // its file replaced by a text
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load reads it.
  std::ofstream(fake.file("beatgrid"), std::ios::trunc) << "model";
  EXPECT_THROW(module->load(fake.path(), ComputeDevice::OnnxCpu), ModelLoadError);
  EXPECT_FALSE(module->isLoaded());

  // A failed load drops the model loaded before it: no file, or a device this build cannot run.
  module = loaded("beatgrid_flux");
  EXPECT_THROW(module->load(fake.path(), ComputeDevice::OnnxCpu), ModelLoadError);
  EXPECT_FALSE(module->isLoaded());
  // Loaded again so that the next false from isLoaded comes from the failed CUDA load and not from
  // the failure before.
  module->load(folder_->path(), ComputeDevice::OnnxCpu);
  EXPECT_THROW(module->load(folder_->path(), ComputeDevice::OnnxCuda), ProviderError);
  EXPECT_FALSE(module->isLoaded());
  // A model must be loaded here, or analyze would throw ModelLoadError before it could answer the
  // wrong sample rate, which it reports as JSON and not by an exception.
  module->load(folder_->path(), ComputeDevice::OnnxCpu);
  std::vector<float> samples(22050, 0.1f);
  EXPECT_EQ(module->analyze(audio::AudioBuffer({samples}, 22050), [](int) {}), "{\"error\": \"beatgrid needs 44100 Hz audio\"}");
  module->unload();
  EXPECT_FALSE(module->isLoaded());
  EXPECT_THROW(module->analyze(clickTrack(1.0, {}), [](int) {}), ModelLoadError);
}

TEST_F(BeatgridModuleTest, CancelEndsTheBeatTrackingBetweenBlocksAndTheNextAnalysisRunsWhole) {
  auto module = loaded("beatgrid_flux");
  const audio::AudioBuffer audio = clickTrack(20.0, clicksAt(120.0, 0.5, 20.0));
  std::vector<int> reports;
  worker::IModule* running = module.get();
  EXPECT_EQ(module->analyze(audio, [&](int p) {
    reports.push_back(p);
    // Cancels from inside the running analysis, at the first report above 10 and at any later one.
    if (p > 10) running->cancel();
  }),
            "{}");
  ASSERT_FALSE(reports.empty());
  EXPECT_LT(reports.back(), 90);  // stopped inside the beat tracking
  // The same module and audio again: a cancel must not carry over into the next analysis.
  const Result again = parse(module->analyze(audio, [](int) {}));
  EXPECT_NEAR(again.bpm, 120.0, 0.5);
}

}  // namespace
}  // namespace tessaro::inference::beatgrid
