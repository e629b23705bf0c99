/*
 * Drives an MP4 frame sink end to end and checks what it leaves on disk and what it says on
 * failure. Most tests build settings for a temporary folder, make a sink, feed it frames and
 * sometimes audio, then end it with finish, abandon or destruction. Finished files are judged from
 * outside, through ffprobe's JSON and ffmpeg's decoded pixels, rather than through the sink. While
 * a sink is open its data lies in a hidden ".name.partial" file beside the target, and many tests
 * assert who may create, replace or remove that file. Refusals are compared with the exact error
 * text, so a reworded message breaks tests here.
 */
#include "engine/video/export/mp4/mp4_sink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"

namespace video = tessaro::audio_engine::video;
namespace fixtures = tessaro::audio_engine::codec::testing;
namespace fs = std::filesystem;

namespace {

// Both sides are even, as 4:2:0 video halves them for chroma. The size also appears as the literal
// "320x180" in an expected error message further down, so a change here has to be made there too.
constexpr int kWidth = 320;
constexpr int kHeight = 180;
// Divides evenly by the 30 fps the tests use with audio: 48000 / 30 gives 1600 samples per channel
// for a frame, so sound and picture end together.
constexpr int kRate = 48000;
using Colour = std::array<std::uint8_t, 3>;

// Sets what a sink needs to open and leaves bit rates, acceleration and taps at their defaults; a
// test that cares about those overwrites the returned copy before making the sink.
video::Mp4SinkSettings settingsFor(const fs::path& output, video::VideoCodec codec = video::VideoCodec::h264,
                                   int fps = 30) {
  video::Mp4SinkSettings settings;
  settings.output = output;
  settings.encoder.width = kWidth;
  settings.encoder.height = kHeight;
  settings.encoder.fps = fps;
  settings.encoder.codec = codec;
  settings.sampleRate = kRate;
  return settings;
}

// The result has the fixed kWidth by kHeight size and no row padding, so it fits only sinks made
// with the unchanged size of settingsFor. Tests with another picture size build their own buffer.
std::vector<std::uint8_t> rgbaPicture(Colour colour) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = colour[0];
    pixels[i + 1] = colour[1];
    pixels[i + 2] = colour[2];
    pixels[i + 3] = 255;
  }
  return pixels;
}

// Each start is rounded from the index itself, so rounding errors do not add up. At 30 fps frames
// 0 to 3 start at 0, 33333, 66667 and 100000 microseconds.
std::int64_t frameStartUs(std::int64_t index, int fps) { return std::llround(index * 1e6 / fps); }

// Fills in timing and size but no pixel source. The caller has to set the RGBA pointer, the NV12
// planes or a texture before writing, and must override the size when the sink was made for
// another one.
video::VideoFrameView frameAt(std::int64_t index, int fps) {
  video::VideoFrameView frame;
  frame.index = index;
  frame.timestampUs = frameStartUs(index, fps);
  // Taking the difference of two rounded starts makes each frame end exactly where the next
  // begins. At 30 fps the durations run 33333, 33334, 33333, and three of them make 100000 without
  // a gap or an overlap.
  frame.durationUs = frameStartUs(index + 1, fps) - frame.timestampUs;
  frame.seconds = frame.timestampUs / 1e6;
  frame.width = kWidth;
  frame.height = kHeight;
  return frame;
}

// The view borrows the vector's memory, so the vector must outlive the write. With the bottom row
// first, the pointer starts at memory row 179, byte 179 * 1280 = 229120, and the stride of -1280
// walks back to row 0, so a reader that adds the stride per row still sees the picture from its
// top.
video::VideoFrameView rgbaFrame(std::int64_t index, int fps, const std::vector<std::uint8_t>& pixels,
                                bool bottomRowFirst = false) {
  video::VideoFrameView frame = frameAt(index, fps);
  frame.rgba = pixels.data();
  frame.rgbaStride = kWidth * 4;
  if (bottomRowFirst) {
    // As the readback hands its buffer over: the top row lies last in memory.
    frame.rgba = pixels.data() + static_cast<std::size_t>(kHeight - 1) * kWidth * 4;
    frame.rgbaStride = -kWidth * 4;
  }
  return frame;
}

// A stereo tone for one frame's share of the audio.
std::vector<float> toneBlock(std::int64_t firstFrame, std::size_t frames) {
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    // Time comes from the absolute sample position, not from the start of the block, so the sine
    // waves continue across block borders without a jump in phase. Left and right carry different
    // pitches, interleaved as left, right.
    const double t = static_cast<double>(firstFrame + static_cast<std::int64_t>(i)) / kRate;
    samples[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
    samples[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t));
  }
  return samples;
}

