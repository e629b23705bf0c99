/*
 * Resamples one or two channels of float PCM on a worker thread. entry() validates the JS
 * arguments and copies the samples into the worker, work() hands them to an AudioResampler, and
 * settle() copies its output into new Float32Arrays. No JS value is kept between these steps, so
 * the caller may do as it likes with its arrays after the call.
 */
#include "decode-addon/js/workers/audio_resampler_worker.h"

#include <cstring>

#include "decode-addon/js/js_input.h"

AudioResamplerWorker::AudioResamplerWorker(Napi::Env env, int fromSampleRate, int toSampleRate, int toChannels)
    : TrackWorker(env, "Unknown error occurred while resampling audio"),
      fromSampleRate_(fromSampleRate),
      toSampleRate_(toSampleRate),
      toChannels_(toChannels) {}

Napi::Value AudioResamplerWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 2) throw Napi::TypeError::New(env, "Expected channels array and options object");
  if (!info[0].IsArray()) throw Napi::TypeError::New(env, "First argument must be an array of Float32Arrays");
  if (!info[1].IsObject() && !info[1].IsFunction()) throw Napi::TypeError::New(env, "Second argument must be an options object");
  Napi::Array channels = info[0].As<Napi::Array>();
  if (channels.Length() != 1 && channels.Length() != 2) {
    throw Napi::TypeError::New(env, "Channels array must contain 1 or 2 Float32Arrays");
  }
  Napi::Object options = info[1].As<Napi::Object>();
  if (!options.Has("fromSampleRate") || !options.Has("toSampleRate") || !options.Has("toChannels")) {
    throw Napi::TypeError::New(env, "Options must include fromSampleRate, toSampleRate, and toChannels");
  }
  // Int32Value drops a fraction: 44100.7 is taken as 44100.
  const int from = options.Get("fromSampleRate").As<Napi::Number>().Int32Value();
  const int to = options.Get("toSampleRate").As<Napi::Number>().Int32Value();
  const int toChannels = options.Get("toChannels").As<Napi::Number>().Int32Value();

  // Held by a unique_ptr because the checks below can still throw, and the half-filled worker must
  // then be freed.
  std::unique_ptr<AudioResamplerWorker> worker(new AudioResamplerWorker(env, from, to, toChannels));
  for (std::uint32_t i = 0; i < channels.Length(); ++i) {
    Napi::Value channel = channels.Get(i);
    if (!channel.IsTypedArray() || channel.As<Napi::TypedArray>().TypedArrayType() != napi_float32_array) {
      throw Napi::TypeError::New(env, "Each channel must be a Float32Array");
    }
    // Copied now: the caller may transfer the array's buffer away while the call waits for the pool.
    worker->channels_.push_back(copyFloat32Array(channel.As<Napi::Float32Array>()));
  }
  // A second channel shorter or longer than the first cannot be read for the first one's length.
  if (worker->channels_.size() == 2 && worker->channels_[0].size() != worker->channels_[1].size()) {
    throw Napi::TypeError::New(env, "Channels must have the same length");
  }
  worker->Queue();
  // Ownership is given up only after Queue() has returned; had it thrown, the unique_ptr would
  // still delete the worker.
  return worker.release()->promise();
}

void AudioResamplerWorker::work() {
  // Moved: reading no file, the work runs once.
  result_ = std::make_unique<AudioResampler>(std::move(channels_), fromSampleRate_, toSampleRate_, toChannels_);
}

void AudioResamplerWorker::settle() {
  // result_ stays null until work() has built the resampler, and nothing below may run without it.
  if (!result_) return reject("Failed to resample audio data");
  Napi::Env env = Env();
  // One length serves each output channel. For 44100 samples a channel's buffer takes 44100 * 4 =
  // 176400 bytes.
  const auto length = static_cast<std::size_t>(result_->outputLength());
  const auto& outputs = result_->outputChannels();
  Napi::Array result = Napi::Array::New(env, outputs.size());
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    Napi::ArrayBuffer buffer = Napi::ArrayBuffer::New(env, length * sizeof(float));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (length > 0) std::memcpy(buffer.Data(), outputs[i].data(), length * sizeof(float));
    result.Set(static_cast<std::uint32_t>(i), Napi::Float32Array::New(env, length, buffer, 0));
  }
  resolve(result);
}
