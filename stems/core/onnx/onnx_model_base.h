#pragma once
// The base of every separation model on ONNX Runtime: one object is one model file on one compute
// device. It owns the model's runtime objects (environment, session options, session, allocator,
// run options), sets the session options, chooses the execution provider for the device string,
// reads the model's inputs and outputs, keeps pre-allocated input buffers, reports errors, and can
// tear the session down and build it again (how a model moves from DirectML to the CPU).
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stems/core/devices/device_info.h"
#include "stems/core/onnx/inference_buffers.h"
#include "stems/core/onnx/ort_api.h"
#include "stems/core/tensors/tensor.h"
#include "stems/core/tensors/tensor_shape.h"

namespace tessaro::core {

class OnnxModelBase {
 public:
  // Whether a session rebuild restarts the subclass's worker threads.
  enum class WorkerRestart { Restart, KeepRunning };

  OnnxModelBase(std::string modelPath, bool threadingEnabled, bool enableCoreML, std::string device);
  virtual ~OnnxModelBase();
  OnnxModelBase(const OnnxModelBase&) = delete;
  OnnxModelBase& operator=(const OnnxModelBase&) = delete;

  virtual void initSessionFromFile(const std::string& path);
  // The image must outlive the session.
  virtual void initSessionFromMemory(const void* data, std::uint64_t size);
  virtual void configureSession();
  virtual void configureSessionOptions();
  virtual void configureExecutionProviders();
  virtual void extractModelInfo();
  virtual bool validateModelIO() = 0;
  virtual void prepareInferenceBuffers();
  virtual void setExpectedShapes() = 0;
  virtual void allocateBuffers();
  virtual void initThreading() = 0;
  virtual void shutdownThreads() = 0;
  // Report only; the caller rethrows or retries.
  virtual void handleOnnxError(const Ort::Exception& error, const std::string& context);
  virtual void handleMemoryError(const std::exception& error, const std::string& context);
  // The logger's current minimum level, 0 TRACE to 5 CRITICAL.
  virtual std::int32_t logLevel();
  virtual void onModelLoaded();

  // The device the session was configured for.
  DeviceInfo deviceInfo() const;
  // Tears the session down and builds it again from modelPath and device, then validates, prepares
  // the buffers and, with threading and WorkerRestart::Restart, restarts the workers.
  void reinitializeSession(WorkerRestart workers = WorkerRestart::Restart);
  // Releases session, allocator, options, environment, the model description and the buffers.
  void clearGpuContext();
  // The text carries one of the DirectML failure markers.
  static bool isDirectMLError(const std::string& text);
  // The text a failed session creation is reported with, chosen from ONNX Runtime's message.
  static std::string loadFailureText(const std::string& message);
  // Intra-op threads of every session: 2 on a machine of 4 hardware threads, else 6.
  static int intraOpThreads(unsigned hardwareThreads);
  // Bytes of the model file the session was made from (0 before a session).
  std::uint64_t modelFileBytes() const { return modelFileBytes_.load(); }
  // Bytes of the buffers the model keeps between runs.
  std::uint64_t bufferBytes() const;
  // Copies a tensor into input buffer `index` (same element count, any split) and returns that
  // input's value.
  Ort::Value& copyToInputBuffer(const FloatTensor3& tensor, std::size_t index);
  Ort::Value& copyToInputBuffer(const FloatTensor4& tensor, std::size_t index);

 protected:
  std::string modelPath;
  std::atomic<bool> sessionInitialized{false};
  std::mutex inferenceMutex;
  bool enableCoreML;
  std::string device;
  DeviceType deviceType = DeviceType::CPU;
  std::int32_t deviceIndex = -1;
  std::unique_ptr<Ort::Env> env;
  std::unique_ptr<Ort::SessionOptions> sessionOptions;
  std::unique_ptr<Ort::Session> session;
  std::unique_ptr<Ort::AllocatorWithDefaultOptions> allocator;
  std::unique_ptr<Ort::RunOptions> runOptions;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  std::vector<const char*> inputNamePtrs;
  std::vector<const char*> outputNamePtrs;
  std::vector<TensorShape> inputShapes;
  std::vector<TensorShape> outputShapes;
  std::unique_ptr<InferenceBuffers> buffers;
  bool threadingEnabled;
  std::atomic<bool> stopRequested{false};

 private:
  std::atomic<std::uint64_t> modelFileBytes_{0};
  Ort::Value& copyElements(const float* data, std::uint64_t count, std::size_t index);
};

}  // namespace tessaro::core
