/*
 * Checks the video player, the decoder thread beneath it and the cache of players against short
 * clips that ffmpeg generates for each test. The expected pictures come from ffmpeg's own decode
 * of the same clip, the expected times from frame number divided by rate. Player requests are in
 * microseconds, while frame times, start positions and durations are in seconds. Tests that use
 * the decoder directly wait until it is ready, restart it at a position and then pop frames in
 * order.
 */
#include "engine/video/gl/background_video/video_player.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/video/gl/tests/test_context.h"
#include "engine/video/gl/tests/video_fixture.h"
#include "engine/video/gl/background_video/video_decoder.h"
#include "engine/video/gl/background_video/video_player_cache.h"

namespace tessaro::audio_engine::video {
namespace {

namespace fs = std::filesystem;
using testing::ffmpegFrames;
using testing::makeTestVideo;

// The largest difference between the frame's planes and ffmpeg's decode of the same frame.
int largestDifference(const DecodedFrame& frame, const std::vector<std::uint8_t>& expected) {
  const AVFrame& picture = *frame.picture;
  int largest = 0;
  // Runs through the expected bytes without a gap, across rows and planes: for a 64x48 frame the
  // second plane starts at 3072. The picture's own rows are linesize bytes apart, which may be
  // more than the width, so they need the separate index below.
  std::size_t at = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int width = plane == 0 ? frame.width : frame.width / 2;
    const int height = plane == 0 ? frame.height : frame.height / 2;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x, ++at) {
        const int value = picture.data[plane][y * picture.linesize[plane] + x];
        largest = std::max(largest, std::abs(value - expected[at]));
      }
    }
  }
  return largest;
}

// The middle of frame k, where no rounding can pick a neighbour.
double middleOfFrame(int k, int fps) { return (k + 0.5) / fps * 1e6; }

// GoogleTest makes a new fixture object for each test, so each test gets its own folder and clip
// names need to differ only within one test.
class VideoPlayerTest : public ::testing::Test {
 protected:
  testing::TempFolder folder_;
};

TEST_F(VideoPlayerTest, SampledFramesEqualFfmpegsDecodeAtTheSameTime) {
  for (int fps : {25, 30}) {
    const fs::path path = makeTestVideo(folder_.path() / ("clip" + std::to_string(fps) + ".mp4"), 64, 48, fps, 3);
    const auto expected = ffmpegFrames(path, 64, 48);
    // Stops the test before expected[k] below could read past the end: 3 s at 25 fps must give 75
    // frames.
    ASSERT_EQ(expected.size(), std::size_t(3 * fps));
    VideoPlayer player(path, 0, "clip");
    for (int k : {0, 1, 2, 7, 20, 41, 3 * fps - 1}) {
      // Frame 7 at 25 fps is asked for at 7.5 / 25 s = 300,000 us and must come back with its own
      // start time, 0.28 s. The frame numbers rise, so these requests play forward and skip frames
      // on the way.
      const auto sample = player.sampleAt(middleOfFrame(k, fps), false);
      ASSERT_TRUE(sample) << player.error();
      ASSERT_EQ(sample->overlay, nullptr);
      EXPECT_NEAR(sample->base->time, double(k) / fps, 1e-6) << fps << " fps, frame " << k;
      // Compares the samples themselves, since a right time alone would not show that the right
      // picture came with it. Each byte may differ by up to 2.
      EXPECT_LE(largestDifference(*sample->base, expected[k]), 2) << fps << " fps, frame " << k;
      EXPECT_EQ(sample->base->picture->format, AV_PIX_FMT_YUV420P);
      EXPECT_EQ(sample->base->displayWidth, 64);
      EXPECT_EQ(sample->base->rotation, 0);
    }
    // Past its end a track's own video keeps its last frame.
    const auto after = player.sampleAt(5e6, false);
    ASSERT_TRUE(after);
    // The request at 5 s lies beyond the 3 s clip, so at 25 fps the answer is frame 74, which
    // starts at 2.96 s.
    EXPECT_NEAR(after->base->time, double(3 * fps - 1) / fps, 1e-6);
    EXPECT_TRUE(player.ended());
  }
}

