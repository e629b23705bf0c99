// Test add-on: calls the Node-API version entry of another add-on file.
#include <dlfcn.h>

#include <string>

#include "addon-common/addon_registration.h"

namespace {

Napi::Value nodeApiVersionOf(const Napi::CallbackInfo& info) {
  const std::string path = info[0].As<Napi::String>();
  // RTLD_NOW makes unresolved functions fail here, where they become a JavaScript error, and not
  // at the call below.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) throw Napi::Error::New(info.Env(), dlerror());
  using VersionEntry = int (*)();
  auto entry = reinterpret_cast<VersionEntry>(dlsym(library, "node_api_module_get_api_version_v1"));
  // An add-on that doesn't export the entry yields -1.
  const int version = entry ? entry() : -1;
  // Closed only after the call, since entry points into the library.
  dlclose(library);
  return Napi::Number::New(info.Env(), version);
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("nodeApiVersionOf", Napi::Function::New(env, nodeApiVersionOf));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
