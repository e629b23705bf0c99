/*
 * Each deleter hands its object to the FFmpeg function that frees that type, so early returns and
 * exceptions in a decode release it.
 */
#pragma once
// Owning pointers for the FFmpeg objects of one analysis decode or conversion.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace tessaro::exporter::rekordbox {

struct CodecContextDeleter {
  // FFmpeg's free functions take the pointer's address and set it to null; here that changes only
  // the by-value parameter, as in the deleters below.
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct ResamplerDeleter {
  void operator()(SwrContext* resampler) const noexcept { swr_free(&resampler); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;

}  // namespace tessaro::exporter::rekordbox
