/*
 * Decodes a whole input and tells JavaScript how many samples come before a given time stamp.
 * entry() gathers the input, rate and target, work() passes all three on to the decoder, and
 * settle() returns samples and position together.
 */
#include "decode-addon/js/workers/audio_full_preview_worker.h"

#include "decode-addon/js/js_result.h"

namespace {
constexpr const char* kInputError = "Expected an ArrayBuffer or a string as the first argument";
}

AudioFullPreviewWorker::AudioFullPreviewWorker(Napi::Env env, AudioInput input, int sampleRate, std::int64_t targetPts)
    : TrackWorker(env, "Unknown error occurred while decoding audio data"),
      input_(std::move(input)),
      sampleRate_(sampleRate),
      targetPts_(targetPts) {}

Napi::Value AudioFullPreviewWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, kInputError);
  const int sampleRate = sampleRateArgument(info, 1);
  // Without a third argument the target is time stamp 0.
  const std::int64_t targetPts = optionalInt64(info, 2, 0);
  AudioInput input = audioInputOf(info[0], kInputError);
  auto* worker = new AudioFullPreviewWorker(env, std::move(input), sampleRate, targetPts);
  worker->Queue();
  return worker->promise();
}

void AudioFullPreviewWorker::work() {
  decoder_.reset(openAudioInput<AudioDecoder>(input_, sampleRate_, targetPts_));
}

void AudioFullPreviewWorker::settle() {
  if (!decoder_) return reject("Failed to decode audio data");
  Napi::Env env = Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("sampleRate", Napi::Number::New(env, decoder_->outputSampleRate()));
  result.Set("channels", Napi::Number::New(env, decoder_->channelCount()));
  // -1 means that the decoder has no position for the target, which keeps that case distinct from
  // 0, a valid count.
  result.Set("sampleCountAtPTS", Napi::Number::New(env, double(decoder_->sampleCountAtTarget().value_or(-1))));
  result.Set("data", channelBuffers(env, decoder_->channelData(), static_cast<std::size_t>(decoder_->samplesPerChannel())));
  // Releases the decoded samples once channelBuffers() has used them.
  decoder_.reset();
  resolve(result);
}
