#include "engine/video/layers/scenes/native_background.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/video/gl/tests/test_context.h"
#include "engine/video/gl/tests/video_fixture.h"

namespace tessaro::audio_engine::video {
namespace {

namespace fs = std::filesystem;
using Pixel = std::array<int, 4>;

class NativeBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
    layer_ = std::make_unique<NativeBackground>(&spec_);
    std::string error;
    ASSERT_TRUE(layer_->setUp({gl_, context_.get(), &spec_}, error)) << error;
  }

  // Clears a canvas of the size to the colour, as the export clears to black, and draws the scene.
  void draw(int width, int height, std::array<float, 4> clear = {0, 0, 0, 1}) {
    target_ = std::make_unique<Framebuffer>(gl_, width, height);
    target_->bind();
    gl_->glClearColor(clear[0], clear[1], clear[2], clear[3]);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    scene_.settings = &settings_;
    scene_.track = track_.mixRecordKey.empty() ? nullptr : &track_;
    layer_->draw({gl_, &inputs_, &scene_, target_.get(), nullptr});
  }

  // The pixel at canvas (x, y), y counted from the top.
  Pixel at(int x, int y) {
    target_->bind();
    return testing::readPixel(*gl_, x, static_cast<int>(target_->height()) - 1 - y);
  }

  fs::path png(const std::string& name, const std::string& spec) {
    const fs::path path = folder_.path() / name;
    EXPECT_TRUE(testing::writePngFixture(path, spec));
    return path;
  }

  testing::TempFolder folder_;
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
  ExportSpec spec_;
  SettingsRecord settings_;
  TrackEntry track_;
  FrameInputs inputs_;
  SceneState scene_;
  std::unique_ptr<NativeBackground> layer_;
  std::unique_ptr<Framebuffer> target_;
};

void expectNear(const Pixel& actual, const Pixel& expected, int tolerance, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i;
}

TEST(NativeBackgroundKinds, DrawsEveryKindButTheShaderScenes) {
  ExportSpec spec;
  NativeBackground layer(&spec);
  EXPECT_STREQ(layer.name(), "background");
  SceneState scene;
  EXPECT_TRUE(layer.drawsBackground(scene));
  SettingsRecord settings;
  scene.settings = &settings;
  for (const char* kind : {"color", "gradient", "image", "album", "video", "", "webcam"}) {
    settings.background = kind;
    EXPECT_TRUE(layer.drawsBackground(scene)) << kind;
  }
  for (const char* kind : {"animation", "shadertoy", "lucid"}) {
    settings.background = kind;
    EXPECT_FALSE(layer.drawsBackground(scene)) << kind;
  }
  EXPECT_EQ(layer.prepareFrame(scene, FrameInputs()), nullptr);
}

TEST_F(NativeBackgroundTest, FillsWithTheColourOrOpaqueBlack) {
  struct Case {
    const char* kind;
    const char* colour;
    Pixel expected;
  };
  const Case cases[] = {
      {"color", "#336699", {51, 102, 153, 255}},
      {"color", "rgba(255, 0, 0, 0.5)", {128, 0, 127, 255}},  // half red over the blue clear
      {"color", "no colour", {0, 0, 0, 255}},
      {"webcam", "#336699", {0, 0, 0, 255}},
  };
  for (const Case& test : cases) {
    settings_.background = test.kind;
    settings_.color = test.colour;
    draw(7, 5, {0, 0, 1, 1});
    for (auto [x, y] : {std::pair{0, 0}, std::pair{6, 4}, std::pair{3, 2}}) {
      expectNear(at(x, y), test.expected, 1, std::string(test.kind) + " " + test.colour);
    }
  }
  scene_ = {};
  target_ = std::make_unique<Framebuffer>(gl_, 3, 3);
  layer_->draw({gl_, &inputs_, &scene_, target_.get(), nullptr});
  EXPECT_EQ(at(1, 1), (Pixel{0, 0, 0, 255})) << "a scene without settings";
}

