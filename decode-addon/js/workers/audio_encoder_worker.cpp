/*
 * Runs the steps of an encoder's life, start, encode, flush and close, as separate queued workers.
 * Each entry function checks its arguments and creates a worker with an operation and an encoder
 * id; work() then acts on that operation, and settle() builds the matching answer. The encoder
 * outlives the single workers in EncoderRegistry, so a caller has to wait for the start to finish
 * and then pass the id it returned to the later calls.
 */
#include "decode-addon/js/workers/audio_encoder_worker.h"

#include <memory>
#include <stdexcept>

#include "decode-addon/encoding/encoder_registry.h"
#include "decode-addon/js/js_input.h"

namespace {

// The IsTypedArray() test must come first, as an element type can be asked only of a typed array.
// A Float64Array or a plain array gives false.
bool isFloat32Array(const Napi::Value& value) {
  return value.IsTypedArray() && value.As<Napi::TypedArray>().TypedArrayType() == napi_float32_array;
}

// Shared by the flush and close entries. A missing or non-numeric id throws here; whether the id
// names an encoder is found out only in work().
std::uint32_t encoderIdArgument(const Napi::CallbackInfo& info) {
  if (info.Length() < 1 || !info[0].IsNumber()) {
    throw Napi::TypeError::New(info.Env(), "Expected a number as the first argument (encoderId)");
  }
  return info[0].As<Napi::Number>().Uint32Value();
}

// The match is case-sensitive and has no error path: "flac" selects Flac, while "FLAC" or an
// unknown name falls through to Wav.
EncoderFormat formatOf(const std::string& text) {
  if (text == "flac") return EncoderFormat::Flac;
  if (text == "mp3") return EncoderFormat::Mp3;
  if (text == "aac") return EncoderFormat::Aac;
  if (text == "ogg") return EncoderFormat::Ogg;
  return EncoderFormat::Wav;
}

// Leaves the field at its default when the key is absent or holds another type, so a bitrate of
// "128" as text changes nothing, and 128.9 stores 128.
void readNumber(Napi::Object options, const char* key, std::int32_t& field) {
  Napi::Value value = options.Get(key);
  if (value.IsNumber()) field = value.As<Napi::Number>().Int32Value();
}

void readBoolean(Napi::Object options, const char* key, bool& field) {
  Napi::Value value = options.Get(key);
  if (value.IsBoolean()) field = value.As<Napi::Boolean>().Value();
}

}  // namespace

AudioEncoderWorker::AudioEncoderWorker(Napi::Env env, EncoderOperation operation, std::uint32_t encoderId)
    : TrackWorker(env, "Unknown error occurred during audio encoding"), operation_(operation), encoderId_(encoderId) {}

Napi::Value AudioEncoderWorker::startEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsString()) {
    throw Napi::TypeError::New(env, "Expected a string as the first argument (output path)");
  }
  EncoderOptions options;
  EncoderFormat format = EncoderFormat::Wav;
  // The second argument is either an options object or a bare number, which is taken as the sample
  // rate; with anything else the defaults remain.
  if (info.Length() > 1 && (info[1].IsObject() || info[1].IsFunction())) {
    Napi::Object object = info[1].As<Napi::Object>();
    if (Napi::Value text = object.Get("format"); text.IsString()) format = formatOf(text.As<Napi::String>().Utf8Value());
    readNumber(object, "sampleRate", options.sampleRate);
    readNumber(object, "channels", options.channels);
    readNumber(object, "bitrate", options.bitrate);
    readNumber(object, "quality", options.quality);
    readBoolean(object, "vbr", options.vbr);
    readNumber(object, "bitDepth", options.bitDepth);
    readBoolean(object, "extractAndDelete", options.extractAndDelete);
  } else if (info.Length() > 1 && info[1].IsNumber()) {
    options.sampleRate = info[1].As<Napi::Number>().Int32Value();
  }
  // Checked after the options are read and before takeId(), so a refused call uses up no id.
  if (options.channels != 1 && options.channels != 2) throw Napi::RangeError::New(env, "Channels must be 1 or 2");
  auto* worker = new AudioEncoderWorker(env, EncoderOperation::Start, EncoderRegistry::instance().takeId());
  worker->outputPath_ = info[0].As<Napi::String>().Utf8Value();
  worker->options_ = options;
  worker->format_ = format;
  worker->Queue();
  return worker->promise();
}

Napi::Value AudioEncoderWorker::processEntry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 3) throw Napi::TypeError::New(env, "Expected at least 3 arguments (encoderId, left channel, right channel)");
  if (!info[0].IsNumber()) throw Napi::TypeError::New(env, "Expected a number as the first argument (encoderId)");
  if (!isFloat32Array(info[1]) || !isFloat32Array(info[2])) {
    throw Napi::TypeError::New(env, "Expected Float32Arrays for left and right channels");
  }
  Napi::Float32Array left = info[1].As<Napi::Float32Array>();
  Napi::Float32Array right = info[2].As<Napi::Float32Array>();
  // The two channels go to encode() together and need equal lengths: 1024 left and 1023 right
  // samples are refused before anything is copied.
  if (left.ElementLength() != right.ElementLength()) throw Napi::TypeError::New(env, "Left and right channel lengths must match");
  if (left.ElementLength() == 0) throw Napi::TypeError::New(env, "Audio channels cannot be empty");
  auto* worker = new AudioEncoderWorker(env, EncoderOperation::Encode, info[0].As<Napi::Number>().Uint32Value());
  // Copied now: the caller may transfer the arrays' buffers away while the call waits for the pool.
  worker->channels_.push_back(copyFloat32Array(left));
  worker->channels_.push_back(copyFloat32Array(right));
  worker->Queue();
  return worker->promise();
}

