/*
 * Declares the worker behind a WAV conversion, which owns its input from the call onward and keeps
 * the decoder between work() and settle().
 */
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <napi.h>

#include "decode-addon/decoding/audio_decoder_wav.h"
#include "decode-addon/js/js_input.h"
#include "decode-addon/js/track_worker.h"

// convertToWav(input, sampleRate = 44100): an ArrayBuffer holding a 16-bit stereo WAV file.
class AudioConvertToWavWorker : public TrackWorker {
 public:
  AudioConvertToWavWorker(Napi::Env env, AudioInput input, int sampleRate);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  int sampleRate_;
  // Null means that there is nothing to convert, and settle() then rejects.
  std::unique_ptr<AudioDecoderWav> decoder_;
};
