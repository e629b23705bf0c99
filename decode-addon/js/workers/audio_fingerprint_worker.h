/*
 * Declares a worker that owns its input, a limit on the duration examined and the fingerprint
 * itself, which work() leaves for settle().
 */
#pragma once
#include <memory>

#include <napi.h>

#include "decode-addon/fingerprint/audio_fingerprint.h"
#include "decode-addon/js/audio_input.h"
#include "decode-addon/js/track_worker.h"

// getAudioFingerprint(input, {maxDuration = 120}): the Chromaprint fingerprint of the beginning.
class AudioFingerprintWorker : public TrackWorker {
 public:
  AudioFingerprintWorker(Napi::Env env, AudioInput input, int maxDuration);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  int maxDuration_;
  // Null makes settle() reject.
  std::unique_ptr<AudioFingerprint> fingerprint_;
};