Napi::Value AudioEncoderWorker::flushEntry(const Napi::CallbackInfo& info) {
  auto* worker = new AudioEncoderWorker(info.Env(), EncoderOperation::Flush, encoderIdArgument(info));
  worker->Queue();
  return worker->promise();
}

Napi::Value AudioEncoderWorker::closeEntry(const Napi::CallbackInfo& info) {
  auto* worker = new AudioEncoderWorker(info.Env(), EncoderOperation::Close, encoderIdArgument(info));
  worker->Queue();
  return worker->promise();
}

void AudioEncoderWorker::work() {
  EncoderRegistry& registry = EncoderRegistry::instance();
  switch (operation_) {
    case EncoderOperation::Start: {
      auto encoder = std::make_shared<AudioEncoder>(outputPath_, format_, options_);
      // start() must succeed before put() is reached, so a failed start registers nothing under
      // the id, and the local shared_ptr destroys the encoder as the exception leaves.
      if (!encoder->start()) {
        throw std::runtime_error("Failed to start encoder buffer. Format: " + std::to_string(static_cast<int>(format_)) +
                                 ", Path: " + outputPath_ + ", SampleRate: " + std::to_string(options_.sampleRate) +
                                 ", Channels: " + std::to_string(options_.channels) + ", BitDepth: " +
                                 std::to_string(options_.bitDepth) + ", Bitrate: " + std::to_string(options_.bitrate) +
                                 ". Last error: " + encoder->lastError());
      }
      registry.put(encoderId_, std::move(encoder));
      break;
    }
    case EncoderOperation::Encode: {
      // The local shared_ptr keeps the encoder alive for the whole call, even if the registry lets
      // go of its own reference meanwhile.
      const std::shared_ptr<AudioEncoder> encoder = registry.find(encoderId_);
      if (!encoder) throw std::runtime_error("Encoder not found during Encode.");
      encoder->encode(channels_);
      break;
    }
    case EncoderOperation::Flush: {
      const std::shared_ptr<AudioEncoder> encoder = registry.find(encoderId_);
      if (!encoder) throw std::runtime_error("Encoder not found when trying to Flush.");
      encoder->flush();
      break;
    }
    case EncoderOperation::Close: {
      const std::shared_ptr<AudioEncoder> encoder = registry.take(encoderId_);
      if (!encoder) throw std::runtime_error("Encoder not found when trying to Close.");
      // Both results are stored in the worker because the local reference to the encoder ends with
      // this case.
      resultPath_ = encoder->outputPath();
      resultData_ = encoder->close();
      break;
    }
  }
}

void AudioEncoderWorker::settle() {
  // A message recorded by fail() comes before the operation's answer, which would otherwise report
  // success.
  if (!errorMessage_.empty()) return reject(errorMessage_);
  Napi::Env env = Env();
  Napi::Object result = Napi::Object::New(env);
  switch (operation_) {
    case EncoderOperation::Start:
      result.Set("message", "Encoder buffer started successfully");
      result.Set("encoderId", Napi::Number::New(env, encoderId_));
      break;
    case EncoderOperation::Encode:
      result.Set("message", "Audio data encoded successfully");
      result.Set("encoderId", Napi::Number::New(env, encoderId_));
      break;
    case EncoderOperation::Flush:
      result.Set("message", "Encoder buffer flushed successfully");
      result.Set("encoderId", Napi::Number::New(env, encoderId_));
      break;
    case EncoderOperation::Close:
      result.Set("message", "Encoder buffer closed successfully");
      result.Set("path", resultPath_);
      // Empty data becomes null rather than a Buffer of length zero. Otherwise the bytes are
      // copied, because resultData_ belongs to the worker and JavaScript may keep the Buffer
      // longer; As<Napi::Value>() gives both branches of the conditional one type.
      result.Set("data", resultData_.empty() ? env.Null()
                                             : Napi::Buffer<std::uint8_t>::Copy(env, resultData_.data(), resultData_.size()).As<Napi::Value>());
      break;
  }
  resolve(result);
}

// The prefix tells the caller where the failure arose: a Napi failure with the message "x" arrives
// as "Napi error: x", while an unknown one keeps its message unchanged.
void AudioEncoderWorker::rejectCompletionFailure(CompletionFailure kind, const Napi::Error*, const std::string& message) {
  std::string text;
  switch (kind) {
    case CompletionFailure::Napi: text = "Napi error: " + message; break;
    case CompletionFailure::Native: text = "Native error: " + message; break;
    case CompletionFailure::Unknown: text = message; break;
  }
  rejectWith(Napi::String::New(Env(), text));
}
