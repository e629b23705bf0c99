#pragma once
#include <memory>

#include <napi.h>

#include "decode-addon/decoding/audio_decoder.h"
#include "decode-addon/js/audio_input.h"
#include "decode-addon/js/track_worker.h"

// decodeAudioData(input, sampleRate = 44100): the whole input as float PCM, one ArrayBuffer per channel.
class AudioDecoderWorker : public TrackWorker {
 public:
  AudioDecoderWorker(Napi::Env env, AudioInput input, int sampleRate);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  int sampleRate_;
  std::unique_ptr<AudioDecoder> decoder_;
};
