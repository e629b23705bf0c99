// tessaro-inference: the analysis add-on. Exports the program's file name, the module names, the
// compute devices and the class Worker.
#include <napi.h>

#include "addon-common/addon_registration.h"
#include "analysis-addon/js/worker_wrapper.h"

namespace {

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("workerBinaryName", Napi::String::New(env, "Tessaro Analyzer"));
  const char* names[] = {"beatgrid", "key", "phrases", "vocals", "fingerprint", "audioview", "tags"};
  Napi::Array modules = Napi::Array::New(env, 7);
  for (std::uint32_t i = 0; i < 7; ++i) modules.Set(i, Napi::String::New(env, names[i]));
  exports.Set("modules", modules);
  Napi::Array devices = Napi::Array::New(env, 1);
  devices.Set(0u, Napi::String::New(env, "auto"));
  exports.Set("computeDevices", devices);
  Napi::Function worker = tessaro::inference::addon::WorkerWrapper::defineClass(env);
  auto* constructor = new Napi::FunctionReference(Napi::Persistent(worker));
  env.SetInstanceData(constructor);
  exports.Set("Worker", worker);
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
