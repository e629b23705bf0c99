/*
 * Runs the vocals module end to end on synthetic tones and silence, then checks the curve helpers
 * on small tables. The module tests go through the factory, load and prepare, and compare the JSON
 * as text, so spacing, key order and decimals are part of what they fix. The progress reports are
 * collected as well, because their values reveal how many windows ran and where a job stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>

#include "analysis/audio/audio_buffer.h"
#include "analysis/dsp/log_mel_data.h"
#include "analysis/key/tests/model_folder.h"
#include "analysis/vocals/vocal_curve.h"
#include "analysis/worker/module_factory.h"

namespace tessaro::inference::vocals {
namespace {

// Silence with a loud 800 Hz tone from `from` to `to` seconds.
audio::AudioBuffer toneInSilence(double seconds, double from, double to, int rate = 44100) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  // The end is exclusive and also bounded by the buffer. Equal from and to leave pure silence,
  // which several tests rely on.
  for (std::size_t i = static_cast<std::size_t>(from * rate); i < static_cast<std::size_t>(to * rate) && i < samples.size(); ++i) {
    samples[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 800.0 * i / rate));
  }
  return audio::AudioBuffer({samples}, rate);
}

// The folder object lives only until this function returns, while the module goes on being used,
// so load has to come first and take what it needs.
std::unique_ptr<worker::IModule> loadedModule(const std::string& model) {
  const testing::ModelFolder folder(model, "vocals");
  auto module = worker::createModule("vocals");
  module->load(folder.path(), ComputeDevice::OnnxCpu);
  EXPECT_TRUE(module->prepare(worker::kFftBackendMkl));
  return module;
}

double number(const std::string& json, const std::string& key) {
  const std::size_t at = json.find("\"" + key + "\": ");
  EXPECT_NE(at, std::string::npos) << key;
  // The 4 covers the two quotes, the colon and the space around the key; stod then stops at the
  // comma after the number.
  return std::stod(json.substr(at + key.size() + 4));
}

TEST(VocalsModule, SegmentOfAToneInSilence) {
  auto module = loadedModule("vocals");
  EXPECT_TRUE(module->isLoaded());
  std::vector<int> reports;
  const std::string json = module->analyze(toneInSilence(6.0, 2.0, 4.0), [&](int p) { reports.push_back(p); });
  // rfind with position 0 can match only at the start, so this is a prefix test. The fraction is
  // cut after "0.3" because its later digits depend on how far the frames overlap the tone's ends.
  EXPECT_EQ(json.rfind("{\n  \"duration\": 6.00,\n  \"fps\": 25,\n  \"threshold\": 0.35,\n  \"vocalFraction\": 0.3", 0), 0u) << json;
  const std::regex segments(R"re("segments": \[\{"start": (\d+\.\d\d), "end": (\d+\.\d\d)\}\],)re");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(json, match, segments)) << json;
  // The 2048-sample frames reach 23 ms past the tone's ends.
  EXPECT_NEAR(std::stod(match[1]), 2.0, 0.05);
  EXPECT_NEAR(std::stod(match[2]), 4.0, 0.05);
  EXPECT_NEAR(number(json, "vocalFraction"), 2.0 / 6.0, 0.01);
  EXPECT_NE(json.find("\n  \"curveEncoding\": \"uint8-base64\",\n  \"curve\": \""), std::string::npos);
  EXPECT_NE(json.find("\",\n  \"melShared\": false,\n  \"timings\": {\"mel\": "), std::string::npos) << json;
  EXPECT_NE(json.find(", \"model\": "), std::string::npos);
  EXPECT_NE(json.find(", \"post\": "), std::string::npos);
  // Six seconds fit one window: 5 before the features, 5 + 85 = 90 after the window, 100 at the
  // end.
  EXPECT_EQ(reports, (std::vector<int>{5, 90, 100}));
}

TEST(VocalsModule, OneSecondCurveAndSharedFeatures) {
  auto module = loadedModule("vocals");
  const audio::AudioBuffer buffer = toneInSilence(1.0, 0.0, 1.0);
  // Has to be the same buffer that analyze receives: its features are then found ready, which
  // shows as melShared true.
  beatgrid::sharedLogMel(buffer);  // as the beat grid module would have
  const std::string json = module->analyze(buffer, [](int) {});
  // The search text includes the quote that closes the key, so "curveEncoding" does not match; its
  // length is the 10 added.
  const std::size_t curve = json.find("\"curve\": \"") + 10;
  const std::string base64 = json.substr(curve, json.find('"', curve) - curve);
  EXPECT_EQ(base64.size(), 36u);  // 101 values in 26 bytes
  EXPECT_EQ(base64.substr(32), "//8=");  // 26 bytes end in a group of two, both of the tone
  EXPECT_NE(json.find("\"melShared\": true"), std::string::npos);
  // The last of the 101 frames would end the run at 1.01 s; the cap at the duration gives 1.00.
  EXPECT_NE(json.find("\"segments\": [{\"start\": 0.00, \"end\": 1.00}]"), std::string::npos) << json;
}

TEST(VocalsModule, ErrorObjects) {
  auto missing = worker::createModule("vocals");
  missing->load("/nonexistent-models", ComputeDevice::OnnxCpu);
  // Loaded without a model: the session keeps it, and every job gets the error object.
  EXPECT_TRUE(missing->isLoaded());
  // With the model missing and the rate wrong too, the model error is the one reported, as that
  // check comes first.
  EXPECT_EQ(missing->analyze(toneInSilence(1.0, 0, 0, 22050), [](int) {}), "{\"error\": \"model not loaded\"}");
  EXPECT_EQ(missing->analyze(toneInSilence(1.0, 0, 1.0), [](int) {}), "{\"error\": \"model not loaded\"}");
  missing->unload();
  EXPECT_FALSE(missing->isLoaded());
  auto module = loadedModule("vocals");
  std::vector<int> reports;
  EXPECT_EQ(module->analyze(toneInSilence(1.0, 0, 0, 22050), [&](int p) { reports.push_back(p); }),
            "{\"error\": \"vocals needs 44100 Hz audio\"}");
  // Progress starts after the model and rate checks, so a refused job reports nothing.
  EXPECT_TRUE(reports.empty());
}

TEST(VocalsModule, WindowsAndTheModelOutputLength) {
  const audio::AudioBuffer sixThousand = toneInSilence(5999.0 * 441 / 44100, 0, 0);   // 6000 frames
  const audio::AudioBuffer sixThousandOne = toneInSilence(60.0, 0, 0);                // 6001 frames
  // A full window needs 520 context values plus 6000 kept ones, 6520 in all; the two model names
  // stand on either side of that limit.
  auto enough = loadedModule("vocals_6520");
  std::vector<int> reports;
  const std::string json = enough->analyze(sixThousand, [&](int p) { reports.push_back(p); });
  EXPECT_EQ(reports, (std::vector<int>{5, 90, 100})) << json;
  EXPECT_NE(json.find("\"segments\": [],"), std::string::npos) << json;
  reports.clear();
  enough->analyze(sixThousandOne, [&](int p) { reports.push_back(p); });
  // One frame more makes a second window, so the first ends at 5 + 42.5, truncated to 47.
  EXPECT_EQ(reports, (std::vector<int>{5, 47, 90, 100}));
  auto tooFew = loadedModule("vocals_6519");
  EXPECT_EQ(tooFew->analyze(sixThousand, [](int) {}), "{\"error\": \"vocals analysis failed\"}");
}

TEST(VocalsModule, CancelAfterTheFeatures) {
  auto module = loadedModule("vocals");
  std::vector<int> reports;
  EXPECT_EQ(module->analyze(toneInSilence(1.0, 0, 1), [&](int p) {
    reports.push_back(p);
    // The cancel arrives during the report of 5, after analyze has cleared the old request. The
    // features are still computed, then the job returns before a window runs.
    module->cancel();
  }), "{}");
  EXPECT_EQ(reports, std::vector<int>{5});
}

TEST(VocalCurve, RunningMedian) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    int window;
    std::vector<float> out;
  } cases[] = {
      {{}, 5, {}},
      {{3, 1, 2}, 1, {3, 1, 2}},
      {{1, 5, 2, 8, 3}, 3, {1, 2, 5, 3, 3}},
      {{1, 5, 2, 8, 3}, 4, {1, 2, 5, 5, 3}},  // even: the upper middle of x(j - 2) .. x(j + 1)
      {{nan, 1, 1}, 3, {0, 1, 1}},
      {{0, 9, 0, 0}, 3, {0, 0, 0, 0}},
  };
  // In the last case a lone 9 among zeros disappears, as one value cannot be the middle of three.
  for (const Case& c : cases) EXPECT_EQ(runningMedian(c.in, c.window), c.out) << c.window;
}

TEST(VocalCurve, ThresholdSegments) {
  struct Case {
    std::vector<float> values;
    double duration;
    std::vector<std::pair<double, double>> segments;
  } cases[] = {
      {{0.1f, 0.5f, 0.5f, 0.1f}, 10.0, {{0.1, 0.3}}},
      {{0.35f, 0.36f}, 10.0, {{0.1, 0.2}}},          // exactly the threshold is not vocal
      {{0.9f, 0.9f, 0.9f}, 0.25, {{0.0, 0.25}}},     // closed at the end, capped at the duration
      {{0.1f, 0.1f, 0.1f, 0.9f}, 0.3, {}},           // starts at the duration
      {{0.9f, 0.1f, 0.9f}, 10.0, {{0.0, 0.1}, {0.2, 0.3}}},
  };
  for (const Case& c : cases) {
    const auto segments = thresholdSegments(c.values, 0.35f, 10.0, c.duration);
    // A fatal assertion, because the loop below indexes both lists by the same count.
    ASSERT_EQ(segments.size(), c.segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      EXPECT_DOUBLE_EQ(segments[i].start, c.segments[i].first);
      EXPECT_DOUBLE_EQ(segments[i].end, c.segments[i].second);
    }
  }
}

TEST(VocalCurve, QuantizeAndBase64) {
  // The means are 0.5, 0.5 and, for the last value alone, 2.0 clamped to 1; 127.5 rounds up to
  // 128.
  EXPECT_EQ(quantizeCurve({0.0f, 1.0f, 0.5f, 0.5f, 2.0f}, 2), (std::vector<std::uint8_t>{128, 128, 255}));
  EXPECT_EQ(quantizeCurve({-1.0f, 0.2f}, 1), (std::vector<std::uint8_t>{0, 51}));
  EXPECT_EQ(quantizeCurve({}, 4), std::vector<std::uint8_t>{});
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  // Converting char to uint8_t wraps modulo 256, so "\xff" becomes 255 even where char is signed.
  for (const Case& c : cases) EXPECT_EQ(encodeBase64(std::vector<std::uint8_t>(c.in.begin(), c.in.end())), c.out);
}

}  // namespace
}  // namespace tessaro::inference::vocals
