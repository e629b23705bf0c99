#pragma once
// Finding a module's model file and the backend that runs it. Only ONNX models ("<name>.onnx") on
// the CPU are offered in this build; the Core ML devices fall back to the CPU, and devices that need
// an execution provider or backend this build lacks are refused.
#include <memory>
#include <string>

#include "analysis/ml/inference_backend.h"
#include "analysis/worker/compute_device.h"

namespace tessaro::inference::ml {

// A backend for the model file by its type, not loaded: ".onnx" only, else ModelLoadError
// "Unknown model format: <path>".
std::unique_ptr<InferenceBackend> createBackendForPath(const std::string& path);

// Finds "<name>.onnx" in modelsDir (ModelLoadError "<name> model not found in <folder>"), lowers a
// Core ML device to onnx-cpu, refuses devices this build cannot run (ProviderError "<device> is not
// available in this build"), loads the file (ModelLoadError) and stores its path in modelPath.
std::unique_ptr<InferenceBackend> findModelFile(const std::string& modelsDir, const std::string& name,
                                                ComputeDevice& device, std::string& modelPath);

}  // namespace tessaro::inference::ml
