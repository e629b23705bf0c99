#include "beatport-addon/js/audio/audio_data_function.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "beatport-addon/js/audio/track_audio_worker.h"
#include "beatport/tracks/audio/audio_converter.h"
#include "beatport/tracks/audio/audio_job_gate.h"

namespace bridge {
namespace {

class GetAudioDataAsyncWorker final : public TrackAudioWorker {
 public:
  GetAudioDataAsyncWorker(Napi::Env env, BaseContext& context, std::int64_t trackId)
      : TrackAudioWorker(env, context, trackId, "BeatportClient::GetAudioDataAsyncWorker") {}

 protected:
  void run() override {
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    if (!lease || !context_.isClientValid(true)) throw std::runtime_error("Client is not valid");
    const std::shared_ptr<TrackManager::TrackInfo> record = context_.trackManager().addTrack(trackId_, true);
    record->waitWhileDownloading(kDownloadWaitMs);
    const AudioJobGate::Slot slot(AudioJobGate::instance());
    const std::int32_t total = totalBytesOf(*record);
    std::vector<std::uint8_t> buffer;
    log("Execute", true, "Getting track bytes");
    const std::int32_t read = readWholeTrack(context_.trackManager(), total, buffer);
    if (read < 0) throw std::runtime_error("Failed to read track bytes: " + std::to_string(read));
    log("Execute", true, "Encoding to WAV");
    std::uint8_t* bytes = nullptr;
    std::int32_t size = 0;
    const std::int32_t status = AudioConverter(buffer).convert(bytes, size);
    output_.reset(bytes);
    outputLength_ = size;
    if (status != 0) {
      output_.reset();
      throw std::runtime_error("Error encoding to WAV");
    }
  }

  void OnOK() override {
    log("OnOK", false, "OnOK");
    Napi::Env env(env_);
    if (!output_) {
      deferred_.Reject(Napi::Error::New(env, "No audio data produced").Value());
      return;
    }
    Napi::ArrayBuffer wav = Napi::ArrayBuffer::New(env, static_cast<std::size_t>(outputLength_));
    if (outputLength_ > 0) std::memcpy(wav.Data(), output_.get(), static_cast<std::size_t>(outputLength_));
    output_.reset();
    deferred_.Resolve(wav);
  }

  void OnError(const Napi::Error& error) override {
    log("OnError", false, "OnError " + error.Message());
    deferred_.Reject(error.Value());
  }

 private:
  std::unique_ptr<std::uint8_t[]> output_;
  std::int32_t outputLength_ = 0;
};

}  // namespace

Napi::Value getAudioData(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::GetAudioData", "GetAudioData");
  if (info.Length() < 1 || !info[0].IsNumber()) throw Napi::TypeError::New(info.Env(), "Wrong arguments");
  return queueFastWorker(
      new GetAudioDataAsyncWorker(info.Env(), context, info[0].As<Napi::Number>().Int64Value()));
}

}  // namespace bridge
