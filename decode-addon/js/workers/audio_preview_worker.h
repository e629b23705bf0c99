/*
 * Carries one preview request from entry() through work(), which fills the pointers and time
 * stamps, to settle(), which reads them.
 */
#pragma once
#include <cstdint>
#include <memory>

#include <napi.h>

#include "decode-addon/decoding/audio_packet_decoder.h"
#include "decode-addon/js/js_input.h"
#include "decode-addon/js/track_worker.h"
#include "decode-addon/probing/audio_duration.h"

// getAudioPreview(input, sampleRate = 44100): ten seconds from 20 % into the track.
class AudioPreviewWorker : public TrackWorker {
 public:
  AudioPreviewWorker(Napi::Env env, AudioInput input, int sampleRate);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  int sampleRate_;
  // Kept after work() because settle() still reads the length from it.
  std::unique_ptr<AudioDuration> duration_;
  std::unique_ptr<AudioPacketDecoder> decoder_;
  // The requested range; the range really decoded is asked of decoder_.
  std::int64_t startPts_ = 0;
  std::int64_t endPts_ = 0;
};
