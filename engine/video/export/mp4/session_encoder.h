#pragma once
// One encoder of an MP4 export's encoder sessions, as the sessions drive it: textures in, numbered
// frames of duration 1 each, packets out. Results are FFmpeg codes.
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tessaro::audio_engine::video {

class SessionEncoder {
 public:
  SessionEncoder() = default;
  SessionEncoder(const SessionEncoder&) = delete;
  SessionEncoder& operator=(const SessionEncoder&) = delete;
  virtual ~SessionEncoder() = default;

  // The texture as frame `number` (its presentation time in the encoder's time base).
  virtual int sendFrame(void* texture, std::int64_t number, bool key) = 0;
  // No more frames: the encoder gives out what it holds.
  virtual int sendEnd() = 0;
  // As avcodec_receive_packet: 0 with a packet, AVERROR(EAGAIN) or AVERROR_EOF when none comes now.
  virtual int receivePacket(AVPacket* packet) = 0;
  virtual AVRational timeBase() const = 0;
};

}  // namespace tessaro::audio_engine::video
