#pragma once
// The encoder's part of the video export description: size, rate, codec and bit rates.
#include <cstdint>
#include <string>

namespace tessaro::audio_engine::video {

enum class VideoCodec : std::int32_t { h264 = 0, hevc = 1 };

// The order in which the MP4 writer tries its video encoders.
enum class Acceleration : std::int32_t { automatic = 0, hardware = 1, software = 2 };

struct EncoderSettings {
  std::int32_t width = 1920;
  std::int32_t height = 1080;
  std::int32_t fps = 30;  // 30 or 60
  VideoCodec codec = VideoCodec::h264;
  std::int64_t bitrate = 0;  // 0: the MP4 writer chooses
  std::string quality = "high";  // "low", "medium" or "high"
  Acceleration acceleration = Acceleration::automatic;
  std::int64_t audioBitrate = 192000;
};

}  // namespace tessaro::audio_engine::video
