#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <napi.h>

#include "decode-addon/decoding/audio_packet_decoder.h"
#include "decode-addon/js/track_worker.h"

// decodeChunkAudioData(filePath, startFrameIdx, frameCount, sampleRate): a run of frame-table
// entries, sample-exact with a decode of the whole file.
class AudioChunkDecoderWorker : public TrackWorker {
 public:
  AudioChunkDecoderWorker(Napi::Env env, std::string path, std::int32_t startFrameIdx, std::int32_t frameCount, int sampleRate);

  static Napi::Value entry(const Napi::CallbackInfo& info);

 private:
  void work() override;
  void settle() override;

  std::string path_;
  std::int32_t startFrameIdx_;
  std::int32_t frameCount_;
  int sampleRate_;
  std::unique_ptr<AudioPacketDecoder> decoder_;
};
