/*
 * Loads an ONNX model file into an ONNX Runtime session and keeps the names, shapes and input
 * buffers that inference needs. initSessionFromFile configures the options and the device, opens
 * the file, creates the session, reads the model's tensor information and marks the session ready
 * last. Buffers are separate: prepareInferenceBuffers sizes them from the shapes, and
 * copyToInputBuffer then fills them before a run. reinitializeSession clears the old session and
 * repeats the load, validation and buffer setup. Runtime errors during a load are logged and
 * rethrown, so callers must handle them.
 */
#include "stems/core/onnx/onnx_model_base.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>

#include "common/long-paths/local_file.h"
#include "platform/os/threads/processor_affinity.h"
#include "stems/core/devices/device_helper.h"
#include "stems/core/logger.h"
#include "stems/core/onnx/onnx_session_configuration.h"

#include <onnxruntime_session_options_config_keys.h>

namespace tessaro::core {
namespace {

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The default case returns a pointer into name, so the result lasts only as long as that string;
// configureExecutionProviders copies it at once.
const char* acceleratorLabel(DeviceType type, const std::string& name) {
  switch (type) {
    case DeviceType::CPU: return "CPU";
    case DeviceType::DirectML: return "DirectML";
    case DeviceType::CoreML: return "CoreML";
    default: return name.c_str();
  }
}

// The folder that holds the model file, for external weights named relative to it.
std::string modelFolderOf(const std::string& path) {
  const std::filesystem::path folder = paths::localPath(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Why a model file could not be opened: the text the load fails with, and the system's reason.
struct ModelFileError : std::runtime_error {
  ModelFileError(const std::string& text, std::string details) : std::runtime_error(text), details(std::move(details)) {}
  std::string details;
};

// The model file, open for the session to read. The open refuses what is not a regular file (a
// FIFO would wait for a writer for ever) without waiting on it; the session then reads the file
// this descriptor holds, so the path cannot be swapped for something else after the check.
class ModelFile {
 public:
  explicit ModelFile(const std::string& path) : descriptor_(paths::openDescriptor(path, paths::FileAccess::ReadOnly)) {
    if (descriptor_ < 0) {
      // Saved first, because building the strings below may change errno.
      const int error = errno;
      if (error == EISDIR || error == EINVAL) {
        throw ModelFileError("Model file is not a regular file: " + path, std::strerror(error));
      }
      // The sentence built here matches the first rule of loadFailureText, so an unopenable file
      // gives the same text as a model the runtime failed to load, and the path does not appear in
      // it.
      throw ModelFileError(OnnxModelBase::loadFailureText("Load model from " + path + " failed"),
                           std::string("open: ") + std::strerror(error));
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) == 0) bytes_ = static_cast<std::uint64_t>(status.st_size);
  }
  ~ModelFile() { paths::closeDescriptor(descriptor_); }
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;

  // On Linux this path names the open file itself: descriptor 7 gives "/proc/self/fd/7". It works
  // only while this object lives.
  std::string sessionPath() const { return "/proc/self/fd/" + std::to_string(descriptor_); }
  std::uint64_t bytes() const { return bytes_; }

 private:
  int descriptor_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

// The string parameters share the members' names and have been moved from by the time the body
// runs, so the log line reads the members through this. No model is loaded here.
OnnxModelBase::OnnxModelBase(std::string modelPath, bool threadingEnabled, bool enableCoreML, std::string device)
    : modelPath(std::move(modelPath)),
      enableCoreML(enableCoreML),
      device(std::move(device)),
      threadingEnabled(threadingEnabled) {
  ortApi();
  TSO_STEM_LOG(LogLevel::DEBUG, "Initializing ONNX model base with path:", this->modelPath, "device:", this->device);
}

// Order matters: the input values and the session go before the options and the environment,
// because ONNX Runtime needs the environment to outlive its sessions. Exceptions stop here, since
// one leaving a destructor would end the program.
OnnxModelBase::~OnnxModelBase() {
  try {
    sessionInitialized.store(false);
    buffers.reset();
    runOptions.reset();
    session.reset();
    allocator.reset();
    sessionOptions.reset();
    env.reset();
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, "Exception during OnnxModelBase destruction:", std::string(error.what()));
  }
}

// Each step builds on the one before: the options must be complete before the session is created,
// and reading the model information needs the session and the allocator. A failure raised through
// fail is a std::runtime_error, which passes the two outer handlers, so it is not logged a second
// time at ERROR.
void OnnxModelBase::initSessionFromFile(const std::string& path) {
  try {
    TSO_STEM_LOG(LogLevel::INFO, "Initializing ONNX Runtime session for:", path);
    env = std::make_unique<Ort::Env>(ORT_LOGGING_LEVEL_WARNING, "OnnxModelBase");
    sessionOptions = std::make_unique<Ort::SessionOptions>();
    configureSession();
    allocator = std::make_unique<Ort::AllocatorWithDefaultOptions>();
    TSO_STEM_LOG(LogLevel::DEBUG, "Creating ONNX session with configured options...");
    const auto fail = [](const std::string& text, const std::string& details) {
      TSO_STEM_LOG(LogLevel::ERROR, text);
      TSO_STEM_LOG(LogLevel::DEBUG, "Full error details:", details);
      return std::runtime_error(text);
    };
    std::optional<ModelFile> file;
    try {
      file.emplace(path);
    } catch (const ModelFileError& error) {
      throw fail(error.what(), error.details);
    }
    modelFileBytes_.store(file->bytes());
    // External weights resolve beside the model file, not beside the descriptor the session reads.
    sessionOptions->AddConfigEntry(kOrtSessionOptionsModelExternalInitializersFileFolderPath,
                                   modelFolderOf(path).c_str());
    try {
      session = std::make_unique<Ort::Session>(*env, file->sessionPath().c_str(), *sessionOptions);
      TSO_STEM_LOG(LogLevel::DEBUG, "ONNX session created successfully");
    } catch (const Ort::Exception& error) {
      const std::string message = error.what();
      throw fail(loadFailureText(message), message);
    }
    runOptions = std::make_unique<Ort::RunOptions>();
    extractModelInfo();
    onModelLoaded();
    sessionInitialized.store(true);
  } catch (const Ort::Exception& error) {
    handleOnnxError(error, "Failed to initialize ONNX session");
    throw;
  } catch (const std::bad_alloc& error) {
    handleMemoryError(error, "Failed to allocate memory for ONNX session");
    throw;
  }
}

// Replaces only the session. The environment and options must already exist, and names, shapes,
// run options and the ready flag are left as they were.
void OnnxModelBase::initSessionFromMemory(const void* data, std::uint64_t size) {
  TSO_STEM_LOG(LogLevel::DEBUG, "Creating ONNX session from memory buffer, size:", size, "bytes");
  if (!env || !sessionOptions) throw std::runtime_error("Environment and session options must be initialized first");
  try {
    session = std::make_unique<Ort::Session>(*env, data, static_cast<std::size_t>(size), *sessionOptions);
  } catch (const Ort::Exception& error) {
    handleOnnxError(error, "Failed to create session from memory");
    throw;
  }
  TSO_STEM_LOG(LogLevel::DEBUG, "ONNX session created successfully from memory, buffer retained for session lifetime");
}

void OnnxModelBase::configureSession() {
  configureSessionOptions();
  configureExecutionProviders();
}

void OnnxModelBase::configureSessionOptions() {
  sessionOptions->SetExecutionMode(ORT_SEQUENTIAL);
  sessionOptions->SetGraphOptimizationLevel(ORT_ENABLE_ALL);
  sessionOptions->SetIntraOpNumThreads(intraOpThreads(static_cast<unsigned>(::tessaro::platform::os::allowedProcessorCount())));
  sessionOptions->SetInterOpNumThreads(1);
  sessionOptions->EnableCpuMemArena();
  // The DirectML provider requires memory patterns off as well as sequential execution; both are
  // set before a device is chosen.
  sessionOptions->DisableMemPattern();
  sessionOptions->AddConfigEntry("session.disable_prepacking", "0");
  sessionOptions->AddConfigEntry("session.enable_quant_qdq_cleanup", "1");
  // The runtime's threads wait without spinning between parallel steps: the separation's transform
  // threads run beside the network, and spinning threads took a third of the machine's time from them.
  sessionOptions->AddConfigEntry(kOrtSessionOptionsConfigAllowIntraOpSpinning, "0");
}

// A failed selection is not an error: the model is recorded as running on the CPU and loading goes
// on. deviceType and deviceIndex set here are what deviceInfo reports later. The unmuted lines
// appear even with the console switch off, though they still pass the level test.
void OnnxModelBase::configureExecutionProviders() {
  TSO_STEM_LOG(LogLevel::DEBUG, "Configuring execution providers - device:", device, "enable_coreml:", enableCoreML);
  const DeviceSelection selection = configureOnnxSession(*sessionOptions, device, enableCoreML);
  TSO_STEM_LOG(LogLevel::DEBUG, "Device selection result - success:", selection.success, "type:",
               static_cast<std::int32_t>(selection.type), "name:", selection.name, "id:", selection.id);
  if (selection.success) {
    deviceType = selection.type;
    deviceIndex = selection.index;
    const std::string label = acceleratorLabel(selection.type, selection.name);
    if (device == "auto") {
      TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "[A]", label, "acceleration:", selection.name + " (auto-selected)");
    } else {
      TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "[A]", label, "acceleration:", selection.name);
    }
    return;
  }
  TSO_STEM_LOG(LogLevel::WARNING, "Device selection failed for:", device, "- falling back to CPU");
  deviceType = DeviceType::CPU;
  deviceIndex = -1;
  TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "[A]", "CPU", "acceleration:", "fallback after device selection failure");
}

