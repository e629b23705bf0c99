/*
 * Resolves a model name to a loaded backend. The file is looked up first, then the device is
 * settled, and only then is a backend created and loaded, so each failure leaves by an exception
 * before the next step.
 */
#include "analysis/ml/model_store.h"

#include "analysis/ipc/exception.h"
#include "analysis/ml/model_path.h"
#include "analysis/ml/onnx_backend.h"

namespace tessaro::inference::ml {

std::unique_ptr<InferenceBackend> createBackendForPath(const std::string& path) {
  const std::string suffix = ".onnx";
  // The strict size comparison refuses a path that is nothing but the suffix.
  if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return std::make_unique<OnnxBackend>();
  }
  throw ModelLoadError("Unknown model format: " + path);
}

std::unique_ptr<InferenceBackend> findModelFile(const std::string& modelsDir, const std::string& name,
                                                ComputeDevice& device, std::string& modelPath) {
  const std::string path = lookupModelPath(modelsDir, name);
  if (path.empty()) throw ModelLoadError(name + " model not found in " + modelsDir);
  // No compiled Core ML model exists in this build's model folders: the ONNX file runs on the CPU.
  if (device == ComputeDevice::CoreMlCpu || device == ComputeDevice::CoreMlGpu || device == ComputeDevice::CoreMlAne) {
    // This changes the caller's variable, which keeps the new value even if loading throws below.
    device = ComputeDevice::OnnxCpu;
  }
  if (device != ComputeDevice::OnnxCpu) throw ProviderError(computeDeviceName(device) + " is not available in this build");
  auto backend = createBackendForPath(path);
  backend->load(path);
  modelPath = path;
  return backend;
}

}  // namespace tessaro::inference::ml
