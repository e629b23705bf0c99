#pragma once
#include <cstdint>
#include <memory>

#include <napi.h>

#include "decode-addon/decoding/audio_packet_decoder.h"
#include "decode-addon/js/js_input.h"
#include "decode-addon/js/track_worker.h"

// decodePacketAudioData(input, startPts, endPts, sampleRate = 44100): the packets of a range of time
// stamps as float PCM.
class AudioPacketDecoderWorker : public TrackWorker {
 public:
  AudioPacketDecoderWorker(Napi::Env env, AudioInput input, int sampleRate, std::int64_t startPts, std::int64_t endPts);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  AudioInput input_;
  int sampleRate_;
  std::int64_t startPts_;
  std::int64_t endPts_;
  std::unique_ptr<AudioPacketDecoder> decoder_;
};
