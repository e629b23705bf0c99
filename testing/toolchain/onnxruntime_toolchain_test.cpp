/*
 * Runs a small model file through ONNX Runtime on one thread and checks its four outputs and the
 * API version of the headers compiled against.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include "testing/paths/test_folders.h"

TEST(OnnxRuntimeToolchain, RunsATinyModelOnTheCpuProvider) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "toolchain");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  options.SetInterOpNumThreads(1);
  Ort::Session session(env, (test_folders::models() / "scale_and_offset.onnx").c_str(), options);

  std::array<float, 4> input{0.0f, 1.0f, -2.0f, 0.5f};
  std::array<int64_t, 2> shape{1, 4};
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // The tensor uses the memory of input without copying it, so input must outlive the run.
  Ort::Value tensor = Ort::Value::CreateTensor<float>(memory, input.data(), input.size(), shape.data(), shape.size());
  const char* inputNames[] = {"x"};
  const char* outputNames[] = {"y"};
  std::vector<Ort::Value> outputs = session.Run(Ort::RunOptions{nullptr}, inputNames, &tensor, 1, outputNames, 1);

  ASSERT_EQ(outputs.size(), 1u);
  const float* y = outputs[0].GetTensorData<float>();
  // The expected values follow y = 2x + 1: for example, -2 gives -3 and 0.5 gives 2.
  EXPECT_FLOAT_EQ(y[0], 1.0f);
  EXPECT_FLOAT_EQ(y[1], 3.0f);
  EXPECT_FLOAT_EQ(y[2], -3.0f);
  EXPECT_FLOAT_EQ(y[3], 2.0f);
  EXPECT_EQ(ORT_API_VERSION, 29);
}