void OnnxModelBase::extractModelInfo() {
  if (!session) throw std::runtime_error("Session not initialized");
  inputNames.clear();
  outputNames.clear();
  inputNamePtrs.clear();
  outputNamePtrs.clear();
  inputShapes.clear();
  outputShapes.clear();
  for (std::size_t i = 0; i < session->GetInputCount(); ++i) {
    // The runtime returns an owning pointer that frees the name at the end of this statement, so
    // the text is copied into a std::string.
    inputNames.emplace_back(session->GetInputNameAllocated(i, *allocator).get());
    inputShapes.push_back(session->GetInputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape());
  }
  for (std::size_t i = 0; i < session->GetOutputCount(); ++i) {
    outputNames.emplace_back(session->GetOutputNameAllocated(i, *allocator).get());
    outputShapes.push_back(session->GetOutputTypeInfo(i).GetTensorTypeAndShapeInfo().GetShape());
  }
  // Collected only after the lists are full: a growing vector moves its strings, and a short
  // string keeps its text inside the object, so earlier pointers would dangle. The name lists must
  // not change while these pointers are in use.
  for (const std::string& name : inputNames) inputNamePtrs.push_back(name.c_str());
  for (const std::string& name : outputNames) outputNamePtrs.push_back(name.c_str());
}

