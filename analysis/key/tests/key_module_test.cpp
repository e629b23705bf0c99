/*
 * Tests the key module from samples to JSON, then inferKey and keyResultJson on their own. The
 * module tests put a small model in a temporary folder, load it and analyse a sine tone, so the
 * expected keys come from the models' fixed outputs and not from the tone. The inference tests use
 * a backend that records the frame count of each call, which shows how a long track is cut. The
 * result tests pass hand-made rows and probabilities to reach ties that no model is needed for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "analysis/audio/audio_buffer.h"
#include "analysis/ipc/exception.h"
#include "analysis/key/key_inference.h"
#include "analysis/key/key_module.h"
#include "analysis/key/key_table.h"
#include "analysis/key/tests/model_folder.h"
#include "analysis/key/tests/recording_backend.h"
#include "analysis/worker/module_factory.h"

namespace tessaro::inference::key {
namespace {

// A 440 Hz sine with the same samples in each channel, so the number of channels does not alter
// the signal itself.
audio::AudioBuffer tone(double seconds, int channels = 1) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * 22050));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / 22050.0));
  return audio::AudioBuffer(std::vector<std::vector<float>>(static_cast<std::size_t>(channels), samples), 22050);
}

// Loads before it prepares, so prepare finds a backend already held and does not load the model
// again.
std::unique_ptr<worker::IModule> preparedModule(const testing::ModelFolder& folder) {
  auto module = worker::createModule("key");
  module->load(folder.path(), ComputeDevice::OnnxCpu);
  EXPECT_TRUE(module->prepare(worker::kFftBackendMkl));
  return module;
}

TEST(KeyModule, PerFrameModelOnOneSecond) {
  const testing::ModelFolder folder("key_per_frame", "key");
  auto module = preparedModule(folder);
  EXPECT_EQ(module->name(), "key");
  EXPECT_TRUE(module->isLoaded());
  std::vector<int> reports;
  // One second is 22050 samples, well under the 131072 minimum, so this run goes through the
  // padding and the trimming of rows.
  const std::string json = module->analyze(tone(1.0, 2), [&](int p) { reports.push_back(p); });
  // The logits are 10 for class 22 and 0 for the other 23, so the confidence is e^10 / (e^10 + 23)
  // = 0.99896.
  EXPECT_EQ(json.rfind("{\n  \"key\": \"A minor\",\n  \"keyIndex\": 22,\n  \"camelot\": \"8A\",\n  \"confidence\": 0.998", 0), 0u)
      << json;
  // One frame of the padded signal's two rows survives; its time is 0.
  EXPECT_NE(json.find("\n  ],\n  \"frameCount\": 1,\n  \"secondsPerFrame\": 2.97215,\n  \"frames\": [\n"
                      "    {\"t\": 0, \"keyIndex\": 22, \"camelot\": \"8A\", \"confidence\": 0.998"),
            std::string::npos)
      << json;
  // Each other key gets 1 / (e^10 + 23), about 4.5e-05.
  EXPECT_NE(json.find("    {\"key\": \"A major\", \"probability\": 4.5"), std::string::npos) << json;
  EXPECT_NE(json.find("}\n  ],\n  \"timings\": {\"mono\": "), std::string::npos) << json;
  EXPECT_NE(json.find(", \"post\": "), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 3), "}\n}");
  // 5 and 10 come from analyze; 14 to the first 50 are the transform's nine steps of 40 / 9
  // percent, cut to whole numbers; then analyze adds 50, 70, 90 and 100. The model runs in one
  // call here and reports nothing in between.
  const std::vector<int> expected = {5, 10, 14, 18, 23, 27, 32, 36, 41, 45, 50, 50, 70, 90, 100};
  EXPECT_EQ(reports, expected);
}

TEST(KeyModule, PooledModelKeepsItsProbabilities) {
  const testing::ModelFolder folder("key_pooled", "key");
  auto module = preparedModule(folder);
  // Seven seconds are 154350 samples, enough to need no padding.
  const std::string json = module->analyze(tone(7.0), [](int) {});
  EXPECT_EQ(json.rfind("{\n  \"key\": \"G major\",\n  \"keyIndex\": 10,\n  \"camelot\": \"9B\",\n", 0), 0u) << json;
  EXPECT_EQ(json.find("frameCount"), std::string::npos);
  EXPECT_EQ(json.find("\"frames\""), std::string::npos);
  // The confidence is the key's own probability in allKeys.
  const std::size_t confidence = json.find("\"confidence\": ") + 14;
  // Cut out as text, so the two numbers must be printed alike and not just be close.
  const std::string value = json.substr(confidence, json.find(',', confidence) - confidence);
  EXPECT_NE(json.find("{\"key\": \"G major\", \"probability\": " + value + "}"), std::string::npos) << json;
}

TEST(KeyModule, ModelOutputsItCannotRead) {
  struct Case {
    const char* model;
    const char* result;
  } cases[] = {
      {"key_empty_output", "{\"error\": \"unexpected model output\"}"},
      {"key_per_frame_12", "{\"error\": \"unexpected per-frame model output shape\"}"},
  };
  for (const Case& c : cases) {
    const testing::ModelFolder folder(c.model, "key");
    auto module = preparedModule(folder);
    EXPECT_EQ(module->analyze(tone(1.0), [](int) {}), c.result) << c.model;
  }
  const testing::ModelFolder folder("int_output", "key");
  auto module = preparedModule(folder);
  EXPECT_THROW(module->analyze(tone(1.0), [](int) {}), InferenceError);
  const testing::ModelFolder nanFolder("key_nan", "key");
  auto nanModule = preparedModule(nanFolder);
  try {
    nanModule->analyze(tone(1.0), [](int) {});
    ADD_FAILURE() << "no error";
  } catch (const ModelOutputError& error) {
    EXPECT_STREQ(error.what(), "key model outputs are not finite");
  }
}

TEST(KeyModule, LoadErrorsAndNoModel) {
  // The folder has a model, but under another name, so the key model is not found.
  const testing::ModelFolder folder("key_per_frame", "vocals");
  auto module = worker::createModule("key");
  try {
    module->load(folder.path(), ComputeDevice::OnnxCpu);
    ADD_FAILURE() << "no error";
  } catch (const ModelLoadError& error) {
    EXPECT_EQ(std::string(error.what()), "key model not found in " + folder.path());
  }
  // prepare succeeds after the failed load, because no path was stored; the missing model shows up
  // only as analyze's result.
  EXPECT_TRUE(module->prepare(worker::kFftBackendMkl));
  EXPECT_EQ(module->analyze(tone(1.0), [](int) {}), "{\"error\": \"no model loaded\"}");

  const testing::ModelFolder keyFolder("key_per_frame", "key");
  // This device is not replaced by the CPU one, so the request fails, unlike those in the loop
  // below, which end up on OnnxCpu.
  EXPECT_THROW(module->load(keyFolder.path(), ComputeDevice::OnnxTensorRt), ProviderError);
  for (ComputeDevice device : {ComputeDevice::CoreMlAne, ComputeDevice::WinMlCpu, ComputeDevice::WinMlGpu}) {
    module->load(keyFolder.path(), device);
    EXPECT_EQ(module->loadedDevice(), ComputeDevice::OnnxCpu);
  }
}

TEST(KeyModule, CancelStopsAtTheNextCheck) {
  const testing::ModelFolder folder("key_per_frame", "key");
  auto module = preparedModule(folder);
  std::vector<int> reports;
  const std::string early = module->analyze(tone(1.0), [&](int p) {
    reports.push_back(p);
    // The cancel falls between the report of 5 and the first check, so 10 is never reported.
    if (p == 5) module->cancel();
  });
  EXPECT_EQ(early, "{}");
  EXPECT_EQ(reports, std::vector<int>{5});
  reports.clear();
  const std::string during = module->analyze(tone(1.0), [&](int p) {
    reports.push_back(p);
    // Cancelled inside the transform, which has no check of its own: it runs on to its last
    // report, 50, and analyze stops right after it.
    if (p == 23) module->cancel();
  });
  EXPECT_EQ(during, "{}");
  EXPECT_EQ(reports.back(), 50);
  // The next analysis starts afresh.
  EXPECT_NE(module->analyze(tone(1.0), [](int) {}).find("A minor"), std::string::npos);
}

TEST(KeyInference, LongTracksGoInChunksWithContext) {
  // One frame more than a single call takes, the shortest track that is cut into chunks.
  const std::vector<float> features(static_cast<std::size_t>(65537) * kFeatureRows, 0.25f);
  testing::RecordingBackend perFrame(testing::testModelPath("key_per_frame"));
  std::vector<int> reports;
  const KeyInference result = inferKey(perFrame, features, 65537, [&](int p) { reports.push_back(p); }, [] { return false; });
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(result.pooled);
  // Chunk plus context: 16384 + 1024 at the start, 1024 more on the left for the next two, then
  // 65537 - 48128 = 17409, and 1 + 1024 for the last frame.
  EXPECT_EQ(perFrame.windows, (std::vector<std::int64_t>{17408, 18432, 18432, 17409, 1025}));
  // Four chunks give 128 rows each; the last window's 1025 / 128 = 8 rows are all context and add
  // none.
  EXPECT_EQ(result.rows.size(), 512u);
  // The first is 70 + 20 * 16384 / 65537 = 74.99, cut to 74; only the last chunk reaches 90.
  EXPECT_EQ(reports, (std::vector<int>{74, 79, 84, 89, 90}));

  testing::RecordingBackend oneCall(testing::testModelPath("key_per_frame"));
  // At exactly 65536 frames the track still goes in one call and gives as many rows as the chunks
  // do.
  EXPECT_EQ(inferKey(oneCall, features, 65536, [](int) {}, [] { return false; }).rows.size(), 512u);
  EXPECT_EQ(oneCall.windows, std::vector<std::int64_t>{65536});

  testing::RecordingBackend pooled(testing::testModelPath("key_pooled"));
  const KeyInference mean = inferKey(pooled, features, 65537, [](int) {}, [] { return false; });
  EXPECT_TRUE(mean.pooled);
  // The first, refused window, then the pooled chunks without context.
  EXPECT_EQ(pooled.windows, (std::vector<std::int64_t>{17408, 16384, 16384, 16384, 16384, 1}));
  ASSERT_EQ(mean.probabilities.size(), 24u);
  double sum = 0.0;
  for (float p : mean.probabilities) sum += p;
  // Pooling over chunks normalises its result, so the sum is 1 up to float rounding.
  EXPECT_NEAR(sum, 1.0, 1e-5);

  testing::RecordingBackend wrong(testing::testModelPath("key_empty_output"));
  EXPECT_EQ(inferKey(wrong, features, 65537, [](int) {}, [] { return false; }).error, "unexpected model output");
  int asked = 0;
  // Says yes at the second question, so one chunk has run before the inference stops and reports
  // itself cancelled.
  EXPECT_TRUE(inferKey(perFrame, features, 65537, [](int) {}, [&] { return ++asked == 2; }).cancelled);
}

// Equal top values go to the lower key index, for the track's key and for each frame's.
TEST(KeyResult, TiesGoToTheLowerIndex) {
  ml::StageTimer timer("Key", Logger::Level::Debug);
  KeyInference pooled;
  pooled.pooled = true;
  pooled.probabilities.assign(kKeyCount, 0.01f);
  pooled.probabilities[17] = pooled.probabilities[3] = 0.4f;
  // Not padded, so the signal length of 200000 trims nothing.
  const std::string json = keyResultJson(pooled, KeyParams{}, 200000, false, timer);
  EXPECT_EQ(json.rfind("{\n  \"key\": \"C major\",\n  \"keyIndex\": 3,\n  \"camelot\": \"8B\",\n  \"confidence\": 0.4,\n", 0), 0u) << json;

  KeyInference perFrame;
  perFrame.rows.assign(2, std::vector<float>(kKeyCount, 0.0f));
  // Classes 20 and 5 tie in the first frame; 5 must win although 20 is set first.
  perFrame.rows[0][20] = perFrame.rows[0][5] = 3.0f;
  perFrame.rows[1][23] = 1.0f;
  const std::string frames = keyResultJson(perFrame, KeyParams{}, 200000, false, timer);
  EXPECT_NE(frames.find("{\"t\": 0, \"keyIndex\": 5, \"camelot\": \"10B\""), std::string::npos) << frames;
  // The second row starts one row length later, at 2.97215 s, and has class 23 on top without a
  // tie.
  EXPECT_NE(frames.find("{\"t\": 2.97215, \"keyIndex\": 23, \"camelot\": \"3A\""), std::string::npos) << frames;
  // The mean logits tie at 5 and 20 (1.5 each) above 23 (0.5): the lower index is the track's key.
  EXPECT_EQ(frames.rfind("{\n  \"key\": \"D major\",\n  \"keyIndex\": 5,\n", 0), 0u) << frames;
}

TEST(KeyTable, CamelotCodesAreDistinct) {
  // A set drops repeats, so 24 entries mean that no two classes share a code.
  std::set<std::string_view> codes;
  for (int k = 0; k < kKeyCount; ++k) codes.insert(camelotCode(k));
  EXPECT_EQ(codes.size(), 24u);
  EXPECT_EQ(keyName(10), "G major");
  EXPECT_EQ(camelotCode(10), "9B");
  EXPECT_EQ(keyName(22), "A minor");
  EXPECT_EQ(camelotCode(22), "8A");
  // Index 12 is where the minors begin, so this catches a table that starts them at A.
  EXPECT_EQ(keyName(12), "B minor");
}

}  // namespace
}  // namespace tessaro::inference::key