// Audio and frames interleaved as an export plans them: each frame's audio, then the frame.
void writeFrames(video::FrameSink& sink, int fps, std::int64_t count, const std::vector<std::uint8_t>& pixels,
                 bool bottomRowFirst = false) {
  std::string error;
  // Integer division: a frame rate that does not divide 48000 would lose the remainder, and the
  // audio would end slightly before the video. At 30 fps 90 frames bring 90 * 1600 = 144000
  // samples, exactly 3 s.
  const std::size_t perFrame = static_cast<std::size_t>(kRate / fps);
  for (std::int64_t index = 0; index < count; ++index) {
    const std::vector<float> audio = toneBlock(index * static_cast<std::int64_t>(perFrame), perFrame);
    // A failed ASSERT returns from this helper alone; the test that called it is marked as failed
    // but carries on with its next statement.
    ASSERT_TRUE(sink.writeAudio(audio.data(), perFrame, error)) << error;
    ASSERT_TRUE(sink.writeVideo(rgbaFrame(index, fps, pixels, bottomRowFirst), error)) << error;
  }
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A null sink is
// therefore handed back, and callers must check it with ASSERT_NE before they dereference it.
std::unique_ptr<video::FrameSink> makeSink(const video::Mp4SinkSettings& settings) {
  std::string error;
  std::unique_ptr<video::FrameSink> sink = video::makeMp4Sink(settings, error);
  EXPECT_NE(sink, nullptr) << error;
  return sink;
}

// Returns a copy of the first stream of that type. When there is none it records a failure and
// returns an empty object, so a later at() in the test throws instead of comparing against made-up
// values.
nlohmann::json stream(const fs::path& file, const char* type) {
  const nlohmann::json probe = fixtures::ffprobe({"-show_streams", "-show_format", file.string()});
  for (const nlohmann::json& entry : probe.at("streams")) {
    if (entry.at("codec_type") == type) return entry;
  }
  ADD_FAILURE() << "no " << type << " stream in " << file;
  return nlohmann::json::object();
}

// The indices count frames as they lie in the file, not the source indices given to the sink. When
// source frames 60 to 74 were left out, source frame 75 is reported as 60.
std::vector<int> keyFrameIndices(const fs::path& file) {
  const nlohmann::json probe =
      fixtures::ffprobe({"-select_streams", "v", "-show_entries", "frame=key_frame", file.string()});
  std::vector<int> keys;
  int index = 0;
  for (const nlohmann::json& frame : probe.at("frames")) {
    if (frame.at("key_frame") == 1) keys.push_back(index);
    ++index;
  }
  return keys;
}

// The CLI's decode of one frame as RGB bytes.
std::vector<std::uint8_t> decodedFrame(const fs::path& file, int index) {
  // The raw bytes go to a sibling file, "out.mp4.rgb" for "out.mp4", and are read back whole. The
  // backslash in the filter keeps ffmpeg from taking the comma inside eq() as the separator
  // between two filters. One rgb24 frame of the test size is 320 * 180 * 3 = 172800 bytes.
  const fs::path raw = file.string() + ".rgb";
  fixtures::ffmpeg({"-i", file.string(), "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-frames:v", "1",
                    "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void expectColourNear(const std::vector<std::uint8_t>& rgb, int x, int y, Colour colour, int tolerance) {
  // Has to come before the indexing: a decode that produced no frame gives an empty vector, and
  // the reads below would run past its end. For x 160 and y 20 the offset is (20 * 320 + 160) * 3
  // = 19680.
  ASSERT_EQ(rgb.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
  const std::size_t at = (static_cast<std::size_t>(y) * kWidth + x) * 3;
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_NEAR(rgb[at + channel], colour[channel], tolerance) << "channel " << channel << " at " << x << "," << y;
  }
}

// Covers the whole default path with 90 frames, which is 3 s at 30 fps and long enough for a
// second key frame at 2 s. Both points are sampled from frame 45, which is not a key frame, so the
// colour must also survive prediction from earlier frames.
TEST(Mp4Sink, WritesH264HighAndAacStereoThatFfprobeReads) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("out.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  EXPECT_TRUE(sink->takesNv12());
  const Colour colour{200, 40, 90};
  writeFrames(*sink, 30, 90, rgbaPicture(colour));
  // Only the temporary name exists while the export runs.
  EXPECT_FALSE(fs::exists(output));
  EXPECT_TRUE(fs::exists(folder.file(".out.mp4.partial")));
  std::string error;
  ASSERT_TRUE(sink->finish(error)) << error;
  EXPECT_TRUE(fs::exists(output));
  EXPECT_FALSE(fs::exists(folder.file(".out.mp4.partial")));

  const nlohmann::json videoStream = stream(output, "video");
  EXPECT_EQ(videoStream.at("codec_name"), "h264");
  EXPECT_EQ(videoStream.at("profile"), "High");
  // ffprobe gives an H.264 level as ten times its number, so 31 is level 3.1.
  EXPECT_EQ(videoStream.at("level"), 31);
  EXPECT_EQ(videoStream.at("width"), kWidth);
  EXPECT_EQ(videoStream.at("height"), kHeight);
  EXPECT_EQ(videoStream.at("r_frame_rate"), "30/1");
  // No reordered frames, so packets are decoded in the order in which the pictures are shown.
  EXPECT_EQ(videoStream.at("has_b_frames"), 0);
  EXPECT_EQ(videoStream.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(videoStream.at("color_space"), "bt709");
  EXPECT_EQ(videoStream.at("color_range"), "tv");
  EXPECT_EQ(videoStream.at("color_primaries"), "bt709");
  EXPECT_EQ(videoStream.at("nb_frames"), "90");
  // Exact equality holds because the rounded frame durations add up to 3000000 microseconds
  // without a remainder.
  EXPECT_DOUBLE_EQ(std::stod(videoStream.at("duration").get<std::string>()), 3.0);
  const nlohmann::json audioStream = stream(output, "audio");
  EXPECT_EQ(audioStream.at("codec_name"), "aac");
  EXPECT_EQ(audioStream.at("channels"), 2);
  EXPECT_EQ(audioStream.at("sample_rate"), "48000");
  // AAC stores sound in frames of 1024 samples, about 21 ms at 48 kHz, so the track need not end
  // exactly on 3 s. The tolerance allows for about two such frames.
  EXPECT_NEAR(std::stod(audioStream.at("duration").get<std::string>()), 3.0, 0.05);

  EXPECT_EQ(keyFrameIndices(output), (std::vector<int>{0, 60}));
  const std::vector<std::uint8_t> decoded = decodedFrame(output, 45);
  expectColourNear(decoded, 10, 10, colour, 4);
  expectColourNear(decoded, kWidth / 2, kHeight / 2, colour, 4);
}

// The encoders' own lines (libx264's settings and statistics) reach the engine's log, not standard
// error as FFmpeg prints them.
TEST(Mp4Sink, TheEncodersLinesGoToTheEnginesLog) {
  fixtures::TempFolder folder;
  // Capture starts before the sink is made, since the encoder already logs its settings on
  // opening. It ends after finish but while the sink still exists, so the statistics must be out
  // by the time finish returns, not first on destruction.
  testing::internal::CaptureStderr();
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(folder.file("logged.mp4")));
  ASSERT_NE(sink, nullptr);
  writeFrames(*sink, 30, 3, rgbaPicture({9, 9, 9}));
  std::string error;
  ASSERT_TRUE(sink->finish(error)) << error;
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find("[libx264 @"), std::string::npos) << printed;
  // "frame I:1" is libx264's count of intra frames: three frames were written, and the first is
  // the only key frame among them.
  EXPECT_NE(printed.find("[audio-engine] info: video export: libx264: frame I:1"), std::string::npos) << printed;
}

// Feeds the frames bottom row first, which takes the negative stride through the planar
// conversion. The picture is one flat colour, so row order itself is left to the test of red and
// blue halves. Seventy frames are enough to pass the key frame at 60.
TEST(Mp4Sink, WritesHevcMainFromPlanarFrames) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("out.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output, video::VideoCodec::hevc));
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(sink->takesNv12());  // libx265 takes planar frames, which swscale fills
  const Colour colour{30, 160, 220};
  writeFrames(*sink, 30, 70, rgbaPicture(colour), true);
  std::string error;
  ASSERT_TRUE(sink->finish(error)) << error;

  const nlohmann::json videoStream = stream(output, "video");
  EXPECT_EQ(videoStream.at("codec_name"), "hevc");
  // With hvc1 the parameter sets lie in the sample description rather than in the stream, and some
  // players accept no other tag for HEVC.
  EXPECT_EQ(videoStream.at("codec_tag_string"), "hvc1");
  EXPECT_EQ(videoStream.at("profile"), "Main");
  // HEVC levels are reported as thirty times their number: 93 / 30 is level 3.1.
  EXPECT_EQ(videoStream.at("level"), 93);
  EXPECT_EQ(videoStream.at("has_b_frames"), 0);
  EXPECT_EQ(videoStream.at("color_space"), "bt709");
  EXPECT_EQ(videoStream.at("color_range"), "tv");
  EXPECT_EQ(videoStream.at("nb_frames"), "70");
  EXPECT_EQ(keyFrameIndices(output), (std::vector<int>{0, 60}));
  expectColourNear(decodedFrame(output, 10), kWidth / 2, kHeight / 2, colour, 5);
}

// The asked codec at common sizes and rates, with a level that holds the picture: neither encoder is
// opened below the level its picture needs, and HEVC is never swapped for H.264.
TEST(Mp4Sink, TheAskedCodecWritesCommonSizesAtALevelThatHoldsThem) {
  // The sizes sit just past a level's limits. H.264 at 1280x720 has 80 * 45 = 3600 macroblocks, at
  // 60 fps 216000 a second, which is exactly what level 3.2 (32) allows. 1600x900 rounds up to 100
  // * 57 = 5700 macroblocks, over the 5120 of level 3.2, hence 4.0 (40). For HEVC the sample rate
  // of the first size and the picture area of the second exceed level 3.1, hence 4.0, reported as
  // 120.
  const struct {
    video::VideoCodec codec;
    int width;
    int height;
    int fps;
    const char* codecName;
    int level;
  } cases[] = {
      {video::VideoCodec::hevc, 1280, 720, 60, "hevc", 120},
      {video::VideoCodec::hevc, 1600, 900, 30, "hevc", 120},
      {video::VideoCodec::h264, 1280, 720, 60, "h264", 32},
      {video::VideoCodec::h264, 1600, 900, 30, "h264", 40},
  };
  fixtures::TempFolder folder;
  for (const auto& c : cases) {
    // The same name serves for all cases: the sink of one pass is finished and destroyed before
    // the next is made, and the next finish replaces the earlier video.
    const fs::path output = folder.file("level.mp4");
    video::Mp4SinkSettings settings = settingsFor(output, c.codec, c.fps);
    settings.encoder.width = c.width;
    settings.encoder.height = c.height;
    std::string error;
    std::unique_ptr<video::FrameSink> sink = video::makeMp4Sink(settings, error);
    ASSERT_NE(sink, nullptr) << error;
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(c.width) * c.height * 4, 128);
    for (std::int64_t index = 0; index < 3; ++index) {
      // The frames must carry the size set in the settings, since the sink refuses one of another
      // size. No audio is written here, and finish is still expected to succeed.
      video::VideoFrameView frame = frameAt(index, c.fps);
      frame.width = c.width;
      frame.height = c.height;
      frame.rgba = pixels.data();
      frame.rgbaStride = c.width * 4;
      ASSERT_TRUE(sink->writeVideo(frame, error)) << error;
    }
    ASSERT_TRUE(sink->finish(error)) << error;
    const nlohmann::json videoStream = stream(output, "video");
    EXPECT_EQ(videoStream.at("codec_name"), c.codecName) << c.width << "x" << c.height << "@" << c.fps;
    EXPECT_EQ(videoStream.at("level"), c.level) << c.width << "x" << c.height << "@" << c.fps;
  }
}

// An encoder of the asked codec that refuses the picture fails the sink with its reasons, which reach
// the engine's log too, while libx265 itself writes nothing to standard error: FFmpeg refuses a
// picture too small for it, libx265 one larger than its highest level holds.
TEST(Mp4Sink, AnAskedCodecThatDoesNotOpenFailsInsteadOfWritingAnother) {
  const struct {
    int width;
    int height;
    const char* encoderLine;
  } cases[] = {
      {8, 8, "[audio-engine] error: video export: libx265: Image size is too small (8x8)."},
      {8192, 8192, "[audio-engine] error: video export: libx265: Cannot open libx265 encoder."},
  };
  for (const auto& c : cases) {
    fixtures::TempFolder folder;
    const fs::path output = folder.file("refused.mp4");
    video::Mp4SinkSettings settings = settingsFor(output, video::VideoCodec::hevc);
    settings.encoder.width = c.width;
    settings.encoder.height = c.height;
    std::string error;
    // Starts as true so that the check below proves the call cleared it. A refused picture must
    // not be reported as a missing encoder.
    bool noEncoder = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(video::makeMp4Sink(settings, error, &noEncoder), nullptr);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(noEncoder);
    const std::string refused = "libx265 does not open for " + std::to_string(c.width) + "x" +
                                std::to_string(c.height) + " at 30 fps: ";
    // rfind with position 0 looks only at the start of the string, so this is a prefix test. What
    // follows the prefix is the encoder's own reason, which the test leaves open.
    EXPECT_EQ(error.rfind("cannot write the mp4 file " + output.string() + ": " + refused, 0), 0u) << error;
    EXPECT_NE(printed.find(std::string(c.encoderLine) + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[audio-engine] error: video export: " + refused), std::string::npos) << printed;
    EXPECT_EQ(printed.find("x265 ["), std::string::npos) << printed;
    // A refusal must leave nothing behind, neither the target nor a temporary file.
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

// A bit rate of the settings that the encoder does not take is named as the cause, not the picture
// or the sample rate, and is no missing encoder; the least that libx264 and aac take open.
TEST(Mp4Sink, ABitRateTheEncoderRefusesIsNamed) {
  // In each row one of the two rates is 0, which does not get refused, so the error can be blamed
  // on the other. The rows stand on both sides of the limit: libx264 counts in kilobits per
  // second, so 999 b/s divides down to 0 and fails while 1000 gives 1 and opens; for aac the step
  // lies between 9 and 10.
  const struct {
    std::int64_t video;
    std::int64_t audio;
    const char* refused;  // empty: the sink opens
  } cases[] = {
      {1, 0, "libx264 does not open at a video bit rate of 1 b/s: Generic error in an external library"},
      {999, 0, "libx264 does not open at a video bit rate of 999 b/s: Generic error in an external library"},
      {1000, 0, ""},
      {0, 1, "aac does not open at an audio bit rate of 1 b/s: Invalid argument (code: -22)"},
      {0, 9, "aac does not open at an audio bit rate of 9 b/s: Invalid argument (code: -22)"},
      {0, 10, ""},
  };
  for (const auto& c : cases) {
    fixtures::TempFolder folder;
    const fs::path output = folder.file("rate.mp4");
    video::Mp4SinkSettings settings = settingsFor(output);
    settings.encoder.bitrate = c.video;
    settings.encoder.audioBitrate = c.audio;
    std::string error;
    bool noEncoder = true;
    std::unique_ptr<video::FrameSink> sink = video::makeMp4Sink(settings, error, &noEncoder);
    EXPECT_FALSE(noEncoder) << c.refused;
    if (*c.refused == '\0') {
      ASSERT_NE(sink, nullptr) << error;
      // Opening alone would not show that the lowest accepted rate is usable, so two frames are
      // written and counted in the finished file.
      writeFrames(*sink, 30, 2, rgbaPicture({60, 60, 60}));
      ASSERT_TRUE(sink->finish(error)) << error;
      EXPECT_EQ(stream(output, "video").at("nb_frames"), "2");
      continue;
    }
    EXPECT_EQ(sink, nullptr);
    EXPECT_EQ(error.rfind("cannot write the mp4 file " + output.string() + ": " + c.refused, 0), 0u) << error;
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

TEST(Mp4Sink, RowsComeTopRowFirstWhateverTheStride) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("rows.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  // The top half red, the bottom half blue, stored bottom row first.
  std::vector<std::uint8_t> pixels = rgbaPicture({0, 0, 255});
  for (int y = kHeight / 2; y < kHeight; ++y) {  // memory rows from the middle on are the picture's top half
    // The picture starts out blue, so swapping the red and blue bytes is enough; green and alpha
    // keep their values. Picture row 20 is memory row 179 - 20 = 159, which this loop has made
    // red.
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      pixel[0] = 255;
      pixel[2] = 0;
    }
  }
  writeFrames(*sink, 30, 3, pixels, true);
  std::string error;
  ASSERT_TRUE(sink->finish(error)) << error;
  const std::vector<std::uint8_t> decoded = decodedFrame(output, 0);
  // Both samples lie 20 rows from an edge and far from the border at row 90, where compression
  // mixes the colours. The tolerance is wider than for the flat pictures, since saturated red and
  // blue lose more in the conversion.
  expectColourNear(decoded, kWidth / 2, 20, {255, 0, 0}, 8);
  expectColourNear(decoded, kWidth / 2, kHeight - 20, {0, 0, 255}, 8);
}

TEST(Mp4Sink, TakesNv12FramesAsTheyCome) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("nv12.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  // Limited-range white: Y 235, U and V 128, in rows wider than the picture.
  const int stride = kWidth + 64;
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(stride) * kHeight, 235);
  std::vector<std::uint8_t> chroma(static_cast<std::size_t>(stride) * kHeight / 2, 128);
  std::string error;
  for (int index = 0; index < 5; ++index) {
    video::VideoFrameView frame = frameAt(index, 30);
    frame.nv12Y = luma.data();
    frame.nv12Uv = chroma.data();
    frame.yStride = stride;
    frame.uvStride = stride;
    ASSERT_TRUE(sink->writeVideo(frame, error)) << error;
  }
  ASSERT_TRUE(sink->finish(error)) << error;
  expectColourNear(decodedFrame(output, 2), 100, 100, {255, 255, 255}, 2);
}

TEST(Mp4Sink, AKeyFrameOpensEveryTwoSecondsEvenAcrossAGap) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("gap.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  const std::vector<std::uint8_t> pixels = rgbaPicture({90, 90, 90});
  std::string error;
  // Frames 0 to 59, then none until 2.5 s (frame 75), then ten more.
  std::vector<int> written;
  for (int index = 0; index < 85; ++index) {
    if (index >= 60 && index < 75) continue;
    video::VideoFrameView frame = rgbaFrame(index, 30, pixels);
    // The last frame before the gap is stretched up to the next one, as the sink gets no other
    // word of the pause. Frame 59 starts at 1966667 and frame 75 at 2500000, so it lasts 533333
    // microseconds.
    if (index == 59) frame.durationUs = frameStartUs(75, 30) - frame.timestampUs;
    ASSERT_TRUE(sink->writeVideo(frame, error)) << error;
    written.push_back(index);
  }
  ASSERT_TRUE(sink->finish(error)) << error;
  // The first frame written after 2 s is the 61st written (frame 75).
  EXPECT_EQ(keyFrameIndices(output), (std::vector<int>{0, 60}));
  EXPECT_EQ(written[60], 75);
}

TEST(Mp4Sink, ShortAudioIsWrittenAtTheFinishAndEmptyBlocksChangeNothing) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("short.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  // The preset text shows that a successful call with no samples leaves the error string alone.
  // The null pointer is acceptable because the count is 0.
  std::string error = "untouched";
  EXPECT_TRUE(sink->writeAudio(nullptr, 0, error));
  EXPECT_EQ(error, "untouched");
  // An encoder that works in blocks of 1024 samples cannot finish one from 500, so the packet
  // expected in the file can only come from the flush in finish.
  const std::vector<float> audio = toneBlock(0, 500);  // less than one AAC frame
  ASSERT_TRUE(sink->writeAudio(audio.data(), 500, error)) << error;
  const std::vector<std::uint8_t> pixels = rgbaPicture({10, 200, 10});
  ASSERT_TRUE(sink->writeVideo(rgbaFrame(0, 30, pixels), error)) << error;
  ASSERT_TRUE(sink->finish(error)) << error;
  const nlohmann::json audioStream = stream(output, "audio");
  EXPECT_EQ(audioStream.at("codec_name"), "aac");
  EXPECT_GE(std::stoi(audioStream.at("nb_frames").get<std::string>()), 1);
}

TEST(Mp4Sink, AFrameOfAnotherSizeIsRefused) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("size.mp4");
  video::Mp4SinkSettings settings = settingsFor(output);
  settings.encoder.width = 1920;
  settings.encoder.height = 1080;
  std::unique_ptr<video::FrameSink> sink = makeSink(settings);
  ASSERT_NE(sink, nullptr);
  std::vector<std::uint8_t> pixels(1280 * 720 * 4, 0);
  video::VideoFrameView frame = frameAt(0, 30);
  frame.width = 1280;
  frame.height = 720;
  frame.rgba = pixels.data();
  frame.rgbaStride = 1280 * 4;
  std::string error;
  EXPECT_FALSE(sink->writeVideo(frame, error));
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": a frame of 1280x720 in a 1920x1080 video");
  // The size is now right and the pixels are taken away, so the second refusal can only be about
  // the missing picture source.
  frame.width = 1920;
  frame.height = 1080;
  frame.rgba = nullptr;
  EXPECT_FALSE(sink->writeVideo(frame, error));
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": a frame without pixels");
  // The sink stays open after a refused write; abandoning removes its temporary file.
  EXPECT_TRUE(fs::exists(folder.file(".size.mp4.partial")));
  sink->abandon();
  EXPECT_FALSE(fs::exists(folder.file(".size.mp4.partial")));
  EXPECT_FALSE(fs::exists(output));
}

// A file that cannot be opened yields an empty string rather than an error, so a comparison with
// the expected text fails when the file has been removed.
std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An export that went wrong after frames reached the file: whether the sink is abandoned, as the
// export does after a failed write, or only destroyed, its temporary file goes and a video already
// under the target's name stays as it was. A sink destroyed while open without any failure also
// takes its temporary file with it.
TEST(Mp4Sink, ASinkEndedWhileOpenRemovesItsTemporaryAndLeavesTheTargetAlone) {
  const struct {
    const char* name;
    bool failedWrite;
    bool abandoned;
  } cases[] = {
      {"a refused frame, then abandoned", true, true},
      {"a refused frame, then destroyed", true, false},
      {"destroyed while open", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::TempFolder folder;
    const fs::path output = folder.file("kept.mp4");
    const fs::path temporary = folder.file(".kept.mp4.partial");
    {
      // The inner scope closes the stream, so the old bytes are on disk before the sink is made.
      std::ofstream previous(output, std::ios::binary);
      previous << "the previous video";
    }
    std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
    ASSERT_NE(sink, nullptr);
    writeFrames(*sink, 30, 3, rgbaPicture({30, 60, 90}));
    ASSERT_TRUE(fs::exists(temporary));
    EXPECT_GT(fs::file_size(temporary), 0u);  // the header and the first packets are in it
    if (c.failedWrite) {
      std::vector<std::uint8_t> pixels(16 * 16 * 4, 0);
      video::VideoFrameView frame = frameAt(3, 30);
      frame.width = 16;
      frame.height = 16;
      frame.rgba = pixels.data();
      frame.rgbaStride = 16 * 4;
      std::string error;
      EXPECT_FALSE(sink->writeVideo(frame, error));
      EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": a frame of 16x16 in a 320x180 video");
      EXPECT_TRUE(fs::exists(temporary));  // a failed write leaves the sink open
    }
    if (c.abandoned) sink->abandon();
    // After an abandon this is a second clean-up of the same sink and must change nothing more; in
    // the other two cases the destructor alone has to remove the temporary file.
    sink.reset();
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(contentsOf(output), "the previous video");
    std::vector<std::string> names;
    // Listing the folder also catches leftovers under names the test did not foresee, which the
    // checks of single paths would miss.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"kept.mp4"});
  }
}

// The file's tags name the encoding tool and the day in UTC. They are set before the header, since
// the muxer reads the creation time from them there, so the day is the one the sink was made on.
TEST(Mp4Sink, TheFileIsTaggedWithTheToolAndTheDayInUtc) {
  // The text needs 10 characters and a terminator, which fit in 16. strftime returns the length
  // without the terminator, and that length builds the string.
  const auto utcDay = [](std::time_t at) {
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[16];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d", &parts));
  };
  fixtures::TempFolder folder;
  const fs::path output = folder.file("tagged.mp4");
  const std::time_t before = std::time(nullptr);
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  writeFrames(*sink, 30, 2, rgbaPicture({9, 9, 9}));
  std::string error;
  ASSERT_TRUE(sink->finish(error)) << error;
  const std::time_t after = std::time(nullptr);
  const nlohmann::json tags =
      fixtures::ffprobe({"-show_format", output.string()}).at("format").value("tags", nlohmann::json::object());
  EXPECT_EQ(tags.value("encoder", std::string()), "tessaro") << tags.dump();
  const std::string day = tags.value("date", std::string());
  // Two days are accepted because midnight UTC may pass while the test runs.
  EXPECT_TRUE(day == utcDay(before) || day == utcDay(after)) << tags.dump();
}

// After a successful finish a further finish reports success again and leaves the file's time and
// size alone, whereas a write fails as closed. This differs from a sink that was abandoned, whose
// finish fails.
TEST(Mp4Sink, FinishTwiceWritesOnceAndAClosedFileRefusesWrites) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("twice.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  writeFrames(*sink, 30, 2, rgbaPicture({1, 2, 3}));
  std::string error;
  ASSERT_TRUE(sink->finish(error)) << error;
  const auto written = fs::last_write_time(output);
  const auto size = fs::file_size(output);
  ASSERT_TRUE(sink->finish(error)) << error;
  EXPECT_EQ(fs::last_write_time(output), written);
  EXPECT_EQ(fs::file_size(output), size);
  const std::vector<std::uint8_t> pixels = rgbaPicture({1, 2, 3});
  EXPECT_FALSE(sink->writeVideo(rgbaFrame(2, 30, pixels), error));
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": the file is closed");
  sink.reset();
  EXPECT_TRUE(fs::exists(output));  // a finished file outlives its sink
}

// The file's header and every track carry the time of the export, not the 1904 of a zero time.
TEST(Mp4Sink, TheFileAndItsTracksCarryTheirCreationTime) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("dated.mp4");
  const std::time_t before = std::time(nullptr);
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  writeFrames(*sink, 30, 3, rgbaPicture({9, 9, 9}));
  std::string error;
  ASSERT_TRUE(sink->finish(error)) << error;
  const std::time_t after = std::time(nullptr);

  const auto secondsOf = [](const nlohmann::json& tags) -> std::time_t {
    const std::string text = tags.value("creation_time", std::string());
    std::tm parts{};
    // strptime stops after the seconds, so a fraction or zone suffix is ignored, and timegm reads
    // the parts as UTC whatever the local zone. A missing or unreadable tag gives 0, which fails
    // the lower bound below.
    if (strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) return 0;
    return timegm(&parts);
  };
  const nlohmann::json probe = fixtures::ffprobe({"-show_streams", "-show_format", output.string()});
  std::vector<nlohmann::json> tagged = {probe.at("format").value("tags", nlohmann::json::object())};
  for (const nlohmann::json& entry : probe.at("streams")) tagged.push_back(entry.value("tags", nlohmann::json::object()));
  // One set of tags for the file and one each for the video and audio streams. A stream without
  // tags adds an empty object and so fails the time check instead of being skipped.
  ASSERT_EQ(tagged.size(), 3u);
  for (const nlohmann::json& tags : tagged) {
    const std::time_t created = secondsOf(tags);
    EXPECT_GE(created, before - 1) << tags.dump();
    EXPECT_LE(created, after + 1) << tags.dump();
  }
}

