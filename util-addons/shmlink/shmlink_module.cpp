// shmlink: named memory segments and reference-counted shared blocks of floats for the application.
#include "addon-common/addon_registration.h"
#include "util-addons/shmlink/async_copy_functions.h"
#include "util-addons/shmlink/segment_functions.h"
#include "util-addons/shmlink/segment_registry.h"
#include "util-addons/shmlink/shared_block_functions.h"
#include "util-addons/shmlink/shared_block_registry.h"

namespace {

using namespace tessaro::shmlink;

// Fills the exports of one environment and ties the cleanup of its segments and blocks to that
// environment's end.
Napi::Object init(Napi::Env env, Napi::Object exports) {
  // The handlers are plain function pointers and carry no state of their own, so they find their
  // data through the registries' instance() and the calling environment. A new function needs a
  // row here to be visible to JavaScript.
  const struct {
    const char* name;
    Napi::Value (*function)(const Napi::CallbackInfo&);
  } functions[] = {
      {"createSharedMemory", createSharedMemory},
      {"openSharedMemory", openSharedMemory},
      {"mapSharedMemory", mapSharedMemory},
      {"unlinkSharedMemory", unlinkSharedMemory},
      {"closeSharedMemory", closeSharedMemory},
      {"setFloatArray", setFloatArray},
      {"getFloatArray", getFloatArray},
      {"setUint8Array", setUint8Array},
      {"getUint8Array", getUint8Array},
      {"setString", setString},
      {"getString", getString},
      {"getMemorySize", getMemorySize},
      {"getFloatArrayAsync", getFloatArrayAsync},
      {"setFloatArrayAsync", setFloatArrayAsync},
      {"getUint8ArrayAsync", getUint8ArrayAsync},
      {"setUint8ArrayAsync", setUint8ArrayAsync},
      {"allocSharedBlock", allocSharedBlock},
      {"openSharedBlock", openSharedBlock},
      {"retainSharedBlock", retainSharedBlock},
      {"releaseSharedBlock", releaseSharedBlock},
      {"copyFromSharedBlock", copyFromSharedBlock},
      {"copyToSharedBlock", copyToSharedBlock},
      {"copySharedMemoryToBlock", copySharedMemoryToBlock},
      {"sharedBlockStats", sharedBlockStats},
      {"setSharedBlockLimits", setSharedBlockLimits},
  };
  // The name is used twice, as the property key and as the function's own name, which shows in
  // stack traces.
  for (const auto& entry : functions) exports.Set(entry.name, Napi::Function::New(env, entry.function, entry.name));
  // An environment that ends (a worker thread) closes what it left open, as a process does.
  env.AddCleanupHook([owner = static_cast<napi_env>(env)] {
    // `owner` is the same raw napi_env that add stored with each entry, so other environments'
    // entries stay untouched.
    SegmentRegistry::instance().removeAll(owner);
    // Blocks go even when references remain, as those were counted for this environment alone.
    SharedBlockRegistry::instance().releaseAll(owner);
  });
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
