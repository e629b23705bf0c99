// The model base over real ONNX Runtime sessions on tiny generated models.
#include "stems/core/onnx/onnx_model_base.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "stems/core/devices/device_list_cache.h"
#include "stems/core/tests/log_capture.h"
#include "testing/gpu/fake_gpu_platform.h"
#include "testing/paths/test_folders.h"

namespace tessaro::core {
namespace {

using testing::LogCapture;

// `name` comes without its extension. For example, "demucs_mask" becomes demucs_mask.onnx in the
// test model folder.
std::string modelFile(const std::string& name) { return (test_folders::models() / (name + ".onnx")).string(); }

// A model class with fixed shapes chosen by the test.
class ProbeModel : public OnnxModelBase {
 public:
  // Only the path, device and threading switch vary between tests. The base's third argument is
  // fixed to false.
  explicit ProbeModel(std::string path, std::string device = "cpu", bool threading = false)
      : OnnxModelBase(std::move(path), threading, false, std::move(device)) {}
  ~ProbeModel() override = default;

  // Validation answers from a public flag, so a test can load a model normally and make validation
  // fail later without needing a second model file.
  bool validateModelIO() override { return valid; }
  // Overwrites the shapes from the front and stops at the shorter list. An empty concreteInputs
  // therefore leaves the declared shapes alone, and surplus entries are ignored. With {{1, 5}},
  // the first input's [1, dynamic] becomes [1, 5].
  void setExpectedShapes() override {
    for (std::size_t i = 0; i < inputShapes.size() && i < concreteInputs.size(); ++i) inputShapes[i] = concreteInputs[i];
  }
  // Counts calls instead of starting threads, which is why shutdownThreads() below has nothing to
  // stop.
  void initThreading() override { ++threadStarts; }
  void shutdownThreads() override {}

  // The session has to come first, because the buffers are sized from the input shapes that it
  // supplies. Tests set concreteInputs before calling this, as later changes would not resize
  // buffers already allocated here.
  void load() {
    initSessionFromFile(modelPath);
    prepareInferenceBuffers();
  }
  // Dereferences without a check, so call it only between a successful load and clearGpuContext().
  Ort::Session& runtimeSession() { return *session; }
  // The model keeps ownership. Tests use the address to check that a second allocation reuses the
  // same object.
  InferenceBuffers* inferenceBuffers() { return buffers.get(); }
  const std::vector<TensorShape>& declaredInputs() const { return inputShapes; }
  const std::vector<std::string>& inputs() const { return inputNames; }
  const std::vector<const char*>& inputPointers() const { return inputNamePtrs; }
  const std::vector<const char*>& outputPointers() const { return outputNamePtrs; }
  bool loaded() const { return sessionInitialized; }
  // True while at least one of the four objects is still held, so a false result proves that the
  // whole set has been released.
  bool hasRuntimeObjects() const { return env || sessionOptions || session || allocator; }
  // Changes only the recorded type and index that deviceInfo() reports from. The session stays on
  // the device it was created for.
  void pretendDevice(DeviceType type, std::int32_t index) {
    deviceType = type;
    deviceIndex = index;
  }
  void forgetModelPath() { modelPath.clear(); }

