/*
 * Decodes a whole input and returns its samples to JavaScript. entry() parses the arguments and
 * queues a worker, work() fills decoder_, and settle() reads the rate, channel count and samples
 * from it. A call without arguments throws out of entry() before a worker exists, while a missing
 * decoder rejects the promise.
 */
#include "decode-addon/js/workers/audio_decoder_worker.h"

#include "decode-addon/js/js_input.h"
#include "decode-addon/js/js_result.h"

namespace {
constexpr const char* kInputError = "Expected an ArrayBuffer or a string as the first argument";
}

AudioDecoderWorker::AudioDecoderWorker(Napi::Env env, AudioInput input, int sampleRate)
    : TrackWorker(env, "Unknown error occurred while decoding audio data"), input_(std::move(input)), sampleRate_(sampleRate) {}

Napi::Value AudioDecoderWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, kInputError);
  const int sampleRate = sampleRateArgument(info, 1);
  AudioInput input = audioInputOf(info[0], kInputError);
  auto* worker = new AudioDecoderWorker(env, std::move(input), sampleRate);
  worker->Queue();
  return worker->promise();
}

// reset() takes ownership of the pointer that openAudioInput() returns.
void AudioDecoderWorker::work() { decoder_.reset(openAudioInput<AudioDecoder>(input_, sampleRate_)); }

void AudioDecoderWorker::settle() {
  if (!decoder_) return reject("Failed to decode audio data");
  Napi::Env env = Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("sampleRate", Napi::Number::New(env, decoder_->outputSampleRate()));
  result.Set("channels", Napi::Number::New(env, decoder_->channelCount()));
  result.Set("data", channelBuffers(env, decoder_->channelData(), static_cast<std::size_t>(decoder_->samplesPerChannel())));
  // Must follow channelBuffers(), which reads the samples out of the decoder.
  decoder_.reset();
  resolve(result);
}