TEST_F(NativeBackgroundTest, GradientGlowsFromItsCentre) {
  settings_.background = "gradient";
  settings_.gradientColor = "#FF8000";
  settings_.gradientBaseColor = "";
  for (const char* position : {"center", "left"}) {
    settings_.gradientPosition = position;
    const int W = 64, H = 36;
    draw(W, H);
    const double cx = (std::string(position) == "center" ? 0.5 : 0.3) * W;
    const double cy = (std::string(position) == "center" ? 0.5 : 0.2) * H;
    const double radius = std::hypot(std::max(W - cx, cx), std::max(H - cy, cy)) * 0.7;
    const std::array<double, 3> glow = {255, 128, 0};
    const std::array<double, 3> base = {0x0B, 0x0F, 0x14};
    for (auto [x, y] : {std::pair{32, 18}, std::pair{19, 7}, std::pair{0, 0}, std::pair{63, 35}, std::pair{40, 30}}) {
      const double t = std::clamp(std::hypot(x + 0.5 - cx, y + 0.5 - cy) / radius, 0.0, 1.0);
      const Pixel pixel = at(x, y);
      for (int c = 0; c < 3; ++c) {
        // The dither adds at most 1/255 of what is left to white.
        const double expected = glow[c] + (base[c] - glow[c]) * t;
        EXPECT_GE(pixel[c], std::floor(expected) - 1) << position << " " << x << "," << y;
        EXPECT_LE(pixel[c], std::ceil(expected) + 1) << position << " " << x << "," << y;
      }
      EXPECT_EQ(pixel[3], 255);
    }
  }
  draw(1, 1);  // a glow radius of at least 1
  EXPECT_EQ(at(0, 0)[3], 255);
}

TEST_F(NativeBackgroundTest, ImagesFillTheColourAndFitThePicture) {
  settings_.background = "image";
  settings_.color = "#00FF00";
  // An empty key leaves the clear as it was; a key not listed fills only the colour.
  draw(8, 8, {0, 0, 1, 1});
  EXPECT_EQ(at(4, 4), (Pixel{0, 0, 255, 255}));
  settings_.backgroundImageKey = "missing";
  draw(8, 8);
  EXPECT_EQ(at(4, 4), (Pixel{0, 255, 0, 255}));

  // 4 x 3 rows: red, white, blue, each row of one colour.
  spec_.assets.backgroundImages["rows"] =
      png("rows.png", R"({"width":4,"height":3,"colour":2,"pixels":")"
                      R"(ff0000ff0000ff0000ff0000ffffffffffffffffffffffff0000ff0000ff0000ff0000ff"})");
  settings_.backgroundImageKey = "rows";
  // cover in 32 x 18: the rectangle (0, -3, 32, 24), each picture row 8 canvas rows tall, its
  // texel centres at canvas rows 1, 9 and 17. Pixel centres lie half a row off them, so each reads
  // 1/16 of its neighbour row through the linear filter.
  settings_.backgroundImageSize = "cover";
  draw(32, 18);
  EXPECT_EQ(at(16, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(16, 1), (Pixel{255, 16, 16, 255}));
  EXPECT_EQ(at(16, 9), (Pixel{239, 239, 255, 255}));
  EXPECT_EQ(at(0, 17), (Pixel{0, 0, 255, 255}));
  // contain: the rectangle (4, 0, 24, 18) with the colour at both sides.
  settings_.backgroundImageSize = "contain";
  draw(32, 18);
  EXPECT_EQ(at(2, 9), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(29, 9), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(16, 0), (Pixel{255, 0, 0, 255}));
  settings_.backgroundImageSize = "fill";
  draw(32, 18);
  EXPECT_EQ(at(1, 1), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(31, 17), (Pixel{0, 0, 255, 255}));
}

TEST_F(NativeBackgroundTest, PicturesArePremultipliedAndAFailedLoadIsNeverRetried) {
  settings_.background = "image";
  settings_.color = "black";
  settings_.backgroundImageSize = "fill";
  spec_.assets.backgroundImages["half"] = png("half.png", R"({"width":1,"height":1,"colour":6,"pixels":"c8643280"})");
  settings_.backgroundImageKey = "half";
  draw(4, 4);
  // (200, 100, 50, 128) is kept as (100, 50, 25, 128) and drawn over black.
  expectNear(at(2, 2), {100, 50, 25, 255}, 1, "premultiplied");

  const fs::path broken = folder_.path() / "broken.png";
  std::ofstream(broken) << "not yet a picture";
  spec_.assets.backgroundImages["broken"] = broken;
  settings_.backgroundImageKey = "broken";
  settings_.color = "#102030";
  draw(4, 4);
  EXPECT_EQ(at(2, 2), (Pixel{16, 32, 48, 255}));
  png("broken.png", R"({"width":1,"height":1,"colour":0,"pixels":"ff"})");
  draw(4, 4);
  EXPECT_EQ(at(2, 2), (Pixel{16, 32, 48, 255})) << "the failure was recorded";
}