void OnnxModelBase::onModelLoaded() {
  TSO_STEM_LOG(LogLevel::INFO, "Model loaded successfully");
  TSO_STEM_LOG(LogLevel::INFO, "Input tensors:", static_cast<std::uint64_t>(inputNames.size()));
  for (std::size_t i = 0; i < inputNames.size(); ++i) {
    TSO_STEM_LOG(LogLevel::DEBUG, "  -", "input", "tensor:", inputNames[i], "shape:", formatShape(inputShapes[i]));
  }
  TSO_STEM_LOG(LogLevel::INFO, "Output tensors:", static_cast<std::uint64_t>(outputNames.size()));
  for (std::size_t i = 0; i < outputNames.size(); ++i) {
    TSO_STEM_LOG(LogLevel::DEBUG, "  -", "output", "tensor:", outputNames[i], "shape:", formatShape(outputShapes[i]));
  }
}

DeviceInfo OnnxModelBase::deviceInfo() const {
  switch (deviceType) {
    case DeviceType::CPU:
      return {"cpu", "CPU", DeviceType::CPU, true, -1, -1, -1};
    case DeviceType::DirectML: {
      // Lists the devices again to give the full entry. When none matches, an entry is made from
      // the index: 1 gives "directml:1" and "DirectML GPU 1".
      for (const DeviceInfo& entry : DeviceHelper::listDevices(false)) {
        if (entry.type == DeviceType::DirectML && entry.index == deviceIndex) return entry;
      }
      const std::string number = std::to_string(deviceIndex);
      return {"directml:" + number, "DirectML GPU " + number, DeviceType::DirectML, true, -1, -1, deviceIndex};
    }
    case DeviceType::CoreML:
      return {"coreml", "CoreML", DeviceType::CoreML, true, -1, -1, 0};
    default:
      return {"unknown", "Unknown Device", DeviceType::Auto, false, -1, -1, -1};
  }
}

