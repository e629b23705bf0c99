/*
 * Declares a worker that carries a file path, two time stamps and a sample rate from a JavaScript
 * call into its work() and settle() overrides.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <napi.h>

#include "decode-addon/decoding/audio_packet_decoder.h"
#include "decode-addon/js/track_worker.h"

// decodeChunkByPts(filePath, startPts, lastPts, sampleRate): the frames stamped in a range.
class AudioChunkByPtsDecoderWorker : public TrackWorker {
 public:
  AudioChunkByPtsDecoderWorker(Napi::Env env, std::string path, std::int64_t startPts, std::int64_t lastPts, int sampleRate);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  std::string path_;
  std::int64_t startPts_;
  std::int64_t lastPts_;
  int sampleRate_;
  // Null until assigned, and freed with the worker at the latest.
  std::unique_ptr<AudioPacketDecoder> decoder_;
};
