// Test add-on: the test multi-effect suite's control record, reached in the process where the
// fxrack add-on loaded the suite, so that JavaScript can make the suite refuse what the host passes on.
#include <dlfcn.h>

#include <string>

#include "addon-common/addon_registration.h"
#include "testing/multieffect/test_suite_control.h"

namespace {

// (suite path, refuse): from now on the loaded suite refuses (or takes) every preset's state.
Napi::Value refuseState(const Napi::CallbackInfo& info) {
  const std::string path = info[0].As<Napi::String>();
  void* suite = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (suite == nullptr) throw Napi::Error::New(info.Env(), "the suite " + path + " is not loaded");
  auto control = reinterpret_cast<TsoTestSuiteControl* (*)()>(dlsym(suite, "tsoTestSuiteControl"));
  if (control != nullptr) control()->refuseState = info[1].As<Napi::Boolean>() ? 1 : 0;
  dlclose(suite);
  if (control == nullptr) throw Napi::Error::New(info.Env(), "the suite " + path + " has no control record");
  return info.Env().Undefined();
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("refuseState", Napi::Function::New(env, refuseState));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