// The path is checked before anything is cleared, so an empty one leaves the current session in
// place. Later failures throw after the old session is gone. Buffers are prepared only after the
// load, as they depend on the shapes read there. Threading starts again only when it is enabled
// and the caller asks for Restart.
void OnnxModelBase::reinitializeSession(WorkerRestart workers) {
  TSO_STEM_LOG(LogLevel::INFO, "Reinitializing ONNX session...");
  if (modelPath.empty()) throw std::runtime_error("Cannot reinitialize session: model path is empty");
  clearGpuContext();
  initSessionFromFile(modelPath);
  if (!validateModelIO()) throw std::runtime_error("Model validation failed after reinitialization");
  prepareInferenceBuffers();
  if (threadingEnabled && workers == WorkerRestart::Restart) initThreading();
  TSO_STEM_LOG(LogLevel::INFO, "ONNX session reinitialized successfully");
}

// Releases the session before the environment it depends on, and the name pointers before the
// strings they point into. runOptions stays until the next load replaces it. An error is logged
// and rethrown, which stops reinitializeSession before it loads.
void OnnxModelBase::clearGpuContext() {
  try {
    TSO_STEM_LOG(LogLevel::INFO, "Clearing GPU context and acceleration resources...");
    session.reset();
    allocator.reset();
    sessionOptions.reset();
    env.reset();
    inputNamePtrs.clear();
    outputNamePtrs.clear();
    inputNames.clear();
    outputNames.clear();
    inputShapes.clear();
    outputShapes.clear();
    buffers.reset();
    sessionInitialized.store(false);
    TSO_STEM_LOG(LogLevel::INFO, "GPU context cleared successfully");
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, "Failed to clear GPU context:", std::string(error.what()));
    throw;
  }
}

void OnnxModelBase::prepareInferenceBuffers() {
  TSO_STEM_LOG(LogLevel::DEBUG, "Preparing inference buffers");
  setExpectedShapes();
  allocateBuffers();
}

void OnnxModelBase::allocateBuffers() {
  if (!buffers) {
    auto created = std::make_unique<InferenceBuffers>();
    created->memoryInfo = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    buffers = std::move(created);
  }
  InferenceBuffers& set = *buffers;
  set.inputShapes = inputShapes;
  set.outputShapes = outputShapes;
  set.inputSizes.clear();
  for (const TensorShape& shape : set.inputShapes) set.inputSizes.push_back(shapeElementCount(shape));
  set.outputSizes.clear();
  for (const TensorShape& shape : set.outputShapes) set.outputSizes.push_back(shapeElementCount(shape));

  set.inputData.resize(set.inputShapes.size());
  // The old values point at storage that the resize below may move, so they are dropped first.
  set.inputTensors.clear();
  for (std::size_t i = 0; i < set.inputShapes.size(); ++i) {
    std::vector<float>& data = set.inputData[i];
    // Sized before its tensor is created, because the value keeps only a pointer to this storage.
    // Resizing it later without rebuilding the tensor would leave that pointer dangling.
    data.resize(static_cast<std::size_t>(set.inputSizes[i]), 0.0f);
    const TensorShape& shape = set.inputShapes[i];
    set.inputTensors.push_back(
        Ort::Value::CreateTensor<float>(set.memoryInfo, data.data(), data.size(), shape.data(), shape.size()));
  }
  // No output buffers: runs allocate their outputs at the shapes they produce, so a model that
  // declares huge static outputs costs nothing at load.
  TSO_STEM_LOG(LogLevel::DEBUG, "Allocated", static_cast<std::uint64_t>(set.inputData.size()), "input buffers");
}

