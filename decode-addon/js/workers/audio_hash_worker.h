/*
 * Declares a worker that keeps a file path, a sample rate and, between work() and settle(), the
 * finished hash object, which it owns.
 */
#pragma once
#include <memory>
#include <string>

#include <napi.h>

#include "decode-addon/fingerprint/audio_hash.h"
#include "decode-addon/js/track_worker.h"

// getAudioHash(filePath, sampleRate = 44100): {hash}, the SHA-256 of the decoded sound.
class AudioHashWorker : public TrackWorker {
 public:
  AudioHashWorker(Napi::Env env, std::string path, int sampleRate);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  std::string path_;
  int sampleRate_;
  std::unique_ptr<AudioHash> hash_;
};
