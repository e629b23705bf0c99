#pragma once
// Which video encoders an MP4 export tries, in which order, and how each is opened. Here FFmpeg's
// libx264 and libx265 stand for the system's encoders: both are software, so every candidate is a
// software one and a name is tried once.
#include <optional>
#include <string>
#include <vector>

#include "engine/video/model/encoder_settings.h"

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVBufferRef;
}

namespace tessaro::audio_engine::video {

struct EncoderCandidate {
  VideoCodec codec = VideoCodec::h264;
  bool hardware = false;
  const char* name = "";  // FFmpeg's encoder name
};

const char* encoderName(VideoCodec codec);

// The asked codec, the other, then the software H.264 encoder; software acceleration puts the
// software encoder first. filter is TSO_AE_VIDEO_ENCODERS: when present and not empty, only
// candidates whose name equals one of its comma-separated items stay.
std::vector<EncoderCandidate> encoderCandidates(const EncoderSettings& settings, const char* filter);

// "no video encoder opens (" + asked, other, software H.264 encoder names + ")".
std::string noVideoEncoderText(VideoCodec asked);

// The bit rate when the settings give none: a curve of the picture's size, lower for HEVC.
std::int64_t defaultVideoBitrate(std::int32_t width, std::int32_t height, VideoCodec codec);

// FFmpeg's level number: at least the height's (H.264 31, 40, 51 or 52 at 60 fps; HEVC 93, 123,
// 153), raised to the lowest level whose picture size and rate hold the picture.
int encoderLevel(VideoCodec codec, std::int32_t width, std::int32_t height, std::int32_t fps);

// An open encoder context with the export's fixed settings, or null (never throws). globalHeader:
// the muxer wants the stream headers at open. framesContext: for texture input, else null. failure,
// when given: FFmpeg's code of a failed open, else 0.
AVCodecContext* openVideoEncoder(const AVCodec* encoder, VideoCodec codec, bool hardware, AVBufferRef* framesContext,
                                 const EncoderSettings& settings, bool globalHeader, int* failure = nullptr);

}  // namespace tessaro::audio_engine::video
