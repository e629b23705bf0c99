#pragma once
#include <cstdint>

namespace tessaro::audio_engine::video {

// One drawn frame as a sink receives it. Exactly one pixel form is set, tested in this order: the
// texture, then NV12, then RGBA. Rows come top row first: each pointer is at the top row and the
// stride leads to the next row down, whatever its sign. The pixels are valid only during the call
// that hands the view over; a texture stays valid until the sink releases it.
struct VideoFrameView {
  std::int64_t index = 0;  // from 0
  std::int64_t timestampUs = 0;
  std::int64_t durationUs = 0;
  double seconds = 0;
  double beat = 0;
  const std::uint8_t* rgba = nullptr;  // 4 bytes a pixel
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t rgbaStride = 0;
  const std::uint8_t* nv12Y = nullptr;   // height rows of width bytes
  const std::uint8_t* nv12Uv = nullptr;  // height / 2 rows of width bytes, U and V alternating
  std::int32_t yStride = 0;
  std::int32_t uvStride = 0;
  void* texture = nullptr;  // an NV12 Direct3D 11 texture on the attached device
};

}  // namespace tessaro::audio_engine::video