// A picture wider than GL's texture limit is scaled down to it and drawn, not left black.
TEST_F(NativeBackgroundTest, APictureWiderThanTheTextureLimitIsScaledDown) {
  GLint limit = 0;
  gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
  ASSERT_GT(limit, 0);
  const int width = limit + 2;
  std::string pixels;
  for (int i = 0; i < width; ++i) pixels += "ff0000";
  spec_.assets.backgroundImages["wide"] =
      png("wide.png", R"({"width":)" + std::to_string(width) + R"(,"height":1,"colour":2,"pixels":")" + pixels + "\"}");
  settings_.background = "image";
  settings_.color = "#00FF00";
  settings_.backgroundImageKey = "wide";
  settings_.backgroundImageSize = "fill";
  draw(8, 8);
  EXPECT_EQ(at(4, 4), (Pixel{255, 0, 0, 255}));
}

TEST_F(NativeBackgroundTest, AlbumArtIsASquareOnBlack) {
  settings_.background = "album";
  track_.mixRecordKey = "t1";
  track_.albumImage = png("art.png", R"({"width":1,"height":1,"colour":2,"pixels":"c0a080"})");
  // 40 x 20: the square of side 15 at (12.5, 2).
  draw(40, 20, {0, 0, 1, 1});
  EXPECT_EQ(at(20, 10), (Pixel{192, 160, 128, 255}));
  EXPECT_EQ(at(5, 10), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(at(20, 18), (Pixel{0, 0, 0, 255}));
  expectNear(at(12, 10), {96, 80, 64, 255}, 1, "the half-covered left edge");
  track_.albumImage.clear();
  draw(40, 20, {0, 0, 1, 1});
  EXPECT_EQ(at(20, 10), (Pixel{0, 0, 0, 255}));
}

// A video whose frame k has luma 16 + 8k and neutral chroma, losslessly coded.
fs::path rampVideo(const fs::path& path, double seconds) {
  testing::runFfmpeg("-f lavfi -i color=c=black:s=32x16:r=25:d=" + std::to_string(seconds) +
                     ",format=yuv420p,geq=lum='16+8*mod(N\\,25)':cb=128:cr=128 -c:v libx264 -qp 0 '" +
                     path.string() + "'");
  return path;
}

int rampValue(int frame) { return static_cast<int>(std::lround((frame % 25) * 8 * 255.0 / 219.0)); }

TEST_F(NativeBackgroundTest, VideoFramesConvertFromLimitedRangeYuv) {
  const fs::path clip = rampVideo(folder_.path() / "ramp.mp4", 1);
  settings_.background = "video";
  settings_.backgroundVideoSource = "custom";
  settings_.backgroundVideoFileLocationPath = clip.string();
  settings_.backgroundImageSize = "fill";
  track_.mixRecordKey = "t1";
  // Every frame in turn: the decoder's buffer pool reuses planes, yet each shows its own picture.
  for (int k = 0; k < 25; ++k) {
    inputs_.frame.seconds = (k + 0.5) / 25;
    draw(32, 16);
    const int value = rampValue(k);
    expectNear(at(16, 8), {value, value, value, 255}, 2, "frame " + std::to_string(k));
  }
  EXPECT_EQ(layer_->videoTextures().size(), NativeBackground::kVideoTextures);
}

TEST_F(NativeBackgroundTest, AFourthFrameReusesTheLeastRecentlyUsedTexture) {
  const fs::path clip = rampVideo(folder_.path() / "ramp.mp4", 1);
  settings_.background = "video";
  settings_.backgroundVideoSource = "custom";
  settings_.backgroundVideoLastKnownFilePath = clip.string();
  track_.mixRecordKey = "t1";
  std::list<GLuint> firstThree;
  for (int k = 0; k < 3; ++k) {
    inputs_.frame.seconds = (k + 0.5) / 25;
    draw(32, 16);
  }
  firstThree = layer_->videoTextures();
  ASSERT_EQ(firstThree.size(), 3u);
  inputs_.frame.seconds = 3.5 / 25;
  draw(32, 16);
  const auto now = layer_->videoTextures();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now.front(), firstThree.back()) << "the least recently used texture converts the new frame";
}

