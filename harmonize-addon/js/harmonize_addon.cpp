// The module entry of tessaro-harmonize.
#include <napi.h>

#include "addon-common/addon_registration.h"
#include "harmonize-addon/js/harmonize_functions.h"
#include "harmonize-addon/js/harmonize_worker.h"
#include "harmonize_build_rev.h"

namespace {

// The flag asks for the first result alone, so the promise resolves to one result object.
Napi::Value harmonizeAsync(const Napi::CallbackInfo& info) { return harmonize_addon::startHarmonizeWorker(info, true); }

// Here the promise resolves to an object whose variations array holds every result.
Napi::Value harmonizeVariationsAsync(const Napi::CallbackInfo& info) {
  return harmonize_addon::startHarmonizeWorker(info, false);
}

// The names set here are what JavaScript calls, so renaming one breaks its callers. The two async
// entries go through the small wrappers above because a bound function receives only the call
// info, which leaves no place for the flag.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("harmonizeV2", Napi::Function::New(env, harmonize_addon::harmonizeV2Sync));
  exports.Set("harmonize", Napi::Function::New(env, harmonize_addon::harmonizeSync));
  exports.Set("harmonizeVariations", Napi::Function::New(env, harmonize_addon::harmonizeVariationsSync));
  exports.Set("scoreOrders", Napi::Function::New(env, harmonize_addon::scoreOrders));
  exports.Set("polishOrders", Napi::Function::New(env, harmonize_addon::polishOrders));
  exports.Set("harmonizeAsync", Napi::Function::New(env, harmonizeAsync));
  exports.Set("harmonizeVariationsAsync", Napi::Function::New(env, harmonizeVariationsAsync));
  exports.Set("buildRev", Napi::String::New(env, harmonizeBuildRev));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
