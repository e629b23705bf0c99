#include "beatport-addon/js/audio/audio_information_functions.h"

#include <memory>
#include <stdexcept>

#include "beatport-addon/js/audio/track_audio_worker.h"
#include "beatport/tracks/audio/audio_job_gate.h"
#include "beatport/tracks/audio/audio_processor.h"

namespace bridge {
namespace {

constexpr const char* kNotValid = "Client is not valid or user is not logged in.";

bool readable(std::int32_t status) { return status == 0 || status == 1; }

class GetTrackAudioInformationAsyncWorker final : public TrackAudioWorker {
 public:
  GetTrackAudioInformationAsyncWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, bool guest)
      : TrackAudioWorker(env, context, trackId,
                         guest ? "BeatportClient::GetGuestTrackAudioInformationAsyncWorker"
                               : "BeatportClient::GetTrackAudioInformationAsyncWorker"),
        guest_(guest) {}

 protected:
  void run() override {
    log("Execute", true, "Execute");
    // The guest path holds a lease too, so that the client outlives the read.
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    if (!lease) throw std::runtime_error(kNotValid);
    if (guest_) {
      enableGuestMode(*lease.client(), "GetGuestTrackAudioInformationAsyncWorker");
      if (!context_.isClientValid(false)) throw std::runtime_error(kNotValid);
      readGuestTrack();
    } else {
      if (!context_.isClientValid(true)) throw std::runtime_error(kNotValid);
      readStreamedTrack();
    }
  }

  void readStreamedTrack() {
    TrackManager& manager = context_.trackManager();
    const std::shared_ptr<TrackManager::TrackInfo> record = manager.addTrack(trackId_, true);
    {
      std::lock_guard<std::mutex> state(record->stateLock);
      if (!record->readerArrived || record->reader == nullptr || record->trackId != trackId_) {
        throw std::runtime_error("Track initialization failed");
      }
      if (!record->status || !readable(*record->status)) {
        throw std::runtime_error("Unable to get audio information for track");
      }
    }
    record->waitWhileDownloading(kDownloadWaitMs);
    const AudioJobGate::Slot slot(AudioJobGate::instance());
    const std::int32_t total = totalBytesOf(*record);
    decode(manager, total);
  }

  void readGuestTrack() {
    GuestTrackManager& manager = context_.guestTrackManager();
    const std::shared_ptr<GuestTrackManager::TrackInfo> record = manager.addTrack(trackId_);
    if (!record->hasReader() || record->trackId != trackId_) throw std::runtime_error("Track initialization failed");
    if (!record->hasStatus() || !readable(record->status.load())) {
      throw std::runtime_error("Unable to get audio information for track");
    }
    const AudioJobGate::Slot slot(AudioJobGate::instance());
    decode(manager, record->totalBytes.load());
  }

  template <typename Manager>
  void decode(Manager& manager, std::int32_t total) {
    std::vector<std::uint8_t> buffer;
    const std::int32_t read = readWholeTrack(manager, total, buffer);
    if (read < total - kTolerableMissingBytes) throw std::runtime_error("Failed to read track bytes");
    information_ = AudioProcessor(buffer).readInformation();
  }

  void OnOK() override {
    log("OnOK", false, "OnOK");
    Napi::Env env(env_);
    Napi::Object answer = Napi::Object::New(env);
    answer.Set("sampleRate", Napi::Number::New(env, information_.sampleRate));
    answer.Set("channels", Napi::Number::New(env, information_.channels));
    answer.Set("bitRate", Napi::Number::New(env, static_cast<double>(information_.bitRate)));
    answer.Set("totalSamples", Napi::Number::New(env, static_cast<double>(information_.totalSamples)));
    Napi::Array frames = Napi::Array::New(env, information_.frames.size());
    for (std::size_t i = 0; i < information_.frames.size(); ++i) {
      const TrackAudioFrame& frame = information_.frames[i];
      Napi::Object entry = Napi::Object::New(env);
      entry.Set("byteOffset", Napi::Number::New(env, frame.byteOffset));
      entry.Set("byteLength", Napi::Number::New(env, frame.byteLength));
      entry.Set("frameIx", Napi::Number::New(env, frame.frameIx));
      entry.Set("samples", Napi::Number::New(env, frame.samples));
      frames.Set(static_cast<std::uint32_t>(i), entry);
    }
    answer.Set("frames", frames);
    deferred_.Resolve(answer);
  }

 private:
  const bool guest_;
  TrackAudioInformation information_;
};

Napi::Value information(const Napi::CallbackInfo& info, bool guest) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1,
                      guest ? "BeatportClient::GetGuestTrackAudioInformation"
                            : "BeatportClient::GetTrackAudioInformation",
                      guest ? "GetGuestTrackAudioInformation" : "GetTrackAudioInformation");
  if (info.Length() != 1 || !info[0].IsNumber()) throw Napi::TypeError::New(info.Env(), "Wrong arguments");
  return queueFastWorker(
      new GetTrackAudioInformationAsyncWorker(info.Env(), context, info[0].As<Napi::Number>().Int64Value(), guest));
}

}  // namespace

Napi::Value getTrackAudioInformation(const Napi::CallbackInfo& info) { return information(info, false); }
Napi::Value getGuestTrackAudioInformation(const Napi::CallbackInfo& info) { return information(info, true); }

}  // namespace bridge
