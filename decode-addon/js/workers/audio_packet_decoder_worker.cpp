/*
 * Decodes the packets between two time stamps of an input and returns their samples. entry()
 * requires input, start and end, with a sample rate as an optional fourth argument; work() opens
 * the decoder and then runs the range; settle() copies its planes into JavaScript buffers.
 */
#include "decode-addon/js/workers/audio_packet_decoder_worker.h"

#include "decode-addon/js/js_result.h"

AudioPacketDecoderWorker::AudioPacketDecoderWorker(Napi::Env env, AudioInput input, int sampleRate,
                                                   std::int64_t startPts, std::int64_t endPts)
    : TrackWorker(env, "Unknown error occurred while decoding audio data"),
      input_(std::move(input)),
      sampleRate_(sampleRate),
      startPts_(startPts),
      endPts_(endPts) {}

Napi::Value AudioPacketDecoderWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 3) throw Napi::TypeError::New(env, "Expected at least 4 arguments");
  AudioInput input = audioInputOf(info[0], "Expected an ArrayBuffer or a string as the first argument");
  if (!info[1].IsNumber() || !info[2].IsNumber()) {
    throw Napi::TypeError::New(env, "Expected numbers for pts, byteOffset, and byteLength arguments");
  }
  // Read only after the IsNumber() checks, as As<>() casts without converting. Fractions are
  // dropped, so 1000.7 becomes 1000.
  const std::int64_t startPts = info[1].As<Napi::Number>().Int64Value();
  const std::int64_t endPts = info[2].As<Napi::Number>().Int64Value();
  int sampleRate = 44100;
  // Length() counts an explicit undefined, so passing one for the rate throws, while leaving it
  // out gives 44100.
  if (info.Length() > 3) {
    if (!info[3].IsNumber()) throw Napi::TypeError::New(env, "Expected a number for sampleRate argument");
    sampleRate = info[3].As<Napi::Number>().Int32Value();
  }
  auto* worker = new AudioPacketDecoderWorker(env, std::move(input), sampleRate, startPts, endPts);
  worker->Queue();
  return worker->promise();
}

void AudioPacketDecoderWorker::work() {
  decoder_.reset(openAudioInput<AudioPacketDecoder>(input_, sampleRate_, 0));
  // Decoding is a step of its own after opening, and the planes that settle() reads depend on this
  // call.
  decoder_->decodePacketRange(startPts_, endPts_);
}

void AudioPacketDecoderWorker::settle() {
  if (!decoder_) return reject("Failed to decode audio data");
  Napi::Env env = Env();
  Napi::Object result = Napi::Object::New(env);
  result.Set("sampleRate", Napi::Number::New(env, decoder_->outputSampleRate()));
  result.Set("channels", Napi::Number::New(env, decoder_->channels()));
  result.Set("data", channelBuffers(env, decoder_->planes(), static_cast<std::size_t>(decoder_->samples())));
  resolve(result);
}