// A request at exactly a clip frame's time shows that frame, not the one before: an export at the
// clip's own rate asks at the clip's frame times.
TEST_F(VideoPlayerTest, ARequestAtAFramesOwnTimeShowsThatFrame) {
  for (int fps : {25, 30}) {
    const fs::path path = makeTestVideo(folder_.path() / ("exact" + std::to_string(fps) + ".mp4"), 64, 48, fps, 2);
    VideoPlayer player(path, 0, "exact");
    for (int k = 0; k < 2 * fps; ++k) {
      // Rounding to whole microseconds can put the request just before the frame: frame 1 at 30
      // fps starts at 33,333.33 us and is asked for at 33,333. The player has to absorb that
      // fraction, or it would show frame 0 or a blend.
      const auto sample = player.sampleAt(std::round(k * 1e6 / fps), false);
      ASSERT_TRUE(sample) << player.error();
      EXPECT_NEAR(sample->base->time, double(k) / fps, 1e-6) << fps << " fps, frame " << k;
      EXPECT_EQ(sample->overlay, nullptr) << fps << " fps, frame " << k;
    }
  }
}

TEST_F(VideoPlayerTest, ALoopingVideoWrapsAndSeeksBack) {
  const fs::path path = makeTestVideo(folder_.path() / "loop.mp4", 32, 32, 30, 2);
  const auto expected = ffmpegFrames(path, 32, 32);
  VideoPlayer player(path, 0, "loop");
  // 2 s long: 2.5 s shows the frame at 0.5 s.
  auto sample = player.sampleAt(2e6 + middleOfFrame(15, 30), true);
  ASSERT_TRUE(sample) << player.error();
  // The request is 2.5167 s; less one length of 2 s that leaves 0.5167 s, which is within frame
  // 15, starting at 15 / 30 = 0.5 s.
  EXPECT_NEAR(sample->base->time, 0.5, 1e-6);
  EXPECT_LE(largestDifference(*sample->base, expected[15]), 2);
  // This request is earlier than the last one in absolute time, yet later within the loop (1.9167
  // s after 0.5167 s). Frame 57 starts at 1.9 s.
  sample = player.sampleAt(middleOfFrame(57, 30), true);
  ASSERT_TRUE(sample);
  EXPECT_NEAR(sample->base->time, 1.9, 1e-6);
  // Then 0.1 s: the video wrapped, the player seeks back.
  sample = player.sampleAt(4e6 + middleOfFrame(3, 30), true);
  ASSERT_TRUE(sample);
  EXPECT_NEAR(sample->base->time, 0.1, 1e-6);
  // Comparing the picture as well shows that the seek back reached frame 3 itself and did not
  // merely relabel a frame from the end of the clip.
  EXPECT_LE(largestDifference(*sample->base, expected[3]), 2);
  EXPECT_EQ(sample->overlay, nullptr);
}

