#pragma once
// Owning handles of the FFmpeg objects that the track audio operations make.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

struct PacketRelease {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameRelease {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct CodecContextRelease {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct ResamplerRelease {
  void operator()(SwrContext* resampler) const noexcept { swr_free(&resampler); }
};

using PacketHandle = std::unique_ptr<AVPacket, PacketRelease>;
using FrameHandle = std::unique_ptr<AVFrame, FrameRelease>;
using CodecContextHandle = std::unique_ptr<AVCodecContext, CodecContextRelease>;
using ResamplerHandle = std::unique_ptr<SwrContext, ResamplerRelease>;
