/*
 * Holds the copied input, the target format and the resampler of one request.
 */
#pragma once
#include <memory>
#include <vector>

#include <napi.h>

#include "decode-addon/decoding/audio_resampler.h"
#include "decode-addon/js/track_worker.h"

// resampleAudio([left, right?], {fromSampleRate, toSampleRate, toChannels}): new Float32Arrays.
class AudioResamplerWorker : public TrackWorker {
 public:
  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  // Private because a worker is incomplete until entry() has filled channels_.
  AudioResamplerWorker(Napi::Env env, int fromSampleRate, int toSampleRate, int toChannels);

  void work() override;
  void settle() override;

  // Filled by entry() before queueing, then moved out by work().
  std::vector<std::vector<float>> channels_;
  int fromSampleRate_;
  int toSampleRate_;
  int toChannels_;
  std::unique_ptr<AudioResampler> result_;
};