// The second abandon must find nothing left to do. From then on both writing and finishing report
// the closed file, so a discarded export cannot be turned into a finished one.
TEST(Mp4Sink, AbandonDiscardsTheOutputAndIsHarmlessAgain) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("gone.mp4");
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
  ASSERT_NE(sink, nullptr);
  writeFrames(*sink, 30, 3, rgbaPicture({5, 5, 5}));
  sink->abandon();
  sink->abandon();
  EXPECT_FALSE(fs::exists(folder.file(".gone.mp4.partial")));
  EXPECT_FALSE(fs::exists(output));
  std::string error;
  const std::vector<float> audio = toneBlock(0, 10);
  EXPECT_FALSE(sink->writeAudio(audio.data(), 10, error));
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": the file is closed");
  EXPECT_FALSE(sink->finish(error));
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": the file is closed");
}

// The temporary file belongs to the sink that made it: a second sink for the target is refused while
// the first writes, and touches nothing.
TEST(Mp4Sink, ASecondSinkForATargetBeingWrittenIsRefused) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("shared.mp4");
  std::unique_ptr<video::FrameSink> first = makeSink(settingsFor(output));
  ASSERT_NE(first, nullptr);
  writeFrames(*first, 30, 3, rgbaPicture({40, 80, 120}));
  std::string error;
  bool noEncoder = true;
  // The first sink is still open here. Its later finish with all 3 frames shows that the refused
  // attempt neither truncated nor removed the shared temporary file.
  EXPECT_EQ(video::makeMp4Sink(settingsFor(output), error, &noEncoder), nullptr);
  EXPECT_FALSE(noEncoder);
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": another export is writing this file");
  ASSERT_TRUE(first->finish(error)) << error;
  EXPECT_EQ(stream(output, "video").at("nb_frames"), "3");
  EXPECT_FALSE(fs::exists(folder.file(".shared.mp4.partial")));
}

