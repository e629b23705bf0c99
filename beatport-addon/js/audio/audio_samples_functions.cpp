#include "beatport-addon/js/audio/audio_samples_functions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "beatport-addon/js/audio/track_audio_worker.h"
#include "beatport/tracks/audio/audio_job_gate.h"
#include "beatport/tracks/audio/audio_processor.h"

namespace bridge {
namespace {

class GetAudioSamplesAsyncWorker final : public TrackAudioWorker {
 public:
  GetAudioSamplesAsyncWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, std::int32_t start,
                             std::int32_t length, bool guest)
      : TrackAudioWorker(env, context, trackId,
                         guest ? "BeatportClient::GetGuestAudioSamplesAsyncWorker"
                               : "BeatportClient::GetAudioSamplesAsyncWorker"),
        start_(start),
        length_(length),
        guest_(guest) {}

 protected:
  void run() override {
    log("Execute", true, "Execute");
    // The guest path holds a lease too, so that the client outlives the read.
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    if (!lease) throw std::runtime_error("Client is not valid");
    if (guest_) {
      enableGuestMode(*lease.client(), "GetGuestTrackBytesAsyncWorker");
      if (!context_.isClientValid(false)) throw std::runtime_error("Client is not valid");
      auto started = std::chrono::steady_clock::now();
      const std::int32_t total = context_.guestTrackManager().addTrack(trackId_)->totalBytes.load();
      log("Execute", true, "addTrack took " + millisecondsSince(started) + "ms");
      const AudioJobGate::Slot slot(AudioJobGate::instance());
      decode(context_.guestTrackManager(), total);
    } else {
      if (!context_.isClientValid(true)) throw std::runtime_error("Client is not valid");
      auto started = std::chrono::steady_clock::now();
      const std::shared_ptr<TrackManager::TrackInfo> record = context_.trackManager().addTrack(trackId_, true);
      log("Execute", true, "addTrack took " + millisecondsSince(started) + "ms");
      record->waitWhileDownloading(kDownloadWaitMs);
      const AudioJobGate::Slot slot(AudioJobGate::instance());
      const std::int32_t total = totalBytesOf(*record);
      decode(context_.trackManager(), total);
    }
  }

  template <typename Manager>
  void decode(Manager& manager, std::int32_t total) {
    auto started = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buffer;
    const std::int32_t read = readWholeTrack(manager, total, buffer);
    log("Execute", true, "getTrackBytes took " + millisecondsSince(started) + "ms");
    if (read < total - kTolerableMissingBytes) throw std::runtime_error("Failed to read track bytes");
    started = std::chrono::steady_clock::now();
    AudioProcessor processor(buffer);
    log("Execute", true, "Getting samples: " + std::to_string(start_) + " " + std::to_string(length_));
    samples_ = processor.getSamples(start_, length_);
    log("Execute", true, "Got samples");
    log("Execute", true, "getSamples took " + millisecondsSince(started) + "ms");
  }

  void OnOK() override {
    log("OnOK", false, "OnOK");
    const auto started = std::chrono::steady_clock::now();
    Napi::Env env(env_);
    Napi::Array channels = Napi::Array::New(env, samples_.size());
    for (std::size_t c = 0; c < samples_.size(); ++c) {
      const std::vector<float>& channel = samples_[c];
      Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, channel.size() * sizeof(float));
      if (!channel.empty()) std::memcpy(buffer.Data(), channel.data(), channel.size() * sizeof(float));
      channels.Set(static_cast<std::uint32_t>(c), Napi::Float32Array::New(env, channel.size(), buffer, 0));
    }
    log("OnOK", true, "Converting samples to Napi::Array took " + millisecondsSince(started) + "ms");
    log("OnOK", true, "Resolving promise");
    deferred_.Resolve(channels);
    log("OnOK", true,
        std::string(guest_ ? "!!!!! GetGuestAudioSamplesAsyncWorker took " : "!!!!! GetAudioSamplesAsyncWorker took ") +
            millisecondsSince(createdAt_) + "ms");
  }

 private:
  const std::int32_t start_;
  const std::int32_t length_;
  const bool guest_;
  std::vector<std::vector<float>> samples_;
};

// A sample position or count from JavaScript: past the 32-bit range it saturates instead of wrapping
// round to another window, and NaN is no position at all.
std::int32_t sampleCount(const Napi::Value& value) {
  const double number = value.As<Napi::Number>().DoubleValue();
  if (std::isnan(number)) return -1;
  return static_cast<std::int32_t>(std::clamp<double>(number, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

Napi::Value samples(const Napi::CallbackInfo& info, bool guest) {
  BaseContext& context = BaseContext::fromThis(info);
  Napi::Env env = info.Env();
  if (info.Length() != 3 || !info[0].IsNumber() || !info[1].IsNumber() || !info[2].IsNumber()) {
    throw Napi::TypeError::New(env, "Invalid arguments");
  }
  const std::int64_t trackId = info[0].As<Napi::Number>().Int64Value();
  const std::int32_t start = sampleCount(info[1]);
  const std::int32_t length = sampleCount(info[2]);
  const char* function = guest ? "BeatportClient::GetGuestAudioSamples" : "BeatportClient::GetAudioSamples";
  context.log().write(1, std::string(function) + "(" + std::to_string(trackId) + ")",
                      guest ? "GetGuestAudioSamples called" : "GetAudioSamples called");
  return queueFastWorker(new GetAudioSamplesAsyncWorker(env, context, trackId, start, length, guest));
}

}  // namespace

Napi::Value getAudioSamples(const Napi::CallbackInfo& info) { return samples(info, false); }
Napi::Value getGuestAudioSamples(const Napi::CallbackInfo& info) { return samples(info, true); }

}  // namespace bridge
