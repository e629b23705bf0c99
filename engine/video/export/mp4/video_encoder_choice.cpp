#include "engine/video/export/mp4/video_encoder_choice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "engine/core/math/checked_conversions.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr const char* kSoftwareH264 = "libx264";

VideoCodec otherCodec(VideoCodec codec) { return codec == VideoCodec::h264 ? VideoCodec::hevc : VideoCodec::h264; }

bool admitted(std::string_view filter, std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = filter.find(',', start);
    if (filter.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start) == name) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

// NV12 where the encoder takes it (libx264); otherwise its first format, which swscale then fills.
AVPixelFormat inputFormat(const AVCodec* encoder) {
  if (encoder->pix_fmts == nullptr) return AV_PIX_FMT_NV12;
  for (const AVPixelFormat* format = encoder->pix_fmts; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == AV_PIX_FMT_NV12) return AV_PIX_FMT_NV12;
  }
  return encoder->pix_fmts[0] == AV_PIX_FMT_NONE ? AV_PIX_FMT_NV12 : encoder->pix_fmts[0];
}

// libx265 takes the level only through its own parameters. It writes its notes and errors straight
// to the process's standard error, with no callback to route them, so it is told to say nothing (first,
// before any other parameter); FFmpeg's lines and the sink's own carry its failures to the engine's log.
std::string x265Parameters(int level) {
  return "log-level=none:level-idc=" + std::to_string(level / 30) + "." + std::to_string(level % 30 / 3) +
         ":scenecut=0";
}

}  // namespace

const char* encoderName(VideoCodec codec) { return codec == VideoCodec::hevc ? "libx265" : kSoftwareH264; }

std::vector<EncoderCandidate> encoderCandidates(const EncoderSettings& settings, const char* filter) {
  const VideoCodec asked = settings.codec;
  std::vector<EncoderCandidate> ordered = {
      {asked, false, encoderName(asked)},
      {otherCodec(asked), false, encoderName(otherCodec(asked))},
  };
  const EncoderCandidate software{VideoCodec::h264, false, kSoftwareH264};
  if (settings.acceleration == Acceleration::software) {
    ordered.insert(ordered.begin(), software);
  } else {
    ordered.push_back(software);
  }
  const bool filtered = filter != nullptr && *filter != '\0';
  std::vector<EncoderCandidate> candidates;
  for (const EncoderCandidate& candidate : ordered) {
    bool seen = false;
    for (const EncoderCandidate& kept : candidates) seen = seen || std::strcmp(kept.name, candidate.name) == 0;
    if (seen || (filtered && !admitted(filter, candidate.name))) continue;
    candidates.push_back(candidate);
  }
  return candidates;
}

std::string noVideoEncoderText(VideoCodec asked) {
  return std::string("no video encoder opens (") + encoderName(asked) + ", " + encoderName(otherCodec(asked)) +
         ", software " + kSoftwareH264 + ")";
}

std::int64_t defaultVideoBitrate(std::int32_t width, std::int32_t height, VideoCodec codec) {
  const double factor = codec == VideoCodec::hevc ? 0.6 : 1.0;
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  const double kilobits = std::exp(2.5538) * 0.3 * (std::pow(pixels / 2073600.0, 0.95) * 3000000.0 * factor) / 1000.0;
  return core::saturatingCast<std::int64_t>(std::ceil(kilobits)) * 1000;
}

namespace {

// One level's limits: the largest picture and the most picture units a second, units being
// macroblocks of 16x16 for H.264 and luma samples for HEVC.
struct LevelLimits {
  int level;  // FFmpeg's number: 10 x the level for H.264, 30 x the level for HEVC
  double pictureUnits;
  double unitsPerSecond;
};

constexpr LevelLimits kH264Levels[] = {
    {31, 3600, 108000},   {32, 5120, 216000},   {40, 8192, 245760},     {41, 8192, 245760},
    {42, 8704, 522240},   {50, 22080, 589824},  {51, 36864, 983040},    {52, 36864, 2073600},
    {60, 139264, 4177920}, {61, 139264, 8355840}, {62, 139264, 16711680},
};

constexpr LevelLimits kHevcLevels[] = {
    {93, 983040, 33177600},     {120, 2228224, 66846720},   {123, 2228224, 133693440},
    {150, 8912896, 267386880},  {153, 8912896, 534773760},  {156, 8912896, 1069547520},
    {180, 35651584, 1069547520}, {183, 35651584, 2139095040}, {186, 35651584, 4278190080},
};

}  // namespace