// A sink that was abandoned, or whose finish failed, removed its own temporary file then; when it is
// destroyed later, the file under that name is the next sink's and stays.
TEST(Mp4Sink, AnEndedSinkLeavesTheNextSinksTemporaryAlone) {
  const struct {
    const char* name;
    void (*end)(video::FrameSink&, const fs::path& output);
  } cases[] = {
      {"abandoned", [](video::FrameSink& sink, const fs::path&) { sink.abandon(); }},
      {"failed finish",
       [](video::FrameSink& sink, const fs::path& output) {
         // A folder under the target's name appears only after the sink was made, so opening
         // succeeds and the failure falls in finish. It is removed again afterwards, as the next
         // sink would otherwise be refused for the same reason.
         fs::create_directory(output);
         std::string error;
         EXPECT_FALSE(sink.finish(error));
         fs::remove(output);
       }},
  };
  for (const auto& c : cases) {
    fixtures::TempFolder folder;
    const fs::path output = folder.file("again.mp4");
    std::unique_ptr<video::FrameSink> ended = makeSink(settingsFor(output));
    ASSERT_NE(ended, nullptr) << c.name;
    writeFrames(*ended, 30, 2, rgbaPicture({200, 10, 10}));
    c.end(*ended, output);
    std::unique_ptr<video::FrameSink> next = makeSink(settingsFor(output));
    ASSERT_NE(next, nullptr) << c.name;
    // The decisive moment: the old sink is destroyed while the new one has its file open under the
    // same temporary name. A destructor that deleted by name without knowing its sink had already
    // ended would remove the newcomer's data.
    ended.reset();
    EXPECT_TRUE(fs::exists(folder.file(".again.mp4.partial"))) << c.name;
    writeFrames(*next, 30, 4, rgbaPicture({10, 10, 200}));
    std::string error;
    ASSERT_TRUE(next->finish(error)) << c.name << ": " << error;
    // The sinks write 2 and 4 frames, so the count tells whose data ended up in the file.
    EXPECT_EQ(stream(output, "video").at("nb_frames"), "4") << c.name;
  }
}

