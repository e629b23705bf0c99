#pragma once
// Feeds one stream's packets to its decoder and hands every decoded frame to a visitor, draining
// the decoder at the end of input so that the frames it still holds (frame threads keep several)
// are not lost.
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct StreamDecodingRules {
  // Successful packet reads of every stream together.
  std::int64_t maxReads = std::numeric_limits<std::int64_t>::max();
  // A packet the decoder refuses ends the decoding instead of being skipped.
  bool stopOnRefusedPacket = false;
  // A decoding error throws "Error during decoding" instead of ending that packet.
  bool throwOnDecodingError = false;
};

// visit(AVFrame&) returns false to stop at once (nothing more is read or drained).
template <typename Visit>
void decodeStream(AVFormatContext* format, AVCodecContext* decoder, int stream, AVPacket* packet, AVFrame* frame,
                  const StreamDecodingRules& rules, Visit&& visit) {
  const auto takeFrames = [&]() -> bool {
    while (true) {
      const int received = avcodec_receive_frame(decoder, frame);
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
      if (received < 0) {
        if (rules.throwOnDecodingError) throw std::runtime_error("Error during decoding");
        return true;
      }
      const bool goOn = visit(*frame);
      av_frame_unref(frame);
      if (!goOn) return false;
    }
  };
  std::int64_t reads = 0;
  while (reads < rules.maxReads) {
    const int read = av_read_frame(format, packet);
    if (read == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (read < 0) break;
    ++reads;
    if (packet->stream_index != stream) {
      av_packet_unref(packet);
      continue;
    }
    const int sent = avcodec_send_packet(decoder, packet);
    av_packet_unref(packet);
    if (sent < 0) {
      if (rules.stopOnRefusedPacket) break;
      continue;
    }
    if (!takeFrames()) return;
  }
  if (avcodec_send_packet(decoder, nullptr) >= 0) takeFrames();
}
