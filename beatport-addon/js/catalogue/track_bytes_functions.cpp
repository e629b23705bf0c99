#include "beatport-addon/js/catalogue/track_bytes_functions.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/fast_async_worker.h"
#include "beatport-addon/js/workers/query_async_worker.h"
#include "beatport/tracks/read_whole_track.h"

namespace bridge {
namespace {

constexpr std::int64_t kLargestRange = 8388608;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class BytesWorker : public FastAsyncWorker {
 public:
  BytesWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, bool guest)
      : FastAsyncWorker(env),
        context_(context),
        deferred_(Napi::Promise::Deferred::New(env)),
        trackId_(trackId),
        guest_(guest) {}
  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  std::string name() const {
    return guest_ ? "BeatportClient::GetGuestTrackBytesAsyncWorker" : "BeatportClient::GetTrackBytesAsyncWorker";
  }

  void Execute() override {
    try {
      run();
    } catch (const std::exception& failure) {
      buffer_.clear();
      SetError(failure.what()[0] != '\0' ? failure.what() : "Unknown error");
    } catch (...) {
      buffer_.clear();
      SetError("Unknown error");
    }
  }

  void run() {
    // The guest path holds a lease too, so that the client outlives the read.
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    if (!lease) throw std::runtime_error("Client is not valid");
    std::int32_t total = 0;
    if (guest_) {
      if (!lease.client()->isGuestModeEnabled()) {
        const std::int64_t start = nowMs();
        enableGuestModeOnce(context_, *lease.client());
        context_.log().write(1, name() + "::Execute",
                             "Execute (GetGuestTrackBytesAsyncWorker) getting GuestClient took " +
                                 std::to_string(nowMs() - start) + "ms");
      }
      if (!context_.isClientValid(false)) throw std::runtime_error("Client is not valid");
      const auto record = context_.guestTrackManager().addTrack(trackId_);
      total = record->totalBytes.load();
      if (total < 0) throw std::runtime_error("Invalid track size");
      context_.log().write(1, name() + "::Execute(" + std::to_string(trackId_) + ")", "Getting track bytes");
      count_ = readWholeTrack(context_.guestTrackManager(), trackId_, total, buffer_);
      if (count_ <= 0) throw std::runtime_error("Failed to read guest track bytes");
    } else {
      if (!context_.isClientValid(true)) throw std::runtime_error("Client is not valid");
      const auto record = context_.trackManager().addTrack(trackId_, true);
      {
        std::lock_guard<std::mutex> state(record->stateLock);
        if (!record->status || (*record->status != 0 && *record->status != 1)) {
          throw std::runtime_error("Unable to get track bytes.");
        }
        total = record->totalBytes;
      }
      if (total < 0) throw std::runtime_error("Invalid track size");
      context_.log().write(1, name() + "::Execute(" + std::to_string(trackId_) + ")", "Getting track bytes");
      // The track's bytes as downloaded; the size its reader announced only pre-sizes the buffer.
      count_ = readWholeTrack(context_.trackManager(), trackId_, total, buffer_);
      if (count_ <= 0) throw std::runtime_error("Failed to read track bytes");
    }
  }

  void OnOK() override {
    context_.log().write(1, name() + "::OnOK", "OnOK");
    Napi::Env env(env_);
    if (buffer_.empty() || count_ <= 0) {
      buffer_.clear();
      deferred_.Reject(Napi::Error::New(env, "No track bytes to return").Value());
      return;
    }
    Napi::ArrayBuffer bytes = Napi::ArrayBuffer::New(env, static_cast<std::size_t>(count_));
    std::memcpy(bytes.Data(), buffer_.data(), static_cast<std::size_t>(count_));
    buffer_.clear();
    buffer_.shrink_to_fit();
    deferred_.Resolve(bytes);
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, name() + "::OnError", "OnError");
    deferred_.Reject(error.Value());
  }

 private:
  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
  std::int64_t trackId_;
  bool guest_;
  std::vector<std::uint8_t> buffer_;
  std::int32_t count_ = 0;
};