// The target became a non-empty folder or a pipe while the export ran: the finished file may not
// replace it, the temporary goes, and what is there stays as it was.
TEST(Mp4Sink, AFailedFinishDeletesTheTemporaryFileAndKeepsWhatIsThere) {
  // Each case pairs a function that puts an obstacle at the target with one that recognises it
  // afterwards. The lambdas capture nothing, which lets them convert to plain function pointers.
  // The folder holds a subfolder, so the check also shows that its content was kept.
  const struct {
    const char* name;
    void (*make)(const fs::path&);
    bool (*stillThere)(const fs::path&);
    const char* reason;
  } cases[] = {
      {"folder", [](const fs::path& at) { fs::create_directories(at / "inside"); },
       [](const fs::path& at) { return fs::is_directory(at / "inside"); }, "it is a folder"},
      {"pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       [](const fs::path& at) { return fs::is_fifo(at); }, "it is not a regular file"},
  };
  for (const auto& c : cases) {
    fixtures::TempFolder folder;
    const fs::path output = folder.file("taken.mp4");
    std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(output));
    ASSERT_NE(sink, nullptr);
    writeFrames(*sink, 30, 2, rgbaPicture({5, 5, 5}));
    // Must come after the sink is made, since a target that is already a folder or a pipe is
    // refused at opening and finish would not be reached.
    c.make(output);
    std::string error;
    EXPECT_FALSE(sink->finish(error)) << c.name;
    EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": " + c.reason);
    EXPECT_FALSE(fs::exists(folder.file(".taken.mp4.partial"))) << c.name;
    EXPECT_TRUE(c.stillThere(output)) << c.name;
    // A failed finish has already closed the sink. Abandoning it changes nothing, and the second
    // finish reports the closed file instead of repeating the first reason.
    sink->abandon();
    EXPECT_FALSE(sink->finish(error));
    EXPECT_EQ(error, "cannot write the mp4 file " + output.string() + ": the file is closed");
  }
}