  bool valid = true;
  // Entry i replaces the shape of input i when setExpectedShapes() runs.
  std::vector<TensorShape> concreteInputs;
  int threadStarts = 0;
};

// The device list is cached outside the models, so it is forgotten on both sides of a test.
// Otherwise adapters from a fake platform could show up in the next test, or a list cached earlier
// could hide them.
class StemModelBase : public ::testing::Test {
 protected:
  StemModelBase() { forgetDeviceListForTests(); }
  ~StemModelBase() override { forgetDeviceListForTests(); }
};

// Only exactly four hardware threads give two. The table also covers 0, which
// std::thread::hardware_concurrency() returns when the count is unknown.
TEST(StemModelBaseOptions, IntraOpThreadsAreTwoOnFourHardwareThreadsElseSix) {
  struct Case {
    unsigned hardware;
    int threads;
  };
  for (const Case c : {Case{4, 2}, Case{0, 6}, Case{2, 6}, Case{8, 6}, Case{16, 6}}) {
    EXPECT_EQ(OnnxModelBase::intraOpThreads(c.hardware), c.threads) << c.hardware;
  }
}

TEST_F(StemModelBase, LoadsDescribesAndRunsAModelOnTheCpu) {
  ProbeModel model(modelFile("scale_and_offset"));
  model.concreteInputs = {{1, 5}};
  // The capture must exist before load(), because the lines checked below are logged during it.
  LogCapture capture;
  model.load();
  EXPECT_TRUE(model.loaded());
  EXPECT_EQ(model.declaredInputs()[0], (TensorShape{1, 5}));
  EXPECT_TRUE(capture.has("INFO", "Initializing ONNX Runtime session for: " + modelFile("scale_and_offset")));
  EXPECT_TRUE(capture.has("INFO", "[A] CPU acceleration: CPU "));
  EXPECT_TRUE(capture.has("INFO", "Input tensors: 1 "));
  // The log shows the shape as the model file declares it, with its dynamic dimension, although
  // declaredInputs() above already holds the concrete {1, 5}.
  EXPECT_TRUE(capture.has("DEBUG", "  - input tensor: x shape: [1, dynamic] ")) << capture.dump();
  EXPECT_TRUE(capture.has("DEBUG", "Allocated 1 input buffers "));
  EXPECT_EQ(model.deviceInfo().id, "cpu");
  // What the model holds, for the cache's budget: its file and its one buffer of five floats.
  EXPECT_EQ(model.modelFileBytes(), std::filesystem::file_size(modelFile("scale_and_offset")));
  EXPECT_EQ(model.bufferBytes(), 5 * sizeof(float));

  // The tensor has rank 3 while the model input has rank 2. The copy accepts it because the
  // element counts agree: 1 * 1 * 5 = 1 * 5.
  FloatTensor3 input({1, 1, 5});
  std::iota(input.data(), input.data() + 5, 0.0f);
  // The returned reference is the value handed to Run() below, so the model's buffers must stay
  // allocated until Run() has returned.
  Ort::Value& value = model.copyToInputBuffer(input, 0);
  std::vector<Ort::Value> outputs = model.runtimeSession().Run(Ort::RunOptions{nullptr}, model.inputPointers().data(),
                                                               &value, 1, model.outputPointers().data(), 1);
  const float* y = outputs[0].GetTensorData<float>();
  // The model computes 2x + 1, so inputs 0 to 4 give 1, 3, 5, 7 and 9. Small integers are exact in
  // float, which allows EXPECT_EQ here.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], 2.0f * i + 1.0f);
}

TEST_F(StemModelBase, InputBuffersAcceptAnySplitOfTheirCountAndKeepTheirContents) {
  ProbeModel model(modelFile("demucs_mask"));
  // The second input has zero frames, so the test also covers a model with an empty input buffer.
  model.concreteInputs = {{1, 2, 6}, {1, 4, 2048, 0}};
  EXPECT_THROW(model.copyToInputBuffer(FloatTensor3({1, 2, 6}), 0), std::runtime_error);  // before any allocation
  model.load();
  InferenceBuffers& buffers = *model.inferenceBuffers();
  // Sizes are products of the concrete dimensions: 1 * 2 * 6 = 12 and 1 * 4 * 2048 * 0 = 0. In the
  // output sizes checked next, a named dimension such as pairs or frames counts as 1.
  EXPECT_EQ(buffers.inputSizes, (std::vector<std::uint64_t>{12, 0}));
  // Output shapes as ONNX Runtime infers them: [1, 4, pairs, 2048, frames] and [1, 4, channels, samples].
  EXPECT_EQ(buffers.outputSizes, (std::vector<std::uint64_t>{1 * 4 * 2048, 1 * 4}));

  // The first two dimensions are exchanged against the concrete {1, 2, 6}. The count is still 12,
  // and the copy compares counts, not shapes.
  FloatTensor3 swapped = FloatTensor3::filled({2, 1, 6}, 3.0f);
  model.copyToInputBuffer(swapped, 0);
  struct Refusal {
    FloatTensor3 tensor;
    std::size_t index;
    const char* text;
  };
  // The first tensor has 10 elements for a buffer of 12. The second has the right size, but index
  // 2 is one past the model's two inputs.
  const Refusal refusals[] = {
      {FloatTensor3({1, 2, 5}), 0, "Tensor size mismatch with pre-allocated buffer"},
      {FloatTensor3({1, 2, 6}), 2, "Invalid buffer index or buffers not initialized"},
  };
  for (const Refusal& refusal : refusals) {
    // ADD_FAILURE() records a missing exception and lets the loop go on, so one wrong row does not
    // hide the next.
    try {
      model.copyToInputBuffer(refusal.tensor, refusal.index);
      ADD_FAILURE() << refusal.text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), refusal.text);
    }
  }
  EXPECT_EQ(buffers.inputData[0], std::vector<float>(12, 3.0f));  // a refusal copies nothing