// Kept are source frames 0, 3, 6 and so on, at 0, 0.12 and 0.24 s. The backslash in the filter
// keeps ffmpeg from taking the comma inside mod() as the start of another filter.
TEST_F(VideoPlayerTest, ARequestBetweenShortFramesBlendsTheLastShownWithTheNext) {
  // Every third frame of 25 fps kept: frames 0.12 s apart that each last 0.04 s.
  const fs::path path = makeTestVideo(folder_.path() / "gaps.mkv", 32, 32, 25, 2,
                                      "-vf select='not(mod(n\\,3))' -vsync vfr -c:v libx264");
  VideoPlayer player(path, 0, "gaps");
  auto sample = player.sampleAt(10'000, false);
  ASSERT_TRUE(sample) << player.error();
  EXPECT_NEAR(sample->base->time, 0, 1e-9);
  // The blend below depends on this: only if the first frame ends at 0.04 s is there a gap before
  // the next one at 0.12 s. Were the duration stretched to 0.12 s, 90 ms would still be inside the
  // first frame.
  ASSERT_NEAR(sample->base->duration, 0.04, 1e-9);
  EXPECT_EQ(sample->overlay, nullptr);
  sample = player.sampleAt(90'000, false);
  ASSERT_TRUE(sample);
  EXPECT_NEAR(sample->base->time, 0, 1e-9);
  ASSERT_NE(sample->overlay, nullptr);
  EXPECT_NEAR(sample->overlay->time, 0.12, 1e-9);
  // The weight is the share of the way from one frame's start to the next one's: 0.09 / 0.12 =
  // 0.75.
  EXPECT_DOUBLE_EQ(sample->overlayWeight, 0.75);
  // The next frame was returned last now: it shows alone.
  sample = player.sampleAt(100'000, false);
  ASSERT_TRUE(sample);
  EXPECT_NEAR(sample->base->time, 0.12, 1e-9);
  EXPECT_EQ(sample->overlay, nullptr);
  // Close to the next frame (weight 0.95 or more) it shows alone.
  sample = player.sampleAt(130'000, false);
  // From the frame at 0.12 s to the one at 0.24 s the weight would be (0.235 - 0.12) / 0.12, about
  // 0.958, which is over the limit of 0.95.
  sample = player.sampleAt(235'000, false);
  ASSERT_TRUE(sample);
  EXPECT_NEAR(sample->base->time, 0.24, 1e-9);
  EXPECT_EQ(sample->overlay, nullptr);
}

TEST_F(VideoPlayerTest, StartTimesAreClampedIntoTheVideo) {
  struct Case {
    double start, duration, expected;
  };
  // Negative and non-finite starts become 0. A start past the end becomes the duration less 0.05
  // s, so 12 in a 10 s video gives 9.95. A duration of 0 or NaN counts as unknown and leaves the
  // start alone. In the last case 0.01 - 0.05 is negative, so the result is held at 0.
  const Case cases[] = {{-1, 10, 0}, {NAN, 10, 0}, {INFINITY, 10, 0}, {0, 10, 0}, {3, 10, 3}, {12, 10, 9.95},
                        {3, 0, 3},   {3, NAN, 3},  {0.02, 0.01, 0}};
  for (const Case& test : cases) {
    EXPECT_DOUBLE_EQ(clampVideoStart(test.start, test.duration), test.expected) << test.start << " " << test.duration;
  }
  const fs::path path = makeTestVideo(folder_.path() / "short.mp4", 32, 32, 25, 2);
  // Beyond the end it starts 0.05 s before it (the frame at 1.92 s of 2 s), not at the last frame.
  VideoPlayer player(path, 30, "short");
  // The start of 30 s is clamped to 2 - 0.05 = 1.95 s, inside frame 48, which covers 1.92 to 1.96
  // s. The request for 1 s lies before that start, and the player answers with the frame it
  // started on.
  const auto sample = player.sampleAt(1e6, false);
  ASSERT_TRUE(sample) << player.error();
  EXPECT_NEAR(sample->base->time, 1.92, 1e-6);
}

TEST_F(VideoPlayerTest, FilesWithoutAVideoFailWithTheirText) {
  const fs::path audio = folder_.path() / "tone.wav";
  ASSERT_TRUE(testing::runFfmpeg("-f lavfi -i sine=duration=1 '" + audio.string() + "'"));
  const fs::path absent = folder_.path() / "absent.mp4";
  const fs::path text = folder_.path() / "notes.mp4";
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // player opens the file.
  std::ofstream(text) << "not a video at all";
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {audio, "no video track in " + audio.string()},
      {absent, "cannot open " + absent.string() + ": No such file or directory"},
      {text, "cannot open " + text.string() + ": Invalid data found when processing input"},
  };
  for (const Case& test : cases) {
    VideoPlayer player(test.path, 0, "x");
    // Making the player reports nothing; the failure shows as an empty sample, with the reason in
    // error().
    EXPECT_FALSE(player.sampleAt(0, true));
    EXPECT_TRUE(player.failed());
    EXPECT_EQ(player.error(), test.error);
    // The failure lasts: a later request at another time is refused too.
    EXPECT_FALSE(player.sampleAt(1e6, false));
  }
}

TEST_F(VideoPlayerTest, DurationsComeFromTheLastPacketWhenTheContainerOnlyEstimatesThem) {
  const fs::path path =
      makeTestVideo(folder_.path() / "stream.flv", 32, 32, 25, 2, "-c:v libx264 -flvflags no_duration_filesize");
  auto decoder = VideoDecoder::start(path);
  ASSERT_TRUE(decoder->waitReady()) << decoder->error();
  // FLV packets carry no duration: the last one ends where it starts.
  EXPECT_NEAR(decoder->duration(), 1.96, 1e-6);

  // The same 50 frames in an MP4 give the full 2 s, because here the last frame's 0.04 s counts as
  // well. In the FLV the last packet starts at 49 / 25 = 1.96 s, and that is the result.
  const fs::path mp4 = makeTestVideo(folder_.path() / "clip.mp4", 32, 32, 25, 2);
  auto fromHeader = VideoDecoder::start(mp4);
  ASSERT_TRUE(fromHeader->waitReady());
  EXPECT_NEAR(fromHeader->duration(), 2.0, 1e-6);
}

TEST_F(VideoPlayerTest, FramesCarryRotationAspectRangeAndAConvertedLayout) {
  struct Case {
    const char* name;
    std::string output;
    int rotationMatrix;  // 0: none
    int rotation;
    int displayWidth;
    int colorRange;  // 0 unspecified, 2 full
  };
  // A matrix of -90 is expected as a rotation of 90 and one of +90 as 270, so the frame carries
  // the opposite angle, taken within 0 to 359. Display sizes are those before the turn. A sample
  // aspect of 2/1 doubles only the width, from 64 to 128.
  const Case cases[] = {
      {"minus90.mp4", "-c:v libx264", -90, 90, 64, 0},
      {"plus90.mp4", "-c:v libx264", 90, 270, 64, 0},
      {"wide.mp4", "-c:v libx264 -vf setsar=2/1", 0, 0, 128, 0},
      {"full.mp4", "-c:v libx264 -color_range pc", 0, 0, 64, 2},
      {"jpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p", 0, 0, 64, 2},
      {"planar444.mp4", "-c:v libx264 -pix_fmt yuv444p", 0, 0, 64, 0},
  };
  for (const Case& test : cases) {
    const fs::path path = makeTestVideo(folder_.path() / test.name, 64, 48, 25, 1, test.output);
    // Has to come before the player is made, which would otherwise open the file without the
    // matrix.
    if (test.rotationMatrix != 0) testing::setDisplayRotation(path, test.rotationMatrix);
    VideoPlayer player(path, 0, "x");
    const auto sample = player.sampleAt(middleOfFrame(3, 25), false);
    ASSERT_TRUE(sample) << test.name << ": " << player.error();
    const DecodedFrame& frame = *sample->base;
    EXPECT_EQ(frame.rotation, test.rotation) << test.name;
    EXPECT_EQ(frame.displayWidth, test.displayWidth) << test.name;
    EXPECT_EQ(frame.displayHeight, 48) << test.name;
    EXPECT_EQ(frame.colorRange, test.colorRange) << test.name;
    // All three accepted layouts are 8-bit with chroma at half width and half height. The yuv444p
    // clip has full-size chroma, so it passes only if the frame was converted.
    const int format = frame.picture->format;
    EXPECT_TRUE(format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_NV12)
        << test.name << ": " << format;
  }
}

TEST_F(VideoPlayerTest, TheDecoderThreadIsNamedAndStopsWhileItsQueueIsFull) {
  const fs::path path = makeTestVideo(folder_.path() / "long.mp4", 32, 32, 25, 4);
  auto decoder = VideoDecoder::start(path);
  ASSERT_TRUE(decoder->waitReady());
  decoder->restart(0);
  // A frame in hand shows that the thread has started and is decoding before its name is looked
  // up.
  ASSERT_TRUE(decoder->pop());
  bool named = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    // Linux lists each thread of the process under /proc/self/task, and comm holds its name, at
    // most 15 characters, followed by a newline that getline removes.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "tso.video.dec";
  }
  EXPECT_TRUE(named);
  // The thread now waits with four frames queued; destruction wakes and joins it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The clip has 100 frames, far more than the queue takes, so the thread cannot have finished by
  // itself. The limit of 2 s tells a prompt wake-up from a slow one.
  const auto start = std::chrono::steady_clock::now();
  decoder.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(VideoPlayerTest, ARestartDropsTheQueuedFramesOfTheOldRequest) {
  const fs::path path = makeTestVideo(folder_.path() / "seek.mp4", 32, 32, 25, 4);
  auto decoder = VideoDecoder::start(path);
  ASSERT_TRUE(decoder->waitReady());
  decoder->restart(0);
  auto first = decoder->pop();
  ASSERT_TRUE(first);
  EXPECT_NEAR(first->time, 0, 1e-9);
  // At 2.5 s the first frame is the one at or just before the target, then those after it.
  decoder->restart(2.5);
  auto held = decoder->pop();
  ASSERT_TRUE(held);
  // 2.5 s * 25 is 62.5, so the frame at or before the target is number 62, at 62 / 25 = 2.48 s,
  // and the next is at 2.52 s. A frame left over from the first request would have a time close to
  // 0.
  EXPECT_NEAR(held->time, 2.48, 1e-6);
  auto after = decoder->pop();
  ASSERT_TRUE(after);
  EXPECT_NEAR(after->time, 2.52, 1e-6);
  EXPECT_GT(after->id, held->id);
}

// Adds one 4 s clip and a provider that counts its calls, so a test can tell a player that was
// kept from one that was made anew. The provider captures the fixture and must not outlive it.
class VideoPlayerCacheTest : public VideoPlayerTest {
 protected:
  void SetUp() override { clip_ = makeTestVideo(folder_.path() / "clip.mp4", 32, 32, 25, 4); }
  std::function<fs::path()> provider() {
    return [this] {
      ++asked_;
      return clip_;
    };
  }
  fs::path clip_;
  int asked_ = 0;
};

TEST_F(VideoPlayerCacheTest, ANonLoopingPlayerIsRemadeOnlyForARequestMoreThanASecondBack) {
  VideoPlayerCache cache(2);
  VideoPlayer* player = cache.acquire("a", provider(), 3, false);
  ASSERT_NE(player, nullptr);
  EXPECT_DOUBLE_EQ(player->startSeconds(), 3);
  // Moves the player to 3 s, the position from which the two requests below count as 0.5 s and 1.5
  // s back.
  ASSERT_TRUE(player->sampleAt(3e6, false));
  EXPECT_EQ(cache.acquire("a", provider(), 2.5, false), player);
  EXPECT_EQ(asked_, 1);
  // The old pointer is not used after this call, because the player for this key has been
  // replaced.
  VideoPlayer* remade = cache.acquire("a", provider(), 1.5, false);
  ASSERT_NE(remade, nullptr);
  EXPECT_DOUBLE_EQ(remade->startSeconds(), 1.5);
  EXPECT_EQ(asked_, 2);
  EXPECT_EQ(cache.acquire("b", provider(), 1.5, true)->startSeconds(), 0) << "a looping video starts at 0";
}

TEST_F(VideoPlayerCacheTest, ATheThirdKeyEvictsTheLeastRecentlyUsed) {
  VideoPlayerCache cache(2);
  cache.acquire("a", provider(), 0, true);
  cache.acquire("b", provider(), 0, true);
  // Using "a" again makes "b" the oldest, so "c" takes the place of "b". The provider is not asked
  // for a player already held, hence three calls for four requests.
  cache.acquire("a", provider(), 0, true);
  cache.acquire("c", provider(), 0, true);
  EXPECT_TRUE(cache.holds("a"));
  EXPECT_FALSE(cache.holds("b"));
  EXPECT_TRUE(cache.holds("c"));
  EXPECT_EQ(asked_, 3);
  // A provider without a path yields no player, and the failed request leaves the two held players
  // in place.
  EXPECT_EQ(cache.acquire("d", [] { return fs::path(); }, 0, true), nullptr);
  EXPECT_FALSE(cache.holds("d"));
  EXPECT_EQ(cache.size(), 2u);
}

TEST_F(VideoPlayerCacheTest, OnlyAnEndedLoopingPlayerIsDropped) {
  VideoPlayerCache cache(2);
  VideoPlayer* player = cache.acquire("a", provider(), 0, false);
  // 9 s is past the end of the 4 s clip, which marks the player as ended.
  ASSERT_TRUE(player->sampleAt(9e6, false));
  ASSERT_TRUE(player->ended());
  // The flag passed here decides, not the one given to acquire. Without looping the ended player
  // stays and can go on showing its last frame; with it the player is dropped.
  cache.dropIfEnded("a", false);
  EXPECT_TRUE(cache.holds("a"));
  cache.dropIfEnded("a", true);
  EXPECT_FALSE(cache.holds("a"));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