TEST(Mp4Sink, TapsEveryTenthFrameAsRawBytes) {
  fixtures::TempFolder folder;
  video::Mp4SinkSettings settings = settingsFor(folder.file("tapped.mp4"));
  settings.tapDirectory = folder.file("taps");
  settings.tapEvery = 10;
  // The test has to make this folder itself, because the sink does not create it and a tapped
  // frame would fail.
  fs::create_directory(settings.tapDirectory);
  std::unique_ptr<video::FrameSink> sink = makeSink(settings);
  ASSERT_NE(sink, nullptr);
  std::vector<std::uint8_t> pixels = rgbaPicture({7, 8, 9});
  pixels[0] = 1;  // the top left pixel, stored first
  writeFrames(*sink, 30, 25, pixels);
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(kWidth) * kHeight, 16);
  std::vector<std::uint8_t> chroma(static_cast<std::size_t>(kWidth) * kHeight / 2, 128);
  // Indices 0 to 24 give taps at 0, 10 and 20. This frame is the 26th written but has index 30, so
  // its tap shows that the choice goes by the frame's index and not by the number of writes. Its
  // planes are stored as NV12, under another extension.
  video::VideoFrameView nv12 = frameAt(30, 30);
  nv12.nv12Y = luma.data();
  nv12.nv12Uv = chroma.data();
  nv12.yStride = kWidth;
  nv12.uvStride = kWidth;
  std::string error;
  ASSERT_TRUE(sink->writeVideo(nv12, error)) << error;
  ASSERT_TRUE(sink->finish(error)) << error;

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(settings.tapDirectory)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame-00000.rgba", "frame-00010.rgba", "frame-00020.rgba",
                                             "frame-00030.nv12"}));
  // RGBA takes 320 * 180 * 4 = 230400 bytes; NV12 takes one and a half bytes a pixel, 86400.
  EXPECT_EQ(fs::file_size(settings.tapDirectory / "frame-00010.rgba"), std::uintmax_t{kWidth} * kHeight * 4);
  EXPECT_EQ(fs::file_size(settings.tapDirectory / "frame-00030.nv12"), std::uintmax_t{kWidth} * kHeight * 3 / 2);
  std::ifstream tapped(settings.tapDirectory / "frame-00020.rgba", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(tapped), std::istreambuf_iterator<char>()};
  // The marked first pixel would reveal flipped rows or swapped channels, which a flat picture
  // could partly hide.
  EXPECT_EQ(bytes, pixels);
}