  LogCapture capture;
  // Allocating again is harmless to data already copied in: the buffer object keeps its address,
  // its contents and its two tensors, and only the log line is repeated.
  model.allocateBuffers();
  EXPECT_EQ(model.inferenceBuffers(), &buffers);
  EXPECT_EQ(buffers.inputData[0], std::vector<float>(12, 3.0f));
  EXPECT_EQ(buffers.inputTensors.size(), 2u);
  EXPECT_TRUE(capture.has("DEBUG", "Allocated 2 input buffers "));

  // Clearing drops the buffers, so a copy is refused just as it was before load(). The local
  // reference `buffers` must not be used past this point.
  model.clearGpuContext();
  EXPECT_THROW(model.copyToInputBuffer(swapped, 0), std::runtime_error);
}

TEST_F(StemModelBase, SessionCreationFailuresAreClassified) {
  struct Case {
    std::string path;
    std::string text;
  };
  // The second path has no file behind it, and it is expected to give the same text as the
  // unreadable model.
  const Case cases[] = {
      {modelFile("not_a_model"), "Failed to load ONNX model (file may be corrupted or incompatible)"},
      {std::filesystem::temp_directory_path() / "no-such-stem-model.onnx",
       "Failed to load ONNX model (file may be corrupted or incompatible)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ProbeModel model(c.path);
    LogCapture capture;
    try {
      model.load();
      ADD_FAILURE();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.text);
    }
    // A failed load has to leave three traces besides the exception: the same text as an error,
    // the details at debug level, and a model that does not count as loaded.
    EXPECT_TRUE(capture.has("ERROR", c.text)) << capture.dump();
    EXPECT_TRUE(capture.has("DEBUG", "Full error details:"));
    EXPECT_FALSE(model.loaded());
  }
  // The byte 0xff cannot occur in valid UTF-8. Naming std::system_error, which derives from
  // std::runtime_error, makes this check stricter than the catch blocks above: a plain
  // runtime_error would fail it.
  ProbeModel invalidUtf8(std::string("bad-\xff.onnx"));
  EXPECT_THROW(invalidUtf8.load(), std::system_error);
}

TEST(StemModelBaseErrors, LoadFailureTexts) {
  struct Case {
    std::string message;
    std::string text;
  };
  // Matching depends on wording and case: "Protobuf parsing failed." gets the first text, while
  // lower-case "protobuf parsing" gets the second. A message that fits no class is quoted up to
  // its first line break, so "is not\nregistered" ends at "is not".
  const Case cases[] = {
      {"Load model from x.onnx failed:Protobuf parsing failed.",
       "Failed to load ONNX model (file may be corrupted or incompatible)"},
      {"Invalid protobuf in x", "Invalid ONNX model format (file may be corrupted or not an ONNX model)"},
      {"protobuf parsing went wrong", "Invalid ONNX model format (file may be corrupted or not an ONNX model)"},
      {"Unsupported model IR version: 99", "Unsupported ONNX model version or operators"},
      {"Node (a) Op (Foo) is not\nregistered", "ONNX loading error: Node (a) Op (Foo) is not"},
      {"one line", "ONNX loading error: one line"},
  };
  for (const Case& c : cases) EXPECT_EQ(OnnxModelBase::loadFailureText(c.message), c.text) << c.message;
}