class RangeWorker final : public FastAsyncWorker {
 public:
  RangeWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, std::int64_t offset, std::int64_t length)
      : FastAsyncWorker(env),
        context_(context),
        deferred_(Napi::Promise::Deferred::New(env)),
        trackId_(trackId),
        offset_(offset),
        length_(std::min(length, kLargestRange)) {}
  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    try {
      run();
    } catch (const std::exception& failure) {
      SetError(failure.what()[0] != '\0' ? failure.what() : "Unknown error");
    } catch (...) {
      SetError("Unknown error");
    }
  }

  void run() {
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    if (!lease || !context_.isClientValid(true)) throw std::runtime_error("Client is not valid");
    std::shared_ptr<TrackManager::TrackInfo> record = context_.trackManager().addTrack(trackId_, false);
    bool hasStatus = false;
    {
      std::lock_guard<std::mutex> state(record->stateLock);
      hasStatus = record->status.has_value();
      status_ = record->status.value_or(-1);
      totalBytes_ = record->totalBytes;
      downloadedBytes_ = record->downloadedBytes;
    }
    if (!hasStatus) {
      result_ = -2;
      return;
    }
    if (status_ >= 2) {
      record.reset();
      context_.trackManager().releaseTrackReader(trackId_);
      result_ = -1;
      return;
    }
    if (totalBytes_ > 0 && offset_ >= totalBytes_) {
      result_ = 0;
      eof_ = true;
      return;
    }
    const std::int64_t available = status_ == 0 ? totalBytes_ : downloadedBytes_;
    if (offset_ >= available) {
      result_ = -2;
      return;
    }
    const std::int64_t n = std::min({length_, available - offset_, kLargestRange});
    if (n == 0) {
      result_ = 0;
      return;
    }
    bytes_.assign(static_cast<std::size_t>(n), 0);
    std::uint8_t endOfFile = 0;
    const std::int32_t read = context_.trackManager().tryReadTrackBytes(
        trackId_, bytes_.data(), static_cast<std::int32_t>(offset_), static_cast<std::int32_t>(n), &endOfFile);
    if (read == -2 || (read == 0 && endOfFile == 0)) {
      result_ = -2;
      bytes_.clear();
    } else if (read < 0) {
      result_ = -1;
      bytes_.clear();
    } else {
      bytes_.resize(static_cast<std::size_t>(read));
      result_ = read;
      eof_ = endOfFile != 0 || (totalBytes_ > 0 && offset_ + read >= totalBytes_);
    }
  }

  void OnOK() override {
    Napi::Env env(env_);
    Napi::Object answer = Napi::Object::New(env);
    answer.Set("result", Napi::Number::New(env, result_));
    answer.Set("eof", Napi::Boolean::New(env, eof_));
    answer.Set("status", Napi::Number::New(env, status_));
    answer.Set("totalBytes", Napi::Number::New(env, totalBytes_));
    answer.Set("downloadedBytes", Napi::Number::New(env, downloadedBytes_));
    if (result_ > 0) {
      Napi::ArrayBuffer bytes = Napi::ArrayBuffer::New(env, bytes_.size());
      std::memcpy(bytes.Data(), bytes_.data(), bytes_.size());
      answer.Set("bytes", bytes);
    }
    deferred_.Resolve(answer);
  }

  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
  std::int64_t trackId_;
  std::int64_t offset_;
  std::int64_t length_;
  std::vector<std::uint8_t> bytes_;
  std::int32_t result_ = -1;
  bool eof_ = false;
  std::int32_t status_ = -1;
  std::int32_t totalBytes_ = 0;
  std::int32_t downloadedBytes_ = 0;
};

Napi::Value wholeTrack(const Napi::CallbackInfo& info, bool guest) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, guest ? "BeatportClient::GetGuestTrackBytes" : "BeatportClient::GetTrackBytes",
                      guest ? "GetGuestTrackBytes" : "GetTrackBytes");
  if (info.Length() < 1 || !info[0].IsNumber()) throw Napi::TypeError::New(info.Env(), "Wrong arguments");
  return queueFastWorker(new BytesWorker(info.Env(), context, info[0].As<Napi::Number>().Int64Value(), guest));
}

}  // namespace

Napi::Value getTrackBytes(const Napi::CallbackInfo& info) { return wholeTrack(info, false); }
Napi::Value getGuestTrackBytes(const Napi::CallbackInfo& info) { return wholeTrack(info, true); }

Napi::Value getTrackBytesRange(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() != 3 || !info[0].IsNumber() || !info[1].IsNumber() || !info[2].IsNumber()) {
    throw Napi::TypeError::New(env, "getTrackBytesRange(trackId, offset, length) expects three numbers");
  }
  const std::int64_t trackId = info[0].As<Napi::Number>().Int64Value();
  const std::int64_t offset = info[1].As<Napi::Number>().Int64Value();
  const std::int64_t length = info[2].As<Napi::Number>().Int64Value();
  if (offset < 0 || length < 0) throw Napi::RangeError::New(env, "offset and length must not be negative");
  BaseContext& context = BaseContext::fromThis(info);
  return queueFastWorker(new RangeWorker(env, context, trackId, offset, length));
}

}  // namespace bridge
