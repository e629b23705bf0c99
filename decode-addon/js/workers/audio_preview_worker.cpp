/*
 * Builds a ten-second preview of a track away from the JS thread. entry() checks the arguments and
 * queues a worker. work() opens the same input twice, first to learn the track's length and time
 * base, then to decode the range derived from them. settle() goes back to JS values and packs what
 * both objects found into the promise's result, so it relies on work() having filled duration_ and
 * decoder_.
 */
#include "decode-addon/js/workers/audio_preview_worker.h"

#include "decode-addon/js/js_result.h"

namespace {
constexpr const char* kInputError = "Expected an ArrayBuffer or a string as input";
constexpr double kPreviewStart = 0.2;
constexpr double kPreviewSeconds = 10.0;
}  // namespace

AudioPreviewWorker::AudioPreviewWorker(Napi::Env env, AudioInput input, int sampleRate)
    : TrackWorker(env, "Unknown error occurred while generating audio preview"), input_(std::move(input)), sampleRate_(sampleRate) {}

Napi::Value AudioPreviewWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, kInputError);
  const int sampleRate = optionalInt32(info, 1, 44100);
  // Parsed before the worker is allocated, so that a throw here leaves no raw pointer without an
  // owner.
  AudioInput input = audioInputOf(info[0], kInputError);
  auto* worker = new AudioPreviewWorker(env, std::move(input), sampleRate);
  worker->Queue();
  return worker->promise();
}

void AudioPreviewWorker::work() {
  duration_.reset(openAudioInput<AudioDuration>(input_));
  decoder_.reset(openAudioInput<AudioPacketDecoder>(input_, sampleRate_, 0));
  const CodecInfo codec = duration_->codecInfo();
  // Both bounds count in units of the stream's time base. With a base of 1/1000 and totalPts
  // 200000, the start is 40000, ten seconds are 10 / 0.001 = 10000 units, and the end is 50000.
  startPts_ = static_cast<std::int64_t>(double(duration_->totalPts()) * kPreviewStart);
  endPts_ = static_cast<std::int64_t>(double(startPts_) + kPreviewSeconds / (double(codec.timeBaseNum) / double(codec.timeBaseDen)));
  decoder_->decodePacketRange(startPts_, endPts_);
}

void AudioPreviewWorker::settle() {
  Napi::Env env = Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("startPts", Napi::Number::New(env, double(startPts_)));
  result.Set("endPts", Napi::Number::New(env, double(endPts_)));
  result.Set("actualStartPts", Napi::Number::New(env, double(decoder_->actualStartPts())));
  result.Set("actualLastPts", Napi::Number::New(env, double(decoder_->actualLastPts())));
  result.Set("totalPts", Napi::Number::New(env, double(duration_->totalPts())));
  result.Set("duration", Napi::Number::New(env, duration_->duration()));
  result.Set("previewData", channelBuffers(env, decoder_->planes(), static_cast<std::size_t>(decoder_->samples())));
  result.Set("sampleRate", Napi::Number::New(env, decoder_->outputSampleRate()));
  result.Set("channels", Napi::Number::New(env, decoder_->channels()));
  // Reported as the fraction 0.2, not as 20.
  result.Set("previewStartPercent", Napi::Number::New(env, kPreviewStart));
  resolve(result);
}