int encoderLevel(VideoCodec codec, std::int32_t width, std::int32_t height, std::int32_t fps) {
  // The height gives the least level; the picture's size and rate may need a higher one, which the
  // encoders hold to (libx265 refuses to open below it).
  int least = 0;
  if (height < 1080) {
    least = codec == VideoCodec::hevc ? 93 : 31;
  } else if (height < 2160) {
    least = codec == VideoCodec::hevc ? 123 : 40;
  } else {
    least = codec == VideoCodec::hevc ? 153 : (fps >= 60 ? 52 : 51);
  }
  const bool hevc = codec == VideoCodec::hevc;
  const double across = hevc ? width : std::ceil(width / 16.0);
  const double down = hevc ? height : std::ceil(height / 16.0);
  const double units = across * down;
  const double perSecond = units * std::max(fps, 1);
  const auto& levels = hevc ? std::span<const LevelLimits>(kHevcLevels) : std::span<const LevelLimits>(kH264Levels);
  for (const LevelLimits& limits : levels) {
    // Neither side may be longer than the square root of 8 pictures of the level.
    const double longestSide = std::sqrt(8 * limits.pictureUnits);
    if (limits.level >= least && units <= limits.pictureUnits && perSecond <= limits.unitsPerSecond &&
        std::max(across, down) <= longestSide) {
      return limits.level;
    }
  }
  return std::max(least, levels.back().level);
}

AVCodecContext* openVideoEncoder(const AVCodec* encoder, VideoCodec codec, bool hardware, AVBufferRef* framesContext,
                                 const EncoderSettings& settings, bool globalHeader, int* failure) {
  if (failure != nullptr) *failure = 0;
  if (encoder == nullptr) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(encoder);
  if (context == nullptr) return nullptr;
  context->width = settings.width;
  context->height = settings.height;
  context->time_base = AVRational{1, settings.fps};
  context->framerate = AVRational{settings.fps, 1};
  context->pix_fmt = inputFormat(encoder);
  if (framesContext != nullptr) {
    context->pix_fmt = AV_PIX_FMT_D3D11;
    context->sw_pix_fmt = AV_PIX_FMT_NV12;
    context->hw_frames_ctx = av_buffer_ref(framesContext);
  }
  context->bit_rate = settings.bitrate > 0 ? settings.bitrate
                                           : defaultVideoBitrate(settings.width, settings.height, codec);
  context->gop_size = 2 * settings.fps;
  context->max_b_frames = 0;
  context->color_range = AVCOL_RANGE_MPEG;
  context->colorspace = AVCOL_SPC_BT709;
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->profile = codec == VideoCodec::hevc ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_HIGH;
  context->level = encoderLevel(codec, settings.width, settings.height, settings.fps);
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  // Options of the system's encoders; an encoder without one goes on without it.
  av_opt_set_int(context, "allow_sw", hardware ? 0 : 1, AV_OPT_SEARCH_CHILDREN);
  av_opt_set_int(context, "require_sw", hardware ? 0 : 1, AV_OPT_SEARCH_CHILDREN);
  av_opt_set_int(context, "realtime", 0, AV_OPT_SEARCH_CHILDREN);
  av_opt_set_int(context, "hw_encoding", hardware ? 1 : 0, AV_OPT_SEARCH_CHILDREN);
  // Key frames come from the group size and the two-second slots only: no scene cuts, and a forced
  // key frame is an IDR frame.
  av_opt_set_int(context, "sc_threshold", 0, AV_OPT_SEARCH_CHILDREN);
  av_opt_set_int(context, "forced-idr", 1, AV_OPT_SEARCH_CHILDREN);
  if (codec == VideoCodec::hevc) {
    av_opt_set(context, "x265-params", x265Parameters(context->level).c_str(), AV_OPT_SEARCH_CHILDREN);
  }

  if (const int opened = avcodec_open2(context, encoder, nullptr); opened < 0) {
    if (failure != nullptr) *failure = opened;
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

}  // namespace tessaro::audio_engine::video
