/*
 * Pins down which encoders an export tries and how an opened one is set up. Tables of inputs and
 * expected results cover the candidate order, the default bit rate and the stream level. The
 * remaining tests open encoders through FFmpeg and read the settings back from the codec context,
 * so they need an FFmpeg build with libx264 and libx265.
 */
#include "engine/video/export/mp4/video_encoder_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace video = tessaro::audio_engine::video;

namespace {

// Flattens a candidate list to text such as "libx264,libx265", so one string comparison checks the
// names, their order and that none is marked as hardware.
std::string names(const std::vector<video::EncoderCandidate>& candidates) {
  std::string text;
  for (const video::EncoderCandidate& candidate : candidates) {
    if (!text.empty()) text += ",";
    text += candidate.name;
    if (candidate.hardware) text += "(hardware)";
  }
  return text;
}

video::EncoderSettings settingsOf(video::VideoCodec codec, video::Acceleration acceleration) {
  video::EncoderSettings settings;
  settings.codec = codec;
  settings.acceleration = acceleration;
  return settings;
}

TEST(VideoEncoderChoice, CandidatesFollowTheAskedCodecTheAccelerationAndTheFilter) {
  using video::Acceleration;
  using video::VideoCodec;
  // The rows fix these rules: the asked codec comes first, except that software acceleration puts
  // libx264 first for HEVC too; a null or an empty filter lets both names through; a filter drops
  // names but does not reorder them, so "libx265,libx264" with software still gives libx264 first;
  // its entries must match exactly, so "libx264, libx265" loses the second name to the space.
  const struct {
    VideoCodec codec;
    Acceleration acceleration;
    const char* filter;
    const char* candidates;
  } cases[] = {
      {VideoCodec::h264, Acceleration::automatic, nullptr, "libx264,libx265"},
      {VideoCodec::h264, Acceleration::hardware, nullptr, "libx264,libx265"},
      {VideoCodec::hevc, Acceleration::automatic, nullptr, "libx265,libx264"},
      {VideoCodec::hevc, Acceleration::hardware, "", "libx265,libx264"},
      {VideoCodec::h264, Acceleration::software, nullptr, "libx264,libx265"},
      {VideoCodec::hevc, Acceleration::software, nullptr, "libx264,libx265"},
      {VideoCodec::h264, Acceleration::automatic, "libx265", "libx265"},
      {VideoCodec::hevc, Acceleration::automatic, "libx264", "libx264"},
      {VideoCodec::hevc, Acceleration::software, "libx265,libx264", "libx264,libx265"},
      {VideoCodec::h264, Acceleration::automatic, "libx264, libx265", "libx264"},
      {VideoCodec::h264, Acceleration::automatic, "LIBX264", ""},
      {VideoCodec::h264, Acceleration::automatic, ",", ""},
      {VideoCodec::h264, Acceleration::automatic, "libx26", ""},
      {VideoCodec::h264, Acceleration::automatic, "h264_mf,hevc_mf", ""},
      {VideoCodec::hevc, Acceleration::automatic, ",libx265,", "libx265"},
  };
  for (const auto& c : cases) {
    const auto candidates = video::encoderCandidates(settingsOf(c.codec, c.acceleration), c.filter);
    EXPECT_EQ(names(candidates), c.candidates) << (c.filter ? c.filter : "(no filter)");
    for (const video::EncoderCandidate& candidate : candidates) {
      // A candidate carries the codec of its own encoder, not the asked one: libx264 as the
      // fallback for HEVC must report H.264.
      EXPECT_EQ(candidate.codec, std::string(candidate.name) == "libx265" ? VideoCodec::hevc : VideoCodec::h264);
    }
  }
}

TEST(VideoEncoderChoice, TheMissingEncoderTextNamesEveryCandidateInTheAskedOrder) {
  EXPECT_EQ(video::noVideoEncoderText(video::VideoCodec::h264),
            "no video encoder opens (libx264, libx265, software libx264)");
  EXPECT_EQ(video::noVideoEncoderText(video::VideoCodec::hevc),
            "no video encoder opens (libx265, libx264, software libx264)");
}

TEST(VideoEncoderChoice, TheDefaultBitrateFollowsThePictureSize) {
  using video::VideoCodec;
  // The rate grows more slowly than the picture: 3840x2160 has four times the pixels of 1920x1080
  // but gets about 3.7 times the bits. HEVC gets about 0.6 of the H.264 rate, and a portrait
  // picture the same as its landscape twin.
  const struct {
    int width;
    int height;
    VideoCodec codec;
    std::int64_t bitrate;
  } cases[] = {
      {1920, 1080, VideoCodec::h264, 11571000}, {1920, 1080, VideoCodec::hevc, 6943000},
      {1280, 720, VideoCodec::h264, 5356000},   {1280, 720, VideoCodec::hevc, 3214000},
      {3840, 2160, VideoCodec::h264, 43182000}, {3840, 2160, VideoCodec::hevc, 25910000},
      {1080, 1920, VideoCodec::h264, 11571000}, {1080, 1920, VideoCodec::hevc, 6943000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video::defaultVideoBitrate(c.width, c.height, c.codec), c.bitrate) << c.width << "x" << c.height;
  }
}

// The height gives the least level; the picture's size and its rate raise it to a level whose limits
// hold them (H.264 in macroblocks, HEVC in luma samples).
TEST(VideoEncoderChoice, TheLevelHoldsThePictureSizeAndRate) {
  using video::VideoCodec;
  // Levels are written as FFmpeg stores them, ten times the level for H.264 and thirty times for
  // HEVC, so 31 and 93 both mean 3.1. H.264 at 1280x720 has 80 x 45 = 3600 macroblocks; 30 fps
  // makes 108000 a second, the limit of 3.1, and 60 fps makes 216000, which needs 3.2. HEVC at
  // 1920x1080 and 30 fps makes 62208000 samples a second, which level 4 would hold, but the height
  // already asks for 123.
  const struct {
    VideoCodec codec;
    int width;
    int height;
    int fps;
    int level;
  } cases[] = {
      {VideoCodec::h264, 320, 180, 30, 31},   {VideoCodec::h264, 1280, 720, 30, 31},
      {VideoCodec::h264, 1280, 720, 60, 32},  {VideoCodec::h264, 1600, 900, 30, 40},
      {VideoCodec::h264, 1920, 1080, 30, 40}, {VideoCodec::h264, 1920, 1080, 60, 42},
      {VideoCodec::h264, 1080, 1920, 60, 42}, {VideoCodec::h264, 2560, 1440, 30, 50},
      {VideoCodec::h264, 3840, 2160, 30, 51}, {VideoCodec::h264, 3840, 2160, 60, 52},
      {VideoCodec::hevc, 1280, 720, 30, 93},  {VideoCodec::hevc, 1280, 720, 60, 120},
      {VideoCodec::hevc, 1600, 900, 30, 120}, {VideoCodec::hevc, 1920, 1080, 30, 123},
      {VideoCodec::hevc, 1920, 1080, 60, 123}, {VideoCodec::hevc, 2560, 1440, 30, 150},
      {VideoCodec::hevc, 3840, 1600, 30, 150}, {VideoCodec::hevc, 3840, 2160, 30, 153},
      {VideoCodec::hevc, 3840, 2160, 60, 153},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(video::encoderLevel(c.codec, c.width, c.height, c.fps), c.level)
        << c.width << "x" << c.height << "@" << c.fps << (c.codec == VideoCodec::hevc ? " hevc" : " h264");
  }
}

// Owns the codec context for one test, so it is freed even when an ASSERT returns early.
struct OpenedEncoder {
  explicit OpenedEncoder(AVCodecContext* opened) : context(opened) {}
  ~OpenedEncoder() { avcodec_free_context(&context); }
  AVCodecContext* context;
};

TEST(VideoEncoderChoice, OpensLibx264WithTheExportsSettings) {
  video::EncoderSettings settings;
  settings.width = 320;
  settings.height = 180;
  settings.fps = 60;
  // The last argument picks the input layout: true gives NV12 here, and false gives planar YUV
  // 4:2:0 in the libx265 test.
  const OpenedEncoder encoder(video::openVideoEncoder(avcodec_find_encoder_by_name("libx264"), video::VideoCodec::h264,
                                                      false, nullptr, settings, true));
  ASSERT_NE(encoder.context, nullptr);
  AVCodecContext* context = encoder.context;
  EXPECT_EQ(context->pix_fmt, AV_PIX_FMT_NV12);
  EXPECT_EQ(context->time_base.num, 1);
  EXPECT_EQ(context->time_base.den, 60);
  // 120 frames at 60 fps put key frames at most two seconds apart.
  EXPECT_EQ(context->gop_size, 120);
  EXPECT_EQ(context->max_b_frames, 0);
  EXPECT_EQ(context->bit_rate, video::defaultVideoBitrate(320, 180, video::VideoCodec::h264));
  EXPECT_EQ(context->profile, FF_PROFILE_H264_HIGH);
  EXPECT_EQ(context->level, 31);
  EXPECT_EQ(context->colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(context->color_range, AVCOL_RANGE_MPEG);
  EXPECT_NE(context->flags & AV_CODEC_FLAG_GLOBAL_HEADER, 0);
  EXPECT_GT(context->extradata_size, 0);  // the stream headers are known at open
  // Starts at -1, so a read that stored nothing could not pass for the expected 0.
  std::int64_t sceneCut = -1;
  // The option is private to libx264, so the search has to go into the context's children.
  ASSERT_GE(av_opt_get_int(context, "sc_threshold", AV_OPT_SEARCH_CHILDREN, &sceneCut), 0);
  // Zero turns off the extra key frames at scene changes, which keeps the key frame distance
  // regular.
  EXPECT_EQ(sceneCut, 0);
}

TEST(VideoEncoderChoice, OpensLibx265ForPlanarFramesWithAGivenBitrate) {
  video::EncoderSettings settings;
  settings.width = 320;
  settings.height = 180;
  settings.codec = video::VideoCodec::hevc;
  settings.bitrate = 8000000;
  const OpenedEncoder encoder(video::openVideoEncoder(avcodec_find_encoder_by_name("libx265"), video::VideoCodec::hevc,
                                                      false, nullptr, settings, false));
  ASSERT_NE(encoder.context, nullptr);
  EXPECT_EQ(encoder.context->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(encoder.context->bit_rate, 8000000);
  EXPECT_EQ(encoder.context->level, 93);
  EXPECT_EQ(encoder.context->profile, FF_PROFILE_HEVC_MAIN);
}

TEST(VideoEncoderChoice, AnEncoderThatIsMissingOrDoesNotOpenGivesNothing) {
  video::EncoderSettings settings;
  EXPECT_EQ(video::openVideoEncoder(nullptr, video::VideoCodec::h264, false, nullptr, settings, false), nullptr);
  // FFmpeg's hardware encoders have no device here.
  for (const char* name : {"h264_nvenc", "h264_vaapi", "hevc_nvenc"}) {
    const AVCodec* hardware = avcodec_find_encoder_by_name(name);
    // FFmpeg builds differ in the encoders they include, so an absent one is skipped; the null
    // case is checked above.
    if (hardware == nullptr) continue;
    EXPECT_EQ(video::openVideoEncoder(hardware, video::VideoCodec::h264, true, nullptr, settings, false), nullptr)
        << name;
  }
}

}  // namespace
