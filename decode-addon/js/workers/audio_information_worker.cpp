/*
 * Collects stream facts and a table of frames, from a file or from bytes in memory, and returns
 * them to JavaScript. entry() reduces the argument to a variant, work() builds the
 * AudioInformation from whichever alternative it holds, and settle() copies that into objects and
 * an array. A file's result also goes into InformationCache, under its path and sample rate.
 */
#include "decode-addon/js/workers/audio_information_worker.h"

#include <stdexcept>

#include "decode-addon/js/js_codec.h"
#include "decode-addon/probing/information_cache.h"

namespace {
constexpr const char* kInputError = "Expected an ArrayBuffer or a string as input";
}

AudioInformationWorker::AudioInformationWorker(Napi::Env env, Input input, int sampleRate)
    : TrackWorker(env, "Unknown error occurred while decoding audio data"), input_(std::move(input)), sampleRate_(sampleRate) {}

Napi::Value AudioInformationWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, kInputError);
  const int sampleRate = optionalInt32(info, 1, 44100);
  Input input;
  if (info[0].IsArrayBuffer()) {
    std::vector<std::uint8_t> bytes = copyArrayBuffer(info[0].As<Napi::ArrayBuffer>());
    // Empty bytes leave input in its monostate, so the call still gets a promise and the failure
    // comes from work().
    if (!bytes.empty()) input = std::move(bytes);
  } else if (info[0].IsString()) {
    input = info[0].As<Napi::String>().Utf8Value();
  } else {
    throw Napi::TypeError::New(env, kInputError);
  }
  auto* worker = new AudioInformationWorker(env, std::move(input), sampleRate);
  worker->Queue();
  return worker->promise();
}

void AudioInformationWorker::work() {
  if (const auto* path = std::get_if<std::string>(&input_)) {
    auto information = std::make_shared<const AudioInformation>(*path, sampleRate_);
    // Stored before the move below, which empties the local pointer. Cache and worker are handed
    // the same object, which is const, so neither can alter it under the other.
    InformationCache::instance().storeInformation(*path, sampleRate_, information);
    information_ = std::move(information);
  } else if (const auto* data = std::get_if<std::vector<std::uint8_t>>(&input_)) {
    // Bytes have no path to serve as a cache key, so this result is kept by the worker alone.
    information_ = std::make_shared<const AudioInformation>(*data, sampleRate_);
  } else {
    // An empty ArrayBuffer leaves the input without either alternative.
    throw std::runtime_error("bad variant access");
  }
}

void AudioInformationWorker::settle() {
  Napi::Env env = Env();
  const AudioInformation& information = *information_;
  Napi::Object result = Napi::Object::New(env);
  result.Set("duration", Napi::Number::New(env, information.duration()));
  result.Set("totalSamples", Napi::Number::New(env, double(information.totalSamples())));
  result.Set("sampleRate", Napi::Number::New(env, information.codec().sampleRate));
  result.Set("channels", Napi::Number::New(env, information.codec().channels));
  result.Set("codec", codecObject(env, information.codec(), true));
  const std::vector<FrameEntry>& frames = information.frames();
  Napi::Array table = Napi::Array::New(env, frames.size());
  // Builds one object per frame, in table order. pts and byteOffset are cast to double, the type
  // of a JavaScript number, which holds integers exactly up to 2^53.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const FrameEntry& frame = frames[i];
    Napi::Object entry = Napi::Object::New(env);
    entry.Set("index", Napi::Number::New(env, frame.index));
    entry.Set("pts", Napi::Number::New(env, double(frame.pts)));
    entry.Set("byteOffset", Napi::Number::New(env, double(frame.byteOffset)));
    entry.Set("byteLength", Napi::Number::New(env, frame.byteLength));
    entry.Set("samples", Napi::Number::New(env, frame.samples));
    entry.Set("actualSamples", Napi::Number::New(env, frame.actualSamples));
    entry.Set("seekable", Napi::Boolean::New(env, frame.seekable));
    table.Set(static_cast<std::uint32_t>(i), entry);
  }
  result.Set("frames", table);
  resolve(result);
}
