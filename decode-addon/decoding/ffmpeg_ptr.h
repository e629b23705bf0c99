#pragma once
// Owning pointers for the FFmpeg objects that the decoders keep.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

struct PacketDeleter {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct ConverterDeleter {
  void operator()(SwrContext* converter) const noexcept { swr_free(&converter); }
};

using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using ConverterPtr = std::unique_ptr<SwrContext, ConverterDeleter>;

// Fresh packets and frames; allocation failures throw std::bad_alloc.
PacketPtr allocatePacket();
FramePtr allocateFrame();
