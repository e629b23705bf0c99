/*
 * Computes a hash of an audio file named by its path. entry() queues the worker, work() builds the
 * AudioHash, and settle() passes its text to JavaScript, or rejects if there is none.
 */
#include "decode-addon/js/workers/audio_hash_worker.h"

#include "decode-addon/js/js_input.h"

AudioHashWorker::AudioHashWorker(Napi::Env env, std::string path, int sampleRate)
    : TrackWorker(env, "Unknown error occurred while computing audio hash"), path_(std::move(path)), sampleRate_(sampleRate) {}

Napi::Value AudioHashWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, "Expected a file path as the first argument");
  // An ArrayBuffer is refused here, since the worker stores only a path.
  if (!info[0].IsString()) throw Napi::TypeError::New(env, "Expected a string file path as the first argument");
  auto* worker = new AudioHashWorker(env, info[0].As<Napi::String>().Utf8Value(), optionalInt32(info, 1, 44100));
  worker->Queue();
  return worker->promise();
}

void AudioHashWorker::work() { hash_ = std::make_unique<AudioHash>(path_, sampleRate_); }

void AudioHashWorker::settle() {
  if (!hash_) return reject("Failed to compute audio hash");
  Napi::Object result = Napi::Object::New(Env());
  result.Set("hash", Napi::String::New(Env(), hash_->hash()));
  resolve(result);
}
