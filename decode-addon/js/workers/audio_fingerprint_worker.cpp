/*
 * Computes a fingerprint of an audio input and returns it as text, raw values and a hash. entry()
 * turns a path, an ArrayBuffer or a Buffer into one AudioInput, work() builds the
 * AudioFingerprint, and settle() copies its results into JavaScript objects, or rejects if there
 * is none.
 */
#include "decode-addon/js/workers/audio_fingerprint_worker.h"

#include <cstring>

#include "decode-addon/js/js_input.h"

AudioFingerprintWorker::AudioFingerprintWorker(Napi::Env env, AudioInput input, int maxDuration)
    : TrackWorker(env, "Unknown error occurred while computing audio fingerprint"),
      input_(std::move(input)),
      maxDuration_(maxDuration) {}

Napi::Value AudioFingerprintWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, "Expected an ArrayBuffer or file path as the first argument");
  AudioInput input;
  if (info[0].IsString()) {
    input = info[0].As<Napi::String>().Utf8Value();
  } else if (info[0].IsArrayBuffer()) {
    input = copyArrayBuffer(info[0].As<Napi::ArrayBuffer>());
  } else if (info[0].IsBuffer()) {
    // A Buffer is a view that may cover only a slice of a larger ArrayBuffer, so it needs its own
    // copy routine.
    input = copyBufferView(info[0]);
  } else {
    throw Napi::TypeError::New(env, "Expected an ArrayBuffer, Buffer, or string file path as the first argument");
  }
  int maxDuration = 120;
  if (info.Length() > 1 && (info[1].IsObject() || info[1].IsFunction())) {
    Napi::Object options = info[1].As<Napi::Object>();
    if (options.Has("maxDuration")) {
      Napi::Value value = options.Get("maxDuration");
      // A missing or non-numeric maxDuration keeps 120, and 30.9 becomes 30.
      if (value.IsNumber()) maxDuration = value.As<Napi::Number>().Int32Value();
    }
  }
  auto* worker = new AudioFingerprintWorker(env, std::move(input), maxDuration);
  worker->Queue();
  return worker->promise();
}

void AudioFingerprintWorker::work() { fingerprint_.reset(openAudioInput<AudioFingerprint>(input_, maxDuration_)); }

void AudioFingerprintWorker::settle() {
  if (!fingerprint_) return reject("Failed to compute audio fingerprint");
  Napi::Env env = Env();
  const std::vector<std::uint32_t>& raw = fingerprint_->rawFingerprint();
  Napi::Uint32Array rawArray = Napi::Uint32Array::New(env, raw.size());
  // An empty vector may return a null data(), which memcpy does not accept even for zero bytes.
  // With 100 values, 400 bytes are copied.
  if (!raw.empty()) std::memcpy(rawArray.Data(), raw.data(), raw.size() * sizeof(std::uint32_t));
  Napi::Object result = Napi::Object::New(env);
  result.Set("fingerprint", Napi::String::New(env, fingerprint_->fingerprint()));
  result.Set("duration", Napi::Number::New(env, fingerprint_->duration()));
  result.Set("fingerprintHash", Napi::Number::New(env, double(fingerprint_->fingerprintHash())));
  result.Set("algorithm", Napi::Number::New(env, fingerprint_->algorithm()));
  result.Set("rawFingerprint", rawArray);
  resolve(result);
}