TEST(Mp4Sink, AMissingTapFolderFailsTheTappedFrameAndIsNotMade) {
  fixtures::TempFolder folder;
  video::Mp4SinkSettings settings = settingsFor(folder.file("tapped.mp4"));
  settings.tapDirectory = folder.file("no-taps");
  // With an interval of 1 the very first frame is tapped, so the missing folder shows on the first
  // write, while making the sink still succeeds.
  settings.tapEvery = 1;
  std::unique_ptr<video::FrameSink> sink = makeSink(settings);
  ASSERT_NE(sink, nullptr);
  const std::vector<std::uint8_t> pixels = rgbaPicture({7, 8, 9});
  std::string error;
  EXPECT_FALSE(sink->writeVideo(rgbaFrame(0, 30, pixels), error));
  EXPECT_EQ(error, "cannot write the mp4 file " + settings.output.string() + ": cannot write the tapped frame " +
                       (settings.tapDirectory / "frame-00000.rgba").string());
  EXPECT_FALSE(fs::exists(settings.tapDirectory));
  sink->abandon();
}

// The target is checked when the sink is made, before any frame is drawn: a folder, a pipe or a name
// without a file are refused, and what lies there is left as it was.
TEST(Mp4Sink, ATargetThatIsNoRegularFileIsRefusedAtOnce) {
  fixtures::TempFolder folder;
  const fs::path existingFolder = folder.file("a-folder");
  fs::create_directory(existingFolder);
  const fs::path pipe = folder.file("pipe.mp4");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path pipedTemporary = folder.file("other.mp4");
  ASSERT_EQ(::mkfifo(folder.file(".other.mp4.partial").c_str(), 0600), 0);
  // Joining a path with an empty name leaves a trailing separator and thus no file name. In the
  // last case the target itself is free, but a pipe already holds the name its temporary file
  // would get. Opening a pipe for writing can block until a reader comes, so these refusals must
  // be made before any such opening.
  const struct {
    fs::path output;
    std::string reason;
  } cases[] = {
      {existingFolder, "it is a folder"},
      {pipe, "it is not a regular file"},
      {"", "the path names no file"},
      {folder.path() / "", "the path names no file"},
      {pipedTemporary, folder.file(".other.mp4.partial").string() + " is not a regular file"},
  };
  for (const auto& c : cases) {
    std::string error;
    bool noEncoder = true;
    EXPECT_EQ(video::makeMp4Sink(settingsFor(c.output), error, &noEncoder), nullptr) << c.output;
    EXPECT_FALSE(noEncoder);
    EXPECT_EQ(error, "cannot write the mp4 file " + c.output.string() + ": " + c.reason);
  }
  EXPECT_TRUE(fs::is_directory(existingFolder));
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_fifo(folder.file(".other.mp4.partial")));
}

// One rate lies above and one below what AAC supports. Unlike a refused bit rate or picture size,
// this counts as a missing encoder, so the flag starts as false and must come back true.
TEST(Mp4Sink, ARateTheAacEncoderRefusesIsNamed) {
  fixtures::TempFolder folder;
  for (const int rate : {192000, 11}) {
    video::Mp4SinkSettings settings = settingsFor(folder.file("rate.mp4"));
    settings.sampleRate = rate;
    std::string error;
    bool noEncoder = false;
    EXPECT_EQ(video::makeMp4Sink(settings, error, &noEncoder), nullptr);
    EXPECT_TRUE(noEncoder);
    EXPECT_NE(error.find("the AAC encoder: "), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(" for audio at " + std::to_string(rate) + " Hz")) << error;
  }
}

TEST(Mp4Sink, ATargetInAMissingFolderFailsAtOpening) {
  fixtures::TempFolder folder;
  const fs::path output = folder.file("missing/out.mp4");
  std::string error;
  bool noEncoder = true;
  EXPECT_EQ(video::makeMp4Sink(settingsFor(output), error, &noEncoder), nullptr);
  EXPECT_FALSE(noEncoder);
  // FFmpeg hands system errors on as negated errno values, so -2 is ENOENT. The folder is not
  // created for the caller.
  EXPECT_EQ(error, "cannot write the mp4 file " + output.string() +
                       ": opening: No such file or directory (code: -2)");
}