TEST_F(StemModelBase, DevicesAsTheSessionReportsThem) {
  auto platform = std::make_shared<tessaro::testing::FakeGpuPlatform>();
  // The numbers given here come back in the results below: 0x10de and 0x2704 form part of the
  // device id, and 16ull << 30 bytes is the reported total memory.
  platform->adapters.push_back({tessaro::testing::adapterDescription("NVIDIA GeForce RTX 4080", 0x10de, 0x2704, 1,
                                                                     16ull << 30, {1, 0}),
                                true, true, std::nullopt});
  // Must be in place before a model loads, since loading looks up the devices. It covers both
  // blocks below.
  tessaro::testing::ScopedGpuPlatform scope(platform);
  {
    ProbeModel model(modelFile("scale_and_offset"), "auto");
    model.concreteInputs = {{1, 5}};
    LogCapture capture;
    model.load();
    EXPECT_TRUE(capture.has("INFO", "[A] DirectML acceleration: NVIDIA GeForce RTX 4080 (auto-selected) "))
        << capture.dump();
    const DeviceInfo info = model.deviceInfo();
    EXPECT_EQ(info.id, "directml:10de-2704-00000001");
    EXPECT_EQ(info.memoryTotal, static_cast<std::int64_t>(16ull << 30));
    // The fake platform has one adapter, so index 3 matches nothing and deviceInfo() builds the id
    // and name from the index alone.
    model.pretendDevice(DeviceType::DirectML, 3);
    EXPECT_EQ(model.deviceInfo().id, "directml:3");
    EXPECT_EQ(model.deviceInfo().name, "DirectML GPU 3");
    model.pretendDevice(DeviceType::CoreML, 0);
    EXPECT_EQ(model.deviceInfo().id, "coreml");
    // This type has no description of its own in deviceInfo(), so the result is the "unknown"
    // entry, whose type is Auto and not the one set here.
    model.pretendDevice(DeviceType::MPS, 0);
    EXPECT_EQ(model.deviceInfo().id, "unknown");
    EXPECT_EQ(model.deviceInfo().type, DeviceType::Auto);
  }
  {
    // No adapter answers to index 7. The load still succeeds: it logs a warning, falls back to the
    // CPU, and deviceInfo() then reports the CPU, not the requested device.
    ProbeModel model(modelFile("scale_and_offset"), "directml:7");
    model.concreteInputs = {{1, 5}};
    LogCapture capture;
    model.load();
    EXPECT_TRUE(capture.has("WARNING", "Device selection failed for: directml:7 - falling back to CPU "));
    EXPECT_TRUE(capture.has("INFO", "[A] CPU acceleration: fallback after device selection failure "));
    EXPECT_EQ(model.deviceInfo().id, "cpu");
    EXPECT_EQ(model.deviceInfo().name, "CPU");
  }
}

TEST_F(StemModelBase, ReinitialisationClearingAndDestruction) {
  // Threading is switched on here because the test counts calls to initThreading().
  ProbeModel model(modelFile("scale_and_offset"), "cpu", true);
  model.concreteInputs = {{1, 3}};
  model.load();
  {
    LogCapture capture;
    model.reinitializeSession();
    EXPECT_TRUE(model.loaded());
    EXPECT_EQ(model.threadStarts, 1);
    // KeepRunning rebuilds the session without calling initThreading() again, so the count stays
    // at 1 although two successes are logged.
    model.reinitializeSession(OnnxModelBase::WorkerRestart::KeepRunning);
    EXPECT_EQ(model.threadStarts, 1);
    EXPECT_EQ(capture.count("INFO", "ONNX session reinitialized successfully"), 2);
  }
  // The model file is still good, so the call gets as far as validation, and the flag makes that
  // step fail.
  model.valid = false;
  try {
    model.reinitializeSession();
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Model validation failed after reinitialization");
  }

  // Clearing releases the runtime objects and also empties the input names, so nothing from the
  // old session can be read afterwards.
  model.clearGpuContext();
  EXPECT_FALSE(model.loaded());
  EXPECT_FALSE(model.hasRuntimeObjects());
  EXPECT_TRUE(model.inputs().empty());
  {
    LogCapture capture;
    model.clearGpuContext();  // cleared already: only its two lines
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0].text, "Clearing GPU context and acceleration resources... ");
    EXPECT_EQ(capture.lines()[1].text, "GPU context cleared successfully ");
  }

  // This model was never loaded, so it has no environment or session options. The message shows
  // that this state is reported, not the one-byte "model" passed in.
  ProbeModel fresh(modelFile("scale_and_offset"));
  try {
    fresh.initSessionFromMemory("x", 1);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Environment and session options must be initialized first");
  }
  // With the path gone there is nothing to reopen, and the call has to say so instead of trying to
  // load an empty path.
  fresh.forgetModelPath();
  try {
    fresh.reinitializeSession();
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Cannot reinitialize session: model path is empty");
  }
}

