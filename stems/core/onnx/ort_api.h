#pragma once
// ONNX Runtime's function table, bound once per process through OrtGetApiBase at API version 24.
// The stem engine is compiled with ORT_API_MANUAL_INIT, so ONNX Runtime's C++ wrapper uses this
// table: call ortApi() before the first wrapper object is made (the engine's entry points do).
#include <onnxruntime_cxx_api.h>

namespace tessaro::core {

inline constexpr uint32_t kOrtApiVersion = 24;

// Throws std::runtime_error when the installed ONNX Runtime does not offer API version 24.
const OrtApi& ortApi();

}  // namespace tessaro::core
