/*
 * Carries a drive request from the pool thread back to JavaScript. Execute stores its result in
 * plain C++ members and creates no JavaScript values, since those may be touched only on the
 * engine's thread. OnOK later converts the members and settles the promise, and OnError rejects it
 * with the error it is given. The mode must be read the same way in Execute and OnOK, because it
 * decides which member holds the result.
 */
#include "util-addons/drivetools/drive_information_worker.h"

#include <exception>
#include <utility>

namespace tessaro::drivetools {
namespace {

Napi::Object driveObject(Napi::Env env, const DriveInfo& drive) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("name", Napi::String::New(env, drive.name));
  object.Set("volumePath", Napi::String::New(env, drive.volumePath));
  object.Set("type", Napi::String::New(env, drive.type));
  // The total arrives as a BigInt, the free and available sizes as Numbers. JavaScript throws a
  // TypeError when the two are mixed in arithmetic, so callers must convert one first. A double
  // holds whole bytes exactly up to 2^53.
  object.Set("sizeBytes", Napi::BigInt::New(env, drive.sizeBytes));
  object.Set("sizeFormatted", Napi::String::New(env, drive.sizeFormatted));
  object.Set("freeBytes", Napi::Number::New(env, static_cast<double>(drive.freeBytes)));
  object.Set("freeFormatted", Napi::String::New(env, drive.freeFormatted));
  object.Set("availableBytes", Napi::Number::New(env, static_cast<double>(drive.availableBytes)));
  object.Set("availableFormatted", Napi::String::New(env, drive.availableFormatted));
  object.Set("isNetworkShare", Napi::Boolean::New(env, drive.isNetworkShare));
  object.Set("isReadable", Napi::Boolean::New(env, drive.isReadable));
  object.Set("isWriteable", Napi::Boolean::New(env, drive.isWriteable));
  object.Set("isTimeMachine", Napi::Boolean::New(env, drive.isTimeMachine));
  object.Set("isExternal", Napi::Boolean::New(env, drive.isExternal));
  return object;
}

}  // namespace

DriveInformationWorker::DriveInformationWorker(Napi::Env env, util_addons::SettleOnceDeferred deferred,
                                               std::int32_t mode, std::string volumePath)
    : SafeAsyncWorker(env), deferred_(std::move(deferred)), mode_(mode), volumePath_(std::move(volumePath)) {}

void DriveInformationWorker::Execute() {
  try {
    if (mode_ == kAllDrives) {
      drives_ = helper_.listDrives();
    } else {
      // Any mode other than kAllDrives takes this branch.
      driveInfo_ = helper_.readDrive(volumePath_);
    }
  } catch (const std::exception& error) {
    SetError(error.what());
  } catch (...) {
    SetError("Unknown error occurred while getting drive information");
  }
}

void DriveInformationWorker::OnOK() {
  Napi::Env env = Env();
  Napi::HandleScope scope(env);
  // A failure here rejects the promise, so that nothing escapes into the JavaScript engine.
  try {
    if (mode_ == kAllDrives) {
      Napi::Array list = Napi::Array::New(env, drives_.size());
      for (std::size_t index = 0; index < drives_.size(); ++index) {
        list.Set(static_cast<std::uint32_t>(index), driveObject(env, drives_[index]));
      }
      // An empty list still resolves: a mount table that cannot be read gives an empty array, not
      // a rejection.
      deferred_.Resolve(list);
    } else if (driveInfo_.volumePath.empty()) {
      // The reason is a plain string here, whereas the handlers below reject with Error objects.
      deferred_.Reject(Napi::String::New(env, "Drive not found"));
    } else {
      deferred_.Resolve(driveObject(env, driveInfo_));
    }
  } catch (const std::exception& error) {
    deferred_.Reject(Napi::Error::New(env, std::string("Error in OnOK: ") + error.what()).Value());
  } catch (...) {
    deferred_.Reject(Napi::Error::New(env, "Unknown error occurred in OnOK").Value());
  }
}

void DriveInformationWorker::OnError(const Napi::Error& error) {
  Napi::HandleScope scope(Env());
  deferred_.Reject(error.Value());
}

}  // namespace tessaro::drivetools