TEST(StemModelBaseErrors, DirectMLMarkersShapesAndReports) {
  // The markers are found as parts of a longer message, and error codes count with or without 0x.
  // Case matters: "DirectML.dll" is a marker, while "directml.dll" in the next loop is not.
  for (const char* text : {"LayerNormalization failed", "DmlExecutionProvider", "cannot load DirectML.dll",
                           "MLOperatorAuthorImpl.cpp(2100)", "The parameter is incorrect.", "HRESULT 0x80070057",
                           "code 80004005"}) {
    EXPECT_TRUE(OnnxModelBase::isDirectMLError(text)) << text;
  }
  for (const char* text : {"", "directml.dll", "Out of memory"}) EXPECT_FALSE(OnnxModelBase::isDirectMLError(text)) << text;

  EXPECT_EQ(formatShape({1, -1, 2048}), "[1, dynamic, 2048]");
  EXPECT_EQ(formatShape({}), "[]");
  // A dimension of -1 matches whatever size stands opposite it, but the ranks must be equal: {1,
  // 7} does not match {1, 7, 1}, even though their counts agree.
  EXPECT_TRUE(shapesMatch({1, -1, 4}, {1, 7, 4}));
  EXPECT_FALSE(shapesMatch({1, 7, 4}, {1, 8, 4}));
  EXPECT_FALSE(shapesMatch({1, 7}, {1, 7, 1}));
  // A dynamic dimension counts as 1, so {1, -1, 3} gives 3. A zero makes the product 0, and an
  // empty shape gives 1, the count of a scalar.
  EXPECT_EQ(shapeElementCount({1, -1, 3}), 3u);
  EXPECT_EQ(shapeElementCount({4, 0, 3}), 0u);
  EXPECT_EQ(shapeElementCount({}), 1u);

  ProbeModel model(modelFile("scale_and_offset"));
  LogCapture capture;
  try {
    // Builds a real runtime status and lets the library turn it into an Ort::Exception, so the
    // handler sees the type and message form that a failed session call produces.
    Ort::ThrowOnError(ortApi().CreateStatus(ORT_FAIL, "DmlExecutionProvider: 80070057"));
  } catch (const Ort::Exception& error) {
    // The handler logs and returns; it does not rethrow. The message carries a DirectML marker, so
    // two warnings follow the error line.
    model.handleOnnxError(error, "ONNX inference failed");
  }
  model.handleMemoryError(std::bad_alloc(), "Failed to allocate memory for ONNX session");
  EXPECT_TRUE(capture.has("ERROR", "ONNX inference failed - ONNX Runtime error: DmlExecutionProvider: 80070057 "));
  EXPECT_TRUE(capture.has("WARNING", "DirectML compatibility error detected - this may require CPU fallback"));
  EXPECT_TRUE(capture.has("WARNING", "Error details: DmlExecutionProvider: 80070057 "));
  EXPECT_TRUE(capture.has("ERROR", "Failed to allocate memory for ONNX session - Memory allocation error: std::bad_alloc "));
  EXPECT_EQ(model.logLevel(), 0);
}

}  // namespace
}  // namespace tessaro::core
