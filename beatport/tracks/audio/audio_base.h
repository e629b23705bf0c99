#pragma once
// A downloaded track held whole in memory, opened for decoding: the guarded media input over the
// caller's bytes (audio demuxers only, no nested opens) and the decoder of its best audio stream.
// The bytes belong to the caller and must outlive the object unchanged.
#include <cstdint>
#include <optional>
#include <vector>

#include "common/media-input/media_input.h"
#include "engine/codec/ffmpeg/av_handles.h"

class AudioBase {
 public:
  // Throws AudioContextException.
  explicit AudioBase(const std::vector<std::uint8_t>& bytes);
  virtual ~AudioBase() = default;
  AudioBase(const AudioBase&) = delete;
  AudioBase& operator=(const AudioBase&) = delete;

 protected:
  AVFormatContext* formatContext() const noexcept { return input_ ? input_->context() : nullptr; }
  AVCodecContext* decoderContext() const noexcept { return decoder_.get(); }
  // Throws std::runtime_error "Audio input not initialized" or "Audio stream not found".
  int requireAudioStream() const;

 private:
  std::optional<tessaro::media::MediaInput> input_;
  tessaro::audio_engine::codec::CodecContextHandle decoder_;
};
