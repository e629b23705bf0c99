/*
 * Ties FFmpeg objects to unique_ptr, so that an early return or an exception frees them through
 * the matching FFmpeg function, which also releases what the object itself holds.
 */
#pragma once
// Owning handles of the FFmpeg objects that the readers and the writer keep.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace tessaro::audio_engine::codec {

struct SwrFree {
  // FFmpeg's free functions take a pointer's address and null it; here that is the parameter's own
  // copy.
  void operator()(SwrContext* context) const noexcept { swr_free(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct CodecContextFree {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};

using SwrHandle = std::unique_ptr<SwrContext, SwrFree>;
using FrameHandle = std::unique_ptr<AVFrame, FrameFree>;
using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;
using CodecContextHandle = std::unique_ptr<AVCodecContext, CodecContextFree>;

}  // namespace tessaro::audio_engine::codec
