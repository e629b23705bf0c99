/*
 * Tests the parts below the key module: running an ONNX model, finding a model for a device,
 * checking output values and timing stages. The models come from small test files, and errors are
 * compared by text through errorText. Where part of a message comes from elsewhere, only a fixed
 * fragment is looked for.
 */
#include <gtest/gtest.h>

#include "analysis/ipc/exception.h"
#include "analysis/key/tests/model_folder.h"
#include "analysis/ml/model_output_check.h"
#include "analysis/ml/model_store.h"
#include "analysis/ml/onnx_backend.h"
#include "analysis/ml/stage_timer.h"

namespace tessaro::inference::ml {
namespace {

// Returns the message of an Error, or "no error" when the call returns normally. An exception of
// another type is not caught and fails the test, so the type is checked along with the text.
template <typename Error>
std::string errorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

std::vector<float> frames(int count) { return std::vector<float>(static_cast<std::size_t>(84 * count), 0.5f); }

// The tensor borrows the vector's memory, so the vector must live until run has returned.
InputTensor keyInput(const std::vector<float>& data, int count) {
  InputTensor input;
  input.name = "input";
  input.shape = {1, 1, 84, count};
  input.rank = 4;
  input.data = data.data();
  input.elementCount = data.size();
  return input;
}

TEST(OnnxBackend, RunsAModelAndNamesItsOutputs) {
  OnnxBackend backend;
  EXPECT_FALSE(backend.isLoaded());
  backend.load(testing::testModelPath("key_per_frame"));
  EXPECT_TRUE(backend.isLoaded());
  EXPECT_NE(backend.describe().find("outputs [logits]"), std::string::npos) << backend.describe();
  // 300 frames make 300 / 128 = 2 whole rows, the last 44 frames adding none; 2 rows of 24 classes
  // are the 48 values checked below.
  const auto data = frames(300);
  OutputMap outputs;
  backend.run({keyInput(data, 300)}, outputs);
  ASSERT_EQ(outputs.count("logits"), 1u);
  const OutputTensor& logits = outputs.at("logits");
  EXPECT_EQ(logits.rank, 3);
  EXPECT_EQ(logits.shape[1], 2);
  EXPECT_EQ(logits.shape[2], 24);
  ASSERT_EQ(logits.data.size(), 48u);
  EXPECT_FLOAT_EQ(logits.data[22], 10.0f);
  // Class 22 of the second row, which starts at value 24.
  EXPECT_FLOAT_EQ(logits.data[24 + 22], 10.0f);
  EXPECT_FLOAT_EQ(logits.data[0], 0.0f);
}

TEST(OnnxBackend, FailuresAreInferenceErrors) {
  const auto data = frames(200);
  struct Case {
    const char* model;
    const char* text;
  } cases[] = {
      {"int_output", "output shape is not float32"},
      {"rank7_output", "output seven has 7 dimensions (at most 6)"},
  };
  for (const Case& c : cases) {
    OnnxBackend backend;
    backend.load(testing::testModelPath(c.model));
    OutputMap outputs;
    EXPECT_EQ(errorText<InferenceError>([&] { backend.run({keyInput(data, 200)}, outputs); }), c.text);
  }
  OnnxBackend backend;
  backend.load(testing::testModelPath("key_per_frame"));
  OutputMap outputs;
  InputTensor wrong = keyInput(data, 200);
  // The data still holds 84 * 200 = 16800 values while the shape now asks for 12 * 200 = 2400.
  wrong.shape = {1, 1, 12, 200};
  EXPECT_EQ(errorText<InferenceError>([&] { backend.run({wrong}, outputs); }),
            "input input holds 16800 values, its shape 2400");
  InputTensor wrongName = keyInput(data, 200);
  wrongName.name = "mel";
  // Only the prefix is compared, as the rest of the message is not fixed here.
  EXPECT_NE(errorText<InferenceError>([&] { backend.run({wrongName}, outputs); }).find("inference failed: "), std::string::npos);
  // A backend that never had a model must refuse to run, and a failed load must name its cause.
  OnnxBackend empty;
  EXPECT_EQ(errorText<InferenceError>([&] { empty.run({keyInput(data, 200)}, outputs); }), "model not loaded");
  EXPECT_NE(errorText<ModelLoadError>([&] { empty.load(testing::testModelPath("missing_model")); }).find("Failed to load model "),
            std::string::npos);
}

TEST(ModelStore, FindsTheModelForTheDevice) {
  const testing::ModelFolder folder("key_per_frame", "key");
  // used is what device must hold after the call: Core ML requests come back as OnnxCpu, while a
  // device the build lacks is left as asked and raises an error.
  struct Case {
    ComputeDevice asked;
    ComputeDevice used;
    const char* error;
  } cases[] = {
      {ComputeDevice::OnnxCpu, ComputeDevice::OnnxCpu, ""},
      {ComputeDevice::CoreMlGpu, ComputeDevice::OnnxCpu, ""},
      {ComputeDevice::CoreMlAne, ComputeDevice::OnnxCpu, ""},
      {ComputeDevice::OnnxCuda, ComputeDevice::OnnxCuda, "onnx-cuda is not available in this build"},
      {ComputeDevice::OnnxOpenVinoGpu, ComputeDevice::OnnxOpenVinoGpu, "onnx-openvino-gpu is not available in this build"},
      {ComputeDevice::WinMlGpu, ComputeDevice::WinMlGpu, "winml-gpu is not available in this build"},
  };
  for (const Case& c : cases) {
    ComputeDevice device = c.asked;
    std::string path;
    const std::string error = errorText<ProviderError>([&] {
      // device and path are changed in place, so each round starts with a fresh copy and an empty
      // path.
      auto backend = findModelFile(folder.path(), "key", device, path);
      EXPECT_TRUE(backend->isLoaded());
    });
    if (*c.error == 0) {
      EXPECT_EQ(error, "no error");
      EXPECT_EQ(path, folder.file("key"));
    } else {
      EXPECT_EQ(error, c.error);
      // A refused device must not leave a path behind.
      EXPECT_EQ(path, "");
    }
    EXPECT_EQ(device, c.used) << computeDeviceName(c.asked);
  }
  ComputeDevice device = ComputeDevice::OnnxCpu;
  std::string path;
  // The folder holds a model named "key" only, so another name is not found even on a usable
  // device.
  EXPECT_EQ(errorText<ModelLoadError>([&] { findModelFile(folder.path(), "vocals", device, path); }),
            "vocals model not found in " + folder.path());
  EXPECT_EQ(errorText<ModelLoadError>([&] { createBackendForPath("/models/key.mlmodelc"); }),
            "Unknown model format: /models/key.mlmodelc");
}

TEST(ModelOutputCheck, Texts) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> values;
    const char* text;
  } cases[] = {
      {{}, "no error"},
      {{0.1f, 0.9f}, "no error"},
      {{0.1f, nan, 0.9f}, "beat activations are not finite"},
      {{-inf}, "beat activations are not finite"},
      {{0.25f, 0.25f, 0.25f}, "beat activations are constant (0.25 for all 3 values)"},
      {{1e-7f, 1.5e-7f}, "beat activations are constant (1e-07 for all 2 values)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorText<ModelOutputError>([&] { checkModelOutput(c.values, "beat activations", 1e-6f); }), c.text);
  }
}

TEST(StageTimer, JsonAndLogLines) {
  StageTimer timer("Key", Logger::Level::Info);
  // With no laps only the total appears.
  EXPECT_EQ(timer.toJson(), "{\"total\": 0.0}");
  timer.reset();
  timer.lap("mono");
  timer.lap("vqt");
  const std::string json = timer.toJson();
  // rfind with position 0 only matches at the start, so this checks that the first lap comes
  // first.
  EXPECT_EQ(json.rfind("{\"mono\": ", 0), 0u) << json;
  EXPECT_NE(json.find(", \"vqt\": "), std::string::npos) << json;
  EXPECT_NE(json.find(", \"total\": "), std::string::npos) << json;
  // Each figure is rounded to one decimal, 640.26 to 640.3, and the total is 2.14 + 640.26 =
  // 642.4.
  EXPECT_EQ(timer.runLine("first", {{"mono", 2.14}, {"vqt", 640.26}}), "Key first: mono=2.1 vqt=640.3 total=642.4 ms");
  timer.accumulate({{"mono", 1.0}, {"vqt", 3.0}});
  timer.accumulate({{"mono", 2.0}, {"vqt", 5.0}});
  // Two runs: mono (1 + 2) / 2 = 1.5 and vqt (3 + 5) / 2 = 4. The run formatted by runLine above
  // is not counted.
  EXPECT_EQ(timer.averagesLine(), "Key avg(2): mono=1.5 vqt=4.0 total=5.5 ms");
}

}  // namespace
}  // namespace tessaro::inference::ml
