/*
 * Keeps one request's input and options until work() has turned them into peaks for settle().
 */
#pragma once
#include <napi.h>

#include "decode-addon/decoding/peaks_context.h"
#include "decode-addon/js/js_input.h"
#include "decode-addon/js/track_worker.h"

// getWaveformPreview(input, peakCount = 398, sampleRate = 44100, {sparse}): the overview peaks.
class AudioWaveformPreviewWorker : public TrackWorker {
 public:
  AudioWaveformPreviewWorker(Napi::Env env, AudioInput input, int peakCount, bool sparse);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  int peakCount_;
  bool sparse_;
  // Written by work() and read by settle(), which copies the peaks into JS memory.
  WaveformPeaks result_;
};
