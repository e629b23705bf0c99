/*
 * Runs the phrases module from model loading to its JSON text on synthetic audio, then takes its
 * inner steps one by one. The module tests share one path: a burst of noise in silence goes
 * through a loaded and prepared module, and the returned text and the progress numbers are
 * checked. The inference tests replace the backend with one that records the length of each run,
 * which shows how long tracks are split. The remaining tests feed literal arrays to the boundary,
 * label, moving-window and logarithm functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <regex>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/exception.h"
#include "analysis/key/tests/model_folder.h"
#include "analysis/key/tests/recording_backend.h"
#include "analysis/phrases/phrase_segments.h"
#include "analysis/phrases/phrases_inference.h"
#include "analysis/phrases/phrases_module.h"
#include "analysis/worker/module_factory.h"

namespace tessaro::inference::phrases {
namespace {

// Silence with a loud noise burst from `from` for 50 ms.
audio::AudioBuffer burstInSilence(double seconds, double from) {
  // The burst has to end within the track, so `from` + 0.05 may not exceed `seconds`: the loop
  // below writes without a bounds check. A negative `from` leaves pure silence.
  std::vector<float> samples(static_cast<std::size_t>(seconds * 44100));
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-0.8f, 0.8f);
  if (from >= 0) {
    for (std::size_t i = static_cast<std::size_t>(from * 44100); i < static_cast<std::size_t>((from + 0.05) * 44100); ++i) samples[i] = noise(random);
  }
  return audio::AudioBuffer({samples, samples}, 44100);
}

// Loads first and prepares second. The ModelFolder object ends with this function, so every test
// runs its module after that object is gone.
std::unique_ptr<worker::IModule> loadedModule(const std::string& model) {
  const testing::ModelFolder folder(model, "phrases");
  auto module = worker::createModule("phrases");
  module->load(folder.path(), ComputeDevice::OnnxCpu);
  EXPECT_TRUE(module->prepare(worker::kFftBackendMkl));
  return module;
}

// Gives the text of an exception of type Error. Another type passes through and fails the test,
// and a call that does not throw gives "no error", which matches none of the expected texts.
template <typename Error>
std::string errorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

TEST(PhrasesModule, OneCutAtTheBurst) {
  auto module = loadedModule("phrases");
  std::vector<int> reports;
  const std::string json = module->analyze(burstInSilence(30.0, 15.45), [&](int p) { reports.push_back(p); });
  const std::regex shape(
      "\\{\n  \"segments\": \\[\n    \\{\"start\": 0, \"end\": ([0-9.]+), \"label\": \"verse\"\\},\n"
      "    \\{\"start\": ([0-9.]+), \"end\": 30, \"label\": \"verse\"\\}\n  \\],\n"
      "  \"timings\": \\{\"mono\": [0-9.]+, \"stft\": [0-9.]+, \"filterbank\": [0-9.]+, \"sslm\": [0-9.]+, "
      "\"infer\": [0-9.]+, \"post\": [0-9.]+, \"total\": [0-9.]+\\}\n\\}");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(json, match, shape)) << json;
  // Both segments are labelled "verse", so a cut stays even between equal labels. The two times
  // are compared as text: the first segment must end exactly where the second starts.
  EXPECT_EQ(match[1], match[2]);
  EXPECT_NEAR(std::stod(match[1]), 15.45, 0.1);
  EXPECT_EQ(reports.front(), 5);
  EXPECT_EQ(reports.back(), 100);
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  for (int step : {15, 25, 70, 90}) EXPECT_NE(std::find(reports.begin(), reports.end(), step), reports.end()) << step;
}

TEST(PhrasesModule, ShortTrackIsPaddedAndCutToItsDuration) {
  auto module = loadedModule("phrases");
  const std::string json = module->analyze(burstInSilence(3.0, 1.0), [](int) {});
  // The text after the 3 keeps a longer number such as 3.5 from matching. 3.05 would be the end of
  // the next 50 ms output frame, taken from the padding.
  EXPECT_NE(json.find("\"end\": 3, \"label\""), std::string::npos) << json;
  EXPECT_EQ(json.find("3.05"), std::string::npos) << json;
}

// TSO_SIM_HALFRATE is read once per process, so each value is tried in a child process of its own.
TEST(PhrasesModule, HalfRateSwitchFromTheEnvironment) {
  // The threadsafe style starts the test program anew for each child, so no child inherits a value
  // that was already read. The answer comes back as the exit code.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* value;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"0.5", false}, {"1", true}, {"yes", true}};
  // An unset variable and an empty one are separate cases, both off. "0.5" is off although it is
  // not zero, and "yes" is on although it is not a number.
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          if (c.value != nullptr) ::setenv("TSO_SIM_HALFRATE", c.value, 1);
          else ::unsetenv("TSO_SIM_HALFRATE");
          std::exit(halfRateRequested() ? 1 : 0);
        },
        ::testing::ExitedWithCode(c.on ? 1 : 0), "")
        << (c.value != nullptr ? c.value : "(unset)");
  }
  // At half rate a 3 s track padded to 5 s gives 250 feature frames and 50 output frames of 50 ms:
  // the last segment ends at 2.5 s, short of the duration.
  EXPECT_EXIT(
      {
        ::setenv("TSO_SIM_HALFRATE", "1", 1);
        const std::string json = loadedModule("phrases")->analyze(burstInSilence(3.0, 1.0), [](int) {});
        std::exit(json.find("\"end\": 2.5, \"label\"") != std::string::npos && json.find("\"end\": 3,") == std::string::npos ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST(PhrasesInference, DecimatedFramesAreTheEvenColumns) {
  FrameMatrix in(2, 5);
  for (std::size_t i = 0; i < in.data.size(); ++i) in.data[i] = static_cast<float>(i);
  // The columns are (0,1) (2,3) (4,5) (6,7) (8,9). Five columns give floor(5 / 2) = 2, so column 4
  // is dropped although its index is even.
  const FrameMatrix out = decimateFrames(in);
  ASSERT_EQ(out.rows, 2);
  ASSERT_EQ(out.cols, 2);
  EXPECT_EQ(out.data, (std::vector<float>{0, 1, 4, 5}));
}

TEST(PhrasesModule, OutputsItCannotUse) {
  auto silent = loadedModule("phrases");
  // 6 s in output frames of 50 ms are the 120 values named in the message.
  const std::string constant = errorText<ModelOutputError>([&] { silent->analyze(burstInSilence(6.0, -1), [](int) {}); });
  EXPECT_EQ(constant.rfind("phrases boundaries are constant (", 0), 0u) << constant;
  EXPECT_NE(constant.find(" for all 120 values)"), std::string::npos) << constant;
  auto sevenClasses = loadedModule("phrases_k7");
  EXPECT_EQ(errorText<ModelOutputError>([&] { sevenClasses->analyze(burstInSilence(6.0, 2.0), [](int) {}); }),
            "phrases labels have 7 classes, expected 8");

  auto noModel = worker::createModule("phrases");
  EXPECT_THROW(noModel->load("/nonexistent-models", ComputeDevice::OnnxCpu), ModelLoadError);
  // A failed load leaves the module usable: it can still be prepared, and analyze runs its stages
  // up to 70 before it answers with an error text instead of an exception.
  noModel->prepare(worker::kFftBackendMkl);
  std::vector<int> reports;
  EXPECT_EQ(noModel->analyze(burstInSilence(6.0, 2.0), [&](int p) { reports.push_back(p); }), "{\"error\": \"no model loaded\"}");
  EXPECT_EQ(reports.back(), 70);
  EXPECT_THROW(noModel->prepare(0), DspError);
}

TEST(PhrasesModule, CancelDuringTheLagMatrices) {
  auto module = loadedModule("phrases");
  std::vector<int> reports;
  EXPECT_EQ(module->analyze(burstInSilence(6.0, 2.0), [&](int p) {
    // The cancel comes from inside the progress callback, on the thread that is running analyze. A
    // cancelled run returns "{}" rather than throwing.
    reports.push_back(p);
    if (p == 25) module->cancel();
  }), "{}");
  // The lag matrices finish (their own reports go on) and nothing is reported after them.
  EXPECT_LE(reports.back(), 70);
  EXPECT_EQ(std::find(reports.begin(), reports.end(), 70), reports.end());
}

TEST(PhrasesInference, LongTracksGoInChunksWithContext) {
  const int T = 100000;
  FrameMatrix features(81, T), sslm1(100, T), sslm2(100, T);
  // Output frame i's activation grows with i, so copied positions can be checked.
  for (int t = 0; t < T; ++t) std::fill(features.column(t), features.column(t) + 81, -6.0f + static_cast<float>(t / 5) * 1e-4f);
  testing::RecordingBackend backend(testing::testModelPath("phrases"));
  std::vector<int> reports;
  bool cancelled = false;
  const PhraseOutputs out = inferPhrases(backend, features, sslm1, sslm2, [&](int p) { reports.push_back(p); },
                                         [] { return false; }, cancelled);
  // 100000 feature frames make 20000 output frames, split into 6667, 6667 and 6666, or 33335,
  // 33335 and 33330 feature frames. Each side with a neighbour gets 1200 more as context: 33335 +
  // 1200 = 34535, 33335 + 2400 = 35735 and 33330 + 1200 = 34530.
  EXPECT_EQ(backend.windows, (std::vector<std::int64_t>{34535, 35735, 34530}));
  EXPECT_EQ(reports, (std::vector<int>{76, 83, 90}));
  ASSERT_EQ(out.frames, 20000);
  ASSERT_EQ(out.boundaries.size(), 20000u);
  // These are the first and last output frames of each chunk. Around the seams neighbouring values
  // differ by at least 1.6e-5, so the tolerance of 1e-5 catches a chunk copied one frame off.
  for (int i : {0, 6666, 6667, 13333, 13334, 19999}) {
    EXPECT_NEAR(out.boundaries[static_cast<std::size_t>(i)], 1.0 / (1.0 + std::exp(-(i * 1e-4))), 1e-5) << i;
  }
  EXPECT_FLOAT_EQ(out.labels[13334 * 8 + 7], 10.0f);

  testing::RecordingBackend short_(testing::testModelPath("phrases_short"));
  const std::string text = errorText<ModelOutputError>(
      [&] { inferPhrases(short_, features, sslm1, sslm2, [](int) {}, [] { return false; }, cancelled); });
  EXPECT_EQ(text, "phrases boundaries hold 6906 frames for a run of 34535, expected 6907");

  // 48001 frames still go in one run. The odd frame is cut first, because the model gives one
  // output for every 5 inputs: 48000 / 5 = 9600.
  FrameMatrix f2(81, 48001), a2(100, 48001), b2(100, 48001);
  testing::RecordingBackend once(testing::testModelPath("phrases"));
  const PhraseOutputs one = inferPhrases(once, f2, a2, b2, [](int) {}, [] { return false; }, cancelled);
  EXPECT_EQ(once.windows, std::vector<std::int64_t>{48000});
  EXPECT_EQ(one.frames, 9600);
}

TEST(PhraseSegments, BoundariesAndLabels) {
  struct Case {
    std::vector<int> boundaries;
    int n;
    std::vector<std::pair<int, int>> cuts;
  } cases[] = {
      {{45, 10, 55, 30}, 100, {{0, 30}, {30, 55}, {55, 100}}},
      {{90}, 100, {{0, 100}}},
      {{0}, 100, {{0, 100}}},
      {{}, 40, {{0, 40}}},
  };
  // Boundaries may come unsorted, and a cut needs 20 frames since the last kept cut and before the
  // end. Of 10, 30, 45 and 55, 10 is too near the start, 30 stays, 45 is only 15 after 30, and 55
  // is 25 after it. 90 of 100 leaves a tail of 10 and is dropped.
  for (const Case& c : cases) {
    std::vector<float> scores(static_cast<std::size_t>(c.n) * 8, 0.0f);
    for (int f = 0; f < c.n; ++f) scores[static_cast<std::size_t>(f) * 8 + (f < 50 ? 3 : 1)] = 1.0f;
    const auto segments = labelSegments(c.boundaries, scores.data(), c.n, 8, phraseLabels(), 20);
    ASSERT_EQ(segments.size(), c.cuts.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_EQ(std::make_pair(segments[i].start, segments[i].end), c.cuts[i]);
    }
  }
  // Equal means: the lower class ("bridge" before "chorus").
  std::vector<float> tie(10 * 8, 0.0f);
  for (int f = 0; f < 10; ++f) tie[f * 8] = tie[f * 8 + 1] = 0.5f;
  EXPECT_EQ(labelSegments({}, tie.data(), 10, 8, phraseLabels(), 20).at(0).label, "bridge");

  std::vector<float> a(200, 0.1f);
  a[50] = a[80] = 0.9f;  // equal peaks 30 frames apart are both boundaries
  a[150] = 0.15f;        // below the threshold
  EXPECT_EQ(pickBoundaries(a.data(), 200, 20.0f, 6.0f, 16.0f, 8.0f, 0.2f), (std::vector<int>{50, 80}));
  EXPECT_TRUE(pickBoundaries(a.data(), 0, 20.0f, 6.0f, 16.0f, 8.0f, 0.2f).empty());
  // A NaN must not be picked as a peak; only its own position is checked here.
  a[50] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<int> withNan = pickBoundaries(a.data(), 200, 20.0f, 6.0f, 16.0f, 8.0f, 0.2f);
  EXPECT_EQ(std::find(withNan.begin(), withNan.end(), 50), withNan.end());

  // The mirror does not repeat the edge sample: around index 0 the window reads 3, 2, 1, 2, 3,
  // which sums to 11.
  const float five[] = {1, 2, 3, 4, 5};
  // Index -2 reads index 2 and index 6 reads index 2: windows of 5 around 0 and 4.
  EXPECT_EQ(movingMean(five, 5, 5), (std::vector<float>{11.0f / 5, 12.0f / 5, 3, 18.0f / 5, 19.0f / 5}));
  EXPECT_EQ(movingMax(five, 5, 5), (std::vector<float>{3, 4, 5, 5, 5}));
  const float single[] = {7};
  EXPECT_EQ(movingMax(single, 1, 3), std::vector<float>{7});
}

TEST(PhrasesFeatures, LogApproximation) {
  std::vector<float> values = {0.0f, 1.0f, 1e-3f, 2.5f, 100.0f, 1e-30f, 3.0f, 7.0f, 0.25f};
  // logFeatures overwrites its argument, so the inputs are kept for the comparison. The offset of
  // 1e-6 keeps the logarithm of 0 finite, at about -13.8.
  const std::vector<float> input = values;
  logFeatures(values);
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], std::log(input[i] + 1e-6), 2e-4) << input[i];
  // -1e-6 cancels the offset exactly and gives the logarithm of 0, minus infinity; anything lower
  // gives NaN.
  std::vector<float> special = {-2.0f, std::numeric_limits<float>::infinity(), -1e-6f, 1.0f};
  logFeatures(special);
  EXPECT_TRUE(std::isnan(special[0]));
  EXPECT_TRUE(std::isinf(special[1]) && special[1] > 0);
  EXPECT_TRUE(std::isinf(special[2]) && special[2] < 0);
}

}  // namespace
}  // namespace tessaro::inference::phrases
