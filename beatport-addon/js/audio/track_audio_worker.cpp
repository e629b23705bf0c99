#include "beatport-addon/js/audio/track_audio_worker.h"

#include <exception>

#include "beatport-addon/js/workers/query_async_worker.h"

namespace bridge {

TrackAudioWorker::TrackAudioWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, std::string name)
    : FastAsyncWorker(env),
      context_(context),
      deferred_(Napi::Promise::Deferred::New(env)),
      trackId_(trackId),
      name_(std::move(name)) {}

void TrackAudioWorker::Execute() {
  try {
    run();
  } catch (const std::exception& failure) {
    SetError(failure.what()[0] != '\0' ? failure.what() : "Unknown error");
  } catch (...) {
    SetError("Unknown error");
  }
}

void TrackAudioWorker::OnError(const Napi::Error& error) {
  log("OnError", false, "OnError");
  deferred_.Reject(error.Value());
}

void TrackAudioWorker::log(const char* operation, bool withId, const std::string& message) {
  std::string place = name_ + "::" + operation;
  if (withId) place += "(" + std::to_string(trackId_) + ")";
  context_.log().write(1, place, message);
}

std::string TrackAudioWorker::millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void TrackAudioWorker::enableGuestMode(beatport::client& client, const std::string& stepName) {
  if (client.isGuestModeEnabled()) return;
  const auto start = std::chrono::steady_clock::now();
  enableGuestModeOnce(context_, client);
  log("Execute", false, "Execute (" + stepName + ") getting GuestClient took " + millisecondsSince(start) + "ms");
}

std::int32_t totalBytesOf(TrackManager::TrackInfo& record) {
  std::lock_guard<std::mutex> state(record.stateLock);
  return record.totalBytes;
}

}  // namespace bridge
