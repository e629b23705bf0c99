#include "beatport-addon/js/catalogue/offline_functions.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/fast_async_worker.h"

namespace bridge {
namespace {

std::string withId(const char* name, std::int64_t trackId) {
  return std::string(name) + "(" + std::to_string(trackId) + ")";
}

class OfflineWorker : public FastAsyncWorker {
 public:
  OfflineWorker(Napi::Env env, BaseContext& context, std::int64_t trackId)
      : FastAsyncWorker(env), context_(context), deferred_(Napi::Promise::Deferred::New(env)), trackId_(trackId) {}
  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
  std::int64_t trackId_;
};

class AddOfflineFileAsyncWorker final : public OfflineWorker {
 public:
  using OfflineWorker::OfflineWorker;

 protected:
  void Execute() override {
    constexpr const char* kPlace = "BeatportClient::AddOfflineFileAsyncWorker::Execute";
    try {
      context_.log().write(1, withId(kPlace, trackId_), "Execute called");
      const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
      if (!lease || !context_.isClientValid(true)) {
        throw std::runtime_error("Client is not valid or user is not logged in.");
      }
      context_.log().write(1, withId(kPlace, trackId_), "Calling addTrack");
      const auto record = context_.offlineTrackManager().addTrack(trackId_);
      if (!record->readerArrived.load() || record->trackId != trackId_) {
        throw std::runtime_error("Track initialization failed");
      }
      status_ = record->status.load();
      total_ = record->totalBytes.load();
      downloaded_ = record->downloadedBytes.load();
      context_.log().write(1, withId(kPlace, trackId_), "Done execute");
    } catch (const std::exception& failure) {
      SetError(failure.what()[0] != '\0' ? failure.what() : "Unknown error");
    } catch (...) {
      SetError("Unknown error");
    }
  }

  void OnOK() override {
    const std::string place = withId("BeatportClient::AddOfflineFileAsyncWorker::OnOK", trackId_);
    context_.log().write(1, place, "OnOK called");
    Napi::Env env(env_);
    Napi::Object answer = Napi::Object::New(env);
    answer.Set("totalBytes", Napi::Number::New(env, total_));
    answer.Set("downloadedBytes", Napi::Number::New(env, downloaded_));
    answer.Set("trackId", Napi::Number::New(env, static_cast<double>(trackId_)));
    answer.Set("status", Napi::Number::New(env, status_));
    context_.log().write(1, place, "Resolving promise");
    deferred_.Resolve(answer);
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, withId("BeatportClient::AddOfflineFileAsyncWorker::OnError", trackId_), "Rejecting promise");
    deferred_.Reject(error.Value());
  }

 private:
  std::int32_t status_ = 0;
  std::int32_t total_ = 0;
  std::int32_t downloaded_ = 0;
};

class RemoveOfflineFileWorker final : public OfflineWorker {
 public:
  using OfflineWorker::OfflineWorker;

 protected:
  void Execute() override {
    try {
      const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
      if (!lease || !context_.isClientValid(true)) return;
      context_.offlineTrackManager().releaseTrackReader(trackId_);
      auto readers = context_.holder().lockReaders();
      lease.client()->removeOfflineFile(trackId_);
    } catch (const std::exception& failure) {
      SetError(failure.what()[0] != '\0' ? failure.what() : "Unknown error");
    } catch (...) {
      SetError("Unknown error");
    }
  }

  void OnOK() override {
    context_.log().write(1, "BeatportClient::RemoveOfflineFileWorker::OnOK", "OnOK");
    deferred_.Resolve(Napi::Boolean::New(Napi::Env(env_), true));
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, "BeatportClient::RemoveOfflineFileWorker::OnError", "OnError with message: " + error.Message());
    deferred_.Reject(error.Value());
  }
};

bool oneNumber(const Napi::CallbackInfo& info) { return info.Length() == 1 && info[0].IsNumber(); }

}  // namespace

Napi::Value addOfflineFile(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::AddOfflineFile", "AddOfflineFile");
  if (!oneNumber(info)) throw Napi::TypeError::New(info.Env(), "Wrong arguments");
  const std::int64_t trackId = info[0].As<Napi::Number>().Int64Value();
  context.log().write(1, withId("BeatportClient::AddOfflineFile", trackId), "AddOfflineFile called");
  return queueFastWorker(new AddOfflineFileAsyncWorker(info.Env(), context, trackId));
}

Napi::Value removeOfflineFile(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::RemoveOfflineFile", "RemoveOfflineFile");
  if (!oneNumber(info)) throw Napi::TypeError::New(info.Env(), "Invalid arguments");
  const std::int64_t trackId = info[0].As<Napi::Number>().Int64Value();
  context.log().write(1, "BeatportClient::RemoveOfflineFile", "GetArgument[0] = " + std::to_string(trackId));
  return queueFastWorker(new RemoveOfflineFileWorker(info.Env(), context, trackId));
}

}  // namespace bridge
