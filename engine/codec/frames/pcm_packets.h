#pragma once
// The packets in which FFmpeg's WAV and AIFF demuxers read the samples of a plain PCM file: from the
// first sample on, each as long as the first but the last, which holds what is left, and each
// decoding to its frames at the stream's rate, stamped with the frames before it. A frame table of
// such a file follows from its chunks and its first and last packets, without reading the rest.
#include <cstdint>
#include <memory>
#include <optional>

#include "common/media-input/held_file.h"
#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_handles.h"

namespace tessaro::audio_engine::codec {

class PcmPackets {
 public:
  // The packets of the file's one stream, when it is a WAV or AIFF file of plain PCM in
  // whole frames whose demuxer agrees with that layout: its first packet starts where the engine's
  // own chunk scan finds the samples and decodes as the layout says, its last one is where and as
  // long as the layout says, and nothing follows it. None otherwise: its packets are to be read.
  // Looks through an input of its own, reading those two packets; decodes the first into `first`,
  // which then stands for every frame of the file: only their lengths and time stamps differ.
  static std::optional<PcmPackets> of(std::shared_ptr<const media::HeldFile> file, FrameHandle& first);

  std::int64_t count() const noexcept { return (dataLength_ + packetBytes_ - 1) / packetBytes_; }
  std::int64_t position(std::int64_t k) const noexcept { return dataOffset_ + k * packetBytes_; }
  std::int32_t size(std::int64_t k) const noexcept;
  std::int32_t samples(std::int64_t k) const noexcept { return size(k) / blockAlign_; }
  std::int64_t pts(std::int64_t k) const noexcept { return firstPts_ + k * (packetBytes_ / blockAlign_); }

 private:
  std::int64_t dataOffset_ = 0;
  std::int64_t dataLength_ = 0;
  std::int64_t packetBytes_ = 1;
  std::int32_t blockAlign_ = 1;
  std::int64_t firstPts_ = 0;

  // Whether the input's packets are these: `first` gets the first one decoded.
  bool demuxedAs(AudioBase& input, FrameHandle& first);
};

}  // namespace tessaro::audio_engine::codec