TEST_F(NativeBackgroundTest, ATracksVideoFollowsTheBeatMap) {
  // Red for a second, then blue.
  const fs::path clip = folder_.path() / "two.mp4";
  ASSERT_TRUE(testing::runFfmpeg("-f lavfi -i color=c=red:s=32x16:r=25:d=1 -f lavfi -i color=c=blue:s=32x16:r=25:d=1 "
                                 "-filter_complex '[0][1]concat' -pix_fmt yuv420p -c:v libx264 -qp 0 '" +
                                 clip.string() + "'"));
  settings_.background = "video";
  settings_.backgroundVideoSource = "track";
  settings_.backgroundImageSize = "fill";
  track_.mixRecordKey = "t1";
  track_.mediaPath = clip.string();
  track_.startBeatIxInMix = 10;
  track_.durationSeconds = 1.8;
  track_.mixMap = {{0, 0.5}, {0.5, 0.5}, {1.0, 0.5}, {1.5, 0.5}};
  struct Case {
    double beat;
    bool blue;
  };
  // Beat 10.2 is 0.1 s in; 12.5 is 1.25 s in; 9 lies before the first mapped beat and 15 after
  // the last: both show the track's durationSeconds (1.8 s).
  for (const Case& test : {Case{10.2, false}, Case{12.5, true}, Case{9, true}, Case{10.9, false}, Case{15, true}}) {
    inputs_.frame.beat = test.beat;
    draw(32, 16);
    const Pixel pixel = at(16, 8);
    EXPECT_EQ(pixel[2] > 200, test.blue) << test.beat;
    EXPECT_EQ(pixel[0] > 200, !test.blue) << test.beat;
  }
}

// A clip stored landscape with a quarter-turn rotation is drawn as players show it: upright.
TEST_F(NativeBackgroundTest, ARotatedClipIsDrawnTurnedAsPlayersShowIt) {
  // 32 x 16 stored: the left half red, the right half blue.
  const fs::path clip = folder_.path() / "turned.mp4";
  ASSERT_TRUE(testing::runFfmpeg("-f lavfi -i color=c=red:s=16x16:r=25:d=1 -f lavfi -i color=c=blue:s=16x16:r=25:d=1 "
                                 "-filter_complex hstack,format=yuv420p -c:v libx264 -qp 0 '" +
                                 clip.string() + "'"));
  settings_.background = "video";
  settings_.backgroundVideoSource = "custom";
  settings_.backgroundVideoFileLocationPath = clip.string();
  settings_.backgroundImageSize = "contain";
  track_.mixRecordKey = "t1";
  const auto red = [](const Pixel& p) { return p[0] > 200 && p[2] < 60; };
  const auto blue = [](const Pixel& p) { return p[2] > 200 && p[0] < 60; };
  const struct {
    int matrixDegrees;  // the display matrix's angle; -90 turns the picture a quarter clockwise
    bool redOnTop;
  } turns[] = {{-90, true}, {90, false}};
  for (const auto& turn : turns) {
    testing::setDisplayRotation(clip, turn.matrixDegrees);
    layer_ = std::make_unique<NativeBackground>(&spec_);
    std::string error;
    ASSERT_TRUE(layer_->setUp({gl_, context_.get(), &spec_}, error)) << error;
    inputs_.frame.seconds = 0.5;
    // Shown 16 x 32, the picture fills a portrait canvas: one colour above the other, none beside.
    draw(16, 32);
    const Pixel top = at(8, 4);
    const Pixel bottom = at(8, 27);
    EXPECT_TRUE(turn.redOnTop ? red(top) : blue(top)) << turn.matrixDegrees << ": top " << top[0] << "," << top[2];
    EXPECT_TRUE(turn.redOnTop ? blue(bottom) : red(bottom))
        << turn.matrixDegrees << ": bottom " << bottom[0] << "," << bottom[2];
    EXPECT_EQ(at(2, 16), at(13, 16)) << turn.matrixDegrees << ": a row across is one colour";
  }
}

TEST_F(NativeBackgroundTest, AVideoWithoutAFileShowsTheBackgroundImageOrBlack) {
  settings_.background = "video";
  settings_.backgroundVideoSource = "custom";
  settings_.backgroundVideoFileLocationPath = (folder_.path() / "gone.mp4").string();
  settings_.color = "#FFFFFF";
  track_.mixRecordKey = "t1";
  draw(8, 8, {0, 0, 1, 1});
  EXPECT_EQ(at(4, 4), (Pixel{0, 0, 0, 255}));
  spec_.assets.backgroundImages["still"] = png("still.png", R"({"width":1,"height":1,"colour":2,"pixels":"204060"})");
  settings_.backgroundImageKey = "still";
  settings_.backgroundImageSize = "contain";
  draw(16, 8);
  EXPECT_EQ(at(8, 4), (Pixel{32, 64, 96, 255}));
  EXPECT_EQ(at(1, 4), (Pixel{255, 255, 255, 255})) << "the colour at the sides";
  track_.mixRecordKey.clear();  // no track: black
  draw(16, 8, {0, 0, 1, 1});
  EXPECT_EQ(at(8, 4), (Pixel{0, 0, 0, 255}));
}

}  // namespace
}  // namespace tessaro::audio_engine::video
