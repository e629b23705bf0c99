// drivetools: the machine's drives, with their kind and sizes, read off the JavaScript thread.
#include <memory>
#include <string>

#include "addon-common/addon_registration.h"
#include "util-addons/drivetools/drive_information_worker.h"

namespace {

using tessaro::drivetools::DriveInformationWorker;
using tessaro::util_addons::SettleOnceDeferred;

// The worker receives its own copy of the deferred, so the promise can still be settled after this
// function has returned.
Napi::Value startWorker(Napi::Env env, std::int32_t mode, std::string volumePath) {
  SettleOnceDeferred deferred(env);
  Napi::Promise promise = deferred.Promise();
  auto worker = std::make_unique<DriveInformationWorker>(env, deferred, mode, std::move(volumePath));
  // The unique_ptr keeps ownership until Queue has returned, so a throw from it still frees the
  // worker.
  worker->Queue();
  worker.release();  // deleted by its own completion step
  return promise;
}

Napi::Value getDrives(const Napi::CallbackInfo& info) {
  return startWorker(info.Env(), DriveInformationWorker::kAllDrives, {});
}

Napi::Value getDriveInfo(const Napi::CallbackInfo& info) {
  // A wrong argument throws at the call itself and creates no promise. An empty or relative path
  // passes this check and is rejected later with "Drive not found".
  if (info.Length() < 1 || !info[0].IsString()) {
    throw Napi::TypeError::New(info.Env(), "Expected a string argument for volumePath");
  }
  return startWorker(info.Env(), DriveInformationWorker::kOneDrive, info[0].As<Napi::String>().Utf8Value());
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  exports.Set("getDrives", Napi::Function::New(env, getDrives, "getDrives"));
  exports.Set("getDriveInfo", Napi::Function::New(env, getDriveInfo, "getDriveInfo"));
  return exports;
}

}  // namespace

TSO_REGISTER_ADDON(init)
