/*
 * Reports the length, time stamps and codec of an audio input to JavaScript. entry() moves the
 * input into a queued worker, work() probes it into duration_, and settle() copies the findings
 * into a plain object.
 */
#include "decode-addon/js/workers/audio_duration_worker.h"

#include "decode-addon/js/js_codec.h"

namespace {
constexpr const char* kInputError = "Expected an ArrayBuffer or a string as input";
}

AudioDurationWorker::AudioDurationWorker(Napi::Env env, AudioInput input)
    : TrackWorker(env, "Unknown error occurred while getting audio duration"), input_(std::move(input)) {}

Napi::Value AudioDurationWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Thrown at the caller directly, since no promise exists yet.
  if (info.Length() < 1) throw Napi::TypeError::New(env, kInputError);
  AudioInput input = audioInputOf(info[0], kInputError);
  auto* worker = new AudioDurationWorker(env, std::move(input));
  worker->Queue();
  return worker->promise();
}

void AudioDurationWorker::work() {
  duration_.reset(openAudioInput<AudioDuration>(input_));
}

void AudioDurationWorker::settle() {
  Napi::Env env = Env();
  const CodecInfo codec = duration_->codecInfo();
  Napi::Object result = Napi::Object::New(env);
  result.Set("duration", Napi::Number::New(env, duration_->duration()));
  // JavaScript numbers are doubles, so the count stays exact up to 2^53.
  result.Set("totalPts", Napi::Number::New(env, double(duration_->totalPts())));
  result.Set("sampleRate", Napi::Number::New(env, duration_->sampleRate()));
  result.Set("channels", Napi::Number::New(env, duration_->channels()));
  result.Set("codec", codecObject(env, codec, false));
  resolve(result);
}
