/*
 * Computes the overview peaks of a track on a worker thread. entry() reads the optional arguments,
 * rejects values out of range and queues the worker. work() opens the input and stores the
 * computed peaks in result_, from which settle() builds the JS object.
 */
#include "decode-addon/js/workers/audio_waveform_preview_worker.h"

#include <cstring>
#include <memory>

AudioWaveformPreviewWorker::AudioWaveformPreviewWorker(Napi::Env env, AudioInput input, int peakCount, bool sparse)
    : TrackWorker(env, "Unknown error in AudioWaveformPreviewWorker"),
      input_(std::move(input)),
      peakCount_(peakCount),
      sparse_(sparse) {}

Napi::Value AudioWaveformPreviewWorker::entry(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1) throw Napi::TypeError::New(env, "Expected ArrayBuffer or string as input");
  const int peakCount = optionalInt32(info, 1, 398);
  const int sampleRate = optionalInt32(info, 2, 44100);
  bool sparse = false;
  if (info.Length() > 3 && (info[3].IsObject() || info[3].IsFunction())) {
    Napi::Object options = info[3].As<Napi::Object>();
    if (options.Has("sparse")) {
      Napi::Value value = options.Get("sparse");
      // Other types are ignored rather than converted: {sparse: 1} leaves it false.
      if (value.IsBoolean()) sparse = value.As<Napi::Boolean>().Value();
    }
  }
  // Checked before the input is taken and the worker allocated, so a refused call has nothing to
  // undo. Both limits are themselves allowed.
  if (peakCount < 1 || peakCount > 100000) throw Napi::TypeError::New(env, "peakCount out of range (1..100000)");
  if (sampleRate < 8000 || sampleRate > 384000) throw Napi::TypeError::New(env, "sampleRate out of range (8000..384000)");
  AudioInput input = audioInputOf(info[0], "Expected ArrayBuffer or string");
  auto* worker = new AudioWaveformPreviewWorker(env, std::move(input), peakCount, sparse);
  worker->Queue();
  return worker->promise();
}

void AudioWaveformPreviewWorker::work() {
  // Local on purpose: the context is destroyed when work() ends, and settle() needs only result_.
  std::unique_ptr<PeaksContext> context(openAudioInput<PeaksContext>(input_));
  result_ = context->compute(peakCount_, sparse_);
}

void AudioWaveformPreviewWorker::settle() {
  Napi::Env env = Env();
  Napi::Float32Array peaks = Napi::Float32Array::New(env, result_.peaks.size());
  if (!result_.peaks.empty()) std::memcpy(peaks.Data(), result_.peaks.data(), result_.peaks.size() * sizeof(float));
  Napi::Object result = Napi::Object::New(env);
  result.Set("peaks", peaks);
  result.Set("duration", Napi::Number::New(env, result_.duration));
  result.Set("sampleRate", Napi::Number::New(env, result_.sampleRate));
  // The number asked for; the length of "peaks" is whatever compute() returned.
  result.Set("peakCount", Napi::Number::New(env, peakCount_));
  resolve(result);
}