// A target whose name looks like a URL is still a file beside the others.
TEST(Mp4Sink, ATargetNamedLikeAUrlIsWrittenAsAFile) {
  fixtures::TempFolder folder;
  const fs::path before = fs::current_path();
  // The target has to be a bare relative name to look like a URL: FFmpeg would take "http:" as a
  // protocol, whereas with a folder in front it would be an ordinary path. The working directory
  // is therefore moved for the call.
  fs::current_path(folder.path());
  std::string error;
  std::unique_ptr<video::FrameSink> sink = video::makeMp4Sink(settingsFor("http:out.mp4"), error);
  // Restored before the assertion, because an early return would leave the whole test process, and
  // the tests after this one, in the temporary folder.
  fs::current_path(before);
  ASSERT_NE(sink, nullptr) << error;
  EXPECT_TRUE(fs::exists(folder.file(".http:out.mp4.partial")));
  sink->abandon();
}

TEST(Mp4Sink, TheSoftwareEncoderTakesNoTextures) {
  fixtures::TempFolder folder;
  std::unique_ptr<video::FrameSink> sink = makeSink(settingsFor(folder.file("textures.mp4")));
  ASSERT_NE(sink, nullptr);
  video::D3d11Attachment attachment;
  // A preset value that must still be there after the refusal, showing that a failed attach does
  // not write to the caller's structure.
  attachment.sessions = 2;
  std::string error;
  EXPECT_FALSE(sink->attachD3d11Device(attachment, error));
  EXPECT_EQ(error, "libx264 is the software encoder");
  EXPECT_EQ(attachment.sessions, 2);
  EXPECT_TRUE(sink->takesNv12());  // still taking frames in memory
  video::VideoFrameView frame = frameAt(0, 30);
  // Any non-null address will do, since the sink is expected to refuse the frame for having a
  // texture and not to use it as one.
  int texture = 0;
  frame.texture = &texture;
  EXPECT_FALSE(sink->writeVideo(frame, error));
  EXPECT_EQ(error, "cannot write the mp4 file " + folder.file("textures.mp4").string() +
                       ": the sink takes frames in memory");
  sink->abandon();
}

// The filter variable belongs to the whole process, and chosenWith sets it without restoring it.
// Clearing it in TearDown, which also runs after a failed assertion, keeps it from narrowing the
// encoders of later tests.
class EncoderFilter : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("TSO_AE_VIDEO_ENCODERS"); }
};

// The chosen encoder's log line, and whether a sink was made.
std::string chosenWith(const char* filter, video::VideoCodec codec, video::Acceleration acceleration,
                       std::string& error, bool& noEncoder) {
  // Must be set before the sink is made, as the choice of encoder happens in that call. The value
  // stays in force until the next call or TearDown.
  setenv("TSO_AE_VIDEO_ENCODERS", filter, 1);
  fixtures::TempFolder folder;
  video::Mp4SinkSettings settings = settingsFor(folder.file("chosen.mp4"), codec);
  settings.encoder.acceleration = acceleration;
  testing::internal::CaptureStderr();
  std::unique_ptr<video::FrameSink> sink = video::makeMp4Sink(settings, error, &noEncoder);
  std::string printed = testing::internal::GetCapturedStderr();
  if (sink != nullptr) sink->abandon();
  // The choice's line, not the encoders' own lines that follow the same prefix.
  const std::string prefix = "[audio-engine] info: video export: ";
  // Walks over the lines that carry the prefix and returns the first that is not an encoder's own.
  // The colon decides: "libx264: frame I:1" is skipped, while "libx264 (software)" is the choice.
  // With no such line, as when no encoder opened, the loop ends and the result is empty.
  for (std::size_t line = printed.find(prefix); line != std::string::npos; line = printed.find(prefix, line + 1)) {
    const std::string text = printed.substr(line, printed.find('\n', line) - line);
    if (!text.starts_with(prefix + "libx264: ") && !text.starts_with(prefix + "libx265: ")) return text;
  }
  return "";
}

TEST_F(EncoderFilter, TheVariableNarrowsTheCandidatesAndTheLogNamesTheChoice) {
  using video::Acceleration;
  using video::VideoCodec;
  std::string error;
  bool noEncoder = true;
  // Here the filter leaves no encoder for the asked codec, so the other codec is taken. That is
  // still a success with noEncoder false, and only the log line tells of the swap.
  EXPECT_EQ(chosenWith("libx265", VideoCodec::h264, Acceleration::automatic, error, noEncoder),
            "[audio-engine] info: video export: libx265 (software), not the asked codec");
  EXPECT_FALSE(noEncoder);
  // The order in the variable does not decide: libx264 is named first, yet the encoder of the
  // asked codec is chosen.
  EXPECT_EQ(chosenWith("libx264,libx265", VideoCodec::hevc, Acceleration::automatic, error, noEncoder),
            "[audio-engine] info: video export: libx265 (software)");
  EXPECT_EQ(chosenWith("", VideoCodec::hevc, Acceleration::software, error, noEncoder),
            "[audio-engine] info: video export: libx264 (software), not the asked codec");
  // A wish for hardware is a preference, not a condition: with only libx264 left, the software
  // encoder opens.
  EXPECT_EQ(chosenWith("libx264", VideoCodec::h264, Acceleration::hardware, error, noEncoder),
            "[audio-engine] info: video export: libx264 (software)");
}

TEST_F(EncoderFilter, NoCandidateLeftIsAMissingEncoder) {
  std::string error;
  bool noEncoder = false;
  // Names are compared with their spaces. The second entry is " libx265" and matches nothing, so
  // HEVC falls to libx264.
  EXPECT_EQ(chosenWith("libx264, libx265", video::VideoCodec::hevc, video::Acceleration::automatic, error, noEncoder),
            "[audio-engine] info: video export: libx264 (software), not the asked codec");
  // Three ways to match no candidate: a name that is not in the list the error gives, a right name
  // with a leading space, and a part of a name.
  for (const char* filter : {"h264_mf", " libx264", "x264"}) {
    // Emptied on each pass, so that the message of the previous filter cannot satisfy the checks.
    error.clear();
    EXPECT_EQ(chosenWith(filter, video::VideoCodec::h264, video::Acceleration::automatic, error, noEncoder), "");
    EXPECT_TRUE(noEncoder) << filter;
    EXPECT_NE(error.find(": no video encoder opens (libx264, libx265, software libx264)"), std::string::npos)
        << error;
    EXPECT_EQ(error.rfind("cannot write the mp4 file ", 0), 0u) << error;
  }
}

}  // namespace
