#pragma once
// The base of the workers that read a whole track and decode it: the context, the promise, the
// track id, the time the call was made, log lines placed under the worker's name, and a failure of
// any step kept as the rejection's message.
#include <napi.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/fast_async_worker.h"
#include "beatport/tracks/read_whole_track.h"

namespace bridge {

class TrackAudioWorker : public FastAsyncWorker {
 public:
  TrackAudioWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, std::string name);
  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  // The worker's steps; an exception fails the worker with its message.
  virtual void run() = 0;
  void Execute() final;
  void OnError(const Napi::Error& error) override;

  // place: the operation after the worker's name ("Execute", "OnOK"); withId appends the track id.
  void log(const char* operation, bool withId, const std::string& message);
  static std::string millisecondsSince(std::chrono::steady_clock::time_point start);
  // Enables guest mode when it is off and logs how long that took.
  void enableGuestMode(beatport::client& client, const std::string& stepName);
  // Reads the track from position 0 to its end with the given manager's reader (total pre-sizes the buffer).
  template <typename Manager>
  std::int32_t readWholeTrack(Manager& manager, std::int32_t total, std::vector<std::uint8_t>& buffer);

  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
  const std::int64_t trackId_;
  const std::string name_;
  const std::chrono::steady_clock::time_point createdAt_ = std::chrono::steady_clock::now();
};

// Up to this many bytes may be missing at the end of a track that is decoded.
constexpr std::int32_t kTolerableMissingBytes = 8192;

// How long a streamed track's decode waits for its download before it reads what is there.
constexpr std::int64_t kDownloadWaitMs = 120000;

// The record's total size, read under its state lock.
std::int32_t totalBytesOf(TrackManager::TrackInfo& record);

template <typename Manager>
std::int32_t TrackAudioWorker::readWholeTrack(Manager& manager, std::int32_t total, std::vector<std::uint8_t>& buffer) {
  if (total < 0) throw std::runtime_error("Invalid track size");
  return ::readWholeTrack(manager, trackId_, total, buffer);
}

}  // namespace bridge
