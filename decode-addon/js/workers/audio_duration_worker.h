/*
 * Declares a worker that owns its input and the AudioDuration probed from it; unlike the decoding
 * workers it takes no sample rate.
 */
#pragma once
#include <memory>

#include <napi.h>

#include "decode-addon/js/js_input.h"
#include "decode-addon/js/track_worker.h"
#include "decode-addon/probing/audio_duration.h"

// getAudioDuration(input): duration, positions and codec facts without decoding.
class AudioDurationWorker : public TrackWorker {
 public:
  AudioDurationWorker(Napi::Env env, AudioInput input);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  std::unique_ptr<AudioDuration> duration_;
};
