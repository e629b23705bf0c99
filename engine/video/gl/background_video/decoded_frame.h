#pragma once
// One decoded picture of a background video, shared between the decoder's queue, the player and
// the drawing code, and immutable once made.
#include <atomic>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace tessaro::audio_engine::video {

struct AvFrameDeleter {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
using AvFramePointer = std::unique_ptr<AVFrame, AvFrameDeleter>;

struct DecodedFrame {
  std::uint64_t id = 0;  // from one process-wide counter, one higher for every frame made
  double time = 0;       // seconds on the video's own time line
  double duration = 0;   // seconds, 0 when unknown
  int width = 0;
  int height = 0;
  int displayWidth = 0;  // width scaled by the sample aspect ratio
  int displayHeight = 0;
  int rotation = 0;  // degrees: 0, 90, 180 or 270
  int colorSpace = 0;
  int colorRange = 0;  // 2 is full range
  int colorPrimaries = 0;
  int colorTransfer = 0;
  // YUV 4:2:0 (AV_PIX_FMT_YUV420P), its full-range JPEG variant, or NV12.
  AvFramePointer picture;

  // The next id of the process-wide counter.
  static std::uint64_t nextId() noexcept;
};

}  // namespace tessaro::audio_engine::video
