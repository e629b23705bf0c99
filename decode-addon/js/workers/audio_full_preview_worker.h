#pragma once
#include <cstdint>
#include <memory>

#include <napi.h>

#include "decode-addon/decoding/audio_decoder.h"
#include "decode-addon/js/js_input.h"
#include "decode-addon/js/track_worker.h"

// getFullAudioPreview(input, sampleRate = 44100, targetPts = 0): the whole track with the number of
// output samples before the target time stamp.
class AudioFullPreviewWorker : public TrackWorker {
 public:
  AudioFullPreviewWorker(Napi::Env env, AudioInput input, int sampleRate, std::int64_t targetPts);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  int sampleRate_;
  std::int64_t targetPts_;
  std::unique_ptr<AudioDecoder> decoder_;
};