std::uint64_t OnnxModelBase::bufferBytes() const {
  std::uint64_t bytes = 0;
  if (buffers) {
    for (const std::vector<float>& data : buffers->inputData) bytes += data.size() * sizeof(float);
  }
  return bytes;
}

// Both copyToInputBuffer overloads end here. The tensor already lies over the buffer, so copying
// the floats is enough to update it. The reference stays valid until the buffers are allocated
// again or released, and the next copy to the same index overwrites its data.
Ort::Value& OnnxModelBase::copyElements(const float* data, std::uint64_t count, std::size_t index) {
  if (!buffers || index >= buffers->inputData.size()) {
    throw std::runtime_error("Invalid buffer index or buffers not initialized");
  }
  std::vector<float>& target = buffers->inputData[index];
  // Must match exactly: 6 values for a buffer of 8 would leave 2 from the run before.
  if (count != target.size()) throw std::runtime_error("Tensor size mismatch with pre-allocated buffer");
  // An empty tensor may have a null data pointer, which memcpy must not be given even for 0 bytes.
  if (count > 0) std::memcpy(target.data(), data, static_cast<std::size_t>(count) * sizeof(float));
  return buffers->inputTensors[index];
}

Ort::Value& OnnxModelBase::copyToInputBuffer(const FloatTensor3& tensor, std::size_t index) {
  return copyElements(tensor.data(), static_cast<std::uint64_t>(tensor.count()), index);
}

Ort::Value& OnnxModelBase::copyToInputBuffer(const FloatTensor4& tensor, std::size_t index) {
  return copyElements(tensor.data(), static_cast<std::uint64_t>(tensor.count()), index);
}

void OnnxModelBase::handleOnnxError(const Ort::Exception& error, const std::string& context) {
  const std::string text = error.what();
  TSO_STEM_LOG(LogLevel::ERROR, context, "- ONNX Runtime error:", text);
  if (isDirectMLError(text)) {
    TSO_STEM_LOG(LogLevel::WARNING, "DirectML compatibility error detected - this may require CPU fallback");
    TSO_STEM_LOG(LogLevel::WARNING, "Error details:", text);
  }
}

void OnnxModelBase::handleMemoryError(const std::exception& error, const std::string& context) {
  TSO_STEM_LOG(LogLevel::ERROR, context, "- Memory allocation error:", std::string(error.what()));
}

// The first match wins, so "Load model from a.onnx failed: Invalid protobuf" gives the first text,
// not the one about the format. An unknown message keeps its first line: "bad node\nmore" becomes
// "ONNX loading error: bad node".
std::string OnnxModelBase::loadFailureText(const std::string& message) {
  if (contains(message, "Load model from") && contains(message, "failed")) {
    return "Failed to load ONNX model (file may be corrupted or incompatible)";
  }
  if (contains(message, "Invalid protobuf") || contains(message, "protobuf parsing")) {
    return "Invalid ONNX model format (file may be corrupted or not an ONNX model)";
  }
  if (contains(message, "Unsupported model")) return "Unsupported ONNX model version or operators";
  return "ONNX loading error: " + message.substr(0, message.find('\n'));
}

int OnnxModelBase::intraOpThreads(unsigned hardwareThreads) { return hardwareThreads == 4 ? 2 : 6; }

// The full qualification matters: a plain logLevel() would find this member and call itself.
std::int32_t OnnxModelBase::logLevel() { return static_cast<std::int32_t>(::tessaro::core::logLevel()); }

// One marker anywhere in the text is enough, with case respected, so "80070057" also matches
// inside "0x80070057".
bool OnnxModelBase::isDirectMLError(const std::string& text) {
  for (const char* marker : {"LayerNormalization", "DmlExecutionProvider", "DirectML.dll", "MLOperatorAuthorImpl.cpp",
                             "The parameter is incorrect", "80070057", "80004005"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tessaro::core
