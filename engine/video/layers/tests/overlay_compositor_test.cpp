/*
 * Checks the transition shapes as plain arithmetic first, then the compositor by drawing on a 64 x
 * 36 test context and reading pixels back. The fixture's current picture is red and its outgoing
 * one blue, so the red and blue channels of a pixel tell which picture shows there. A fixture test
 * sets fields of the shared scene, composes, and compares pixels; the scene keeps its fields from
 * one compose to the next, so a later step inherits whatever an earlier one set. Where rounding
 * can differ, the comparison allows one step of 255.
 */
#include "engine/video/layers/compositor/overlay_compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

using Pixel = std::array<int, 4>;

TEST(TransitionShapes, GlitchSlicesFollowTheirRows) {
  std::vector<GlitchSlice> slices;
  std::uint32_t state = 1;
  glitchSlices(1080, 0, state, slices);
  // n = 54: candidate i starts at 54 i with min(54 (i + 1), 1080 - 54 i) rows; from i = 20 on none.
  ASSERT_EQ(slices.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(slices[i].top, 54 * i);
    // The heights grow up to i = 9 (540 rows, 594 left); from i = 10 the rows left are the smaller
    // number, down to 54 at i = 19.
    EXPECT_EQ(slices[i].rows, std::min(54 * (i + 1), 1080 - 54 * i));
    EXPECT_GE(slices[i].shift, 0) << "no amplitude at progress 0: shifts in [0, 1)";
    EXPECT_LT(slices[i].shift, 1);
  }
  // At progress 0 every candidate draws r1 and r2, even those past the last row.
  std::uint32_t replay = 1;
  // That makes 108 draws for 20 slices kept. A candidate skipped without its draws would shift
  // every later number taken from the same state.
  for (int i = 0; i < 2 * 54; ++i) mulberry32(replay);
  EXPECT_EQ(state, replay);
  state = 1;
  // The list still holds the 20 slices from above, so an empty result also shows that a call
  // replaces the list and does not append to it.
  glitchSlices(1080, 1, state, slices);
  EXPECT_TRUE(slices.empty()) << "at the end no slice is left";
  glitchSlices(5, 0.5, state, slices);
  EXPECT_TRUE(slices.empty()) << "round(5 / 20) is 0";
}

TEST(TransitionShapes, VignetteHeartAndNoise) {
  const VignetteRadii quiet = vignetteRadii(0, 1920, 1080);
  // Half the diagonal, about 1101.45 here: the darkening is full at the corners and starts at 0.8
  // of that in silence, about 881.
  const double R = std::sqrt(1920.0 * 1920 + 1080.0 * 1080) / 2;
  EXPECT_DOUBLE_EQ(quiet.outer, R);
  EXPECT_DOUBLE_EQ(quiet.inner, 0.8 * R);
  EXPECT_DOUBLE_EQ(quiet.alpha, 0.25);
  // A level far above 1 still ends at alpha 0.7. An alpha above 1 would make the factor 1 - alpha
  // * t negative near the corners.
  const VignetteRadii loud = vignetteRadii(7, 1920, 1080);
  EXPECT_DOUBLE_EQ(loud.inner, 0.45 * R);
  EXPECT_DOUBLE_EQ(loud.alpha, 0.7);
  // NaN counts as silence, so a bad level gives the faintest vignette and no NaN reaches the
  // drawing.
  EXPECT_DOUBLE_EQ(vignetteRadii(NAN, 10, 10).alpha, 0.25);

  std::vector<std::array<double, 2>> points;
  heartOutline(200, 100, 0, points);
  ASSERT_GT(points.size(), 100u);
  // At progress 0 the whole outline shrinks to the centre of the canvas.
  for (const auto& point : points) EXPECT_EQ(point, (std::array<double, 2>{100, 50}));
  heartOutline(200, 100, 1, points);
  // The diagonal is about 223.6, so the point lies 34.94 above the centre, at y = 15.06.
  EXPECT_NEAR(points[0][1], 50 - 5 * std::sqrt(200.0 * 200 + 100 * 100) * 0.5 * 0.0625, 1e-9) << "the top dip";

  const auto noise = makeNoiseTexels();
  ASSERT_EQ(noise.size(), 262144u);
  // The first values pin the sequence: a changed generator, seed or order of draws shows here
  // before it shows as another dissolve pattern.
  EXPECT_EQ((std::vector<int>{noise[0], noise[1], noise[2], noise[3], noise[4], noise[5], noise[6]}),
            (std::vector<int>{5, 170, 199, 255, 189, 27, 128}));
}

TEST(TransitionShapes, TheBassMeterRisesWithBassAndRestsInSilence) {
  BassMeter meter;
  // A call without samples must neither read the pointer nor set the reference, which stays NaN
  // until the first real block.
  meter.update(nullptr, 0, 44100, 1.0 / 30);
  EXPECT_EQ(meter.level(), 0);
  EXPECT_TRUE(std::isnan(meter.referenceDb()));
  // One video frame of sound: 44100 / 30 = 1470 sample pairs, left and right interleaved.
  std::vector<float> silence(2 * 1470, 0.0f);
  meter.update(silence.data(), silence.size(), 44100, 1.0 / 30);
  // Silence has no finite level in dB, so the reference rests on a floor of -30.
  EXPECT_EQ(meter.referenceDb(), -30);
  EXPECT_EQ(meter.level(), 0);
  std::vector<float> bass(2 * 1470);
  for (std::size_t i = 0; i < 1470; ++i) {
    // 60 Hz makes exactly two periods in the 1/30 s block, the same on both channels.
    bass[2 * i] = bass[2 * i + 1] = static_cast<float>(0.8 * std::sin(2 * std::numbers::pi * 60 * double(i) / 44100));
  }
  meter.update(bass.data(), bass.size(), 44100, 1.0 / 30);
  // Its own peak: loudness 1, reached with the 40 ms attack.
  EXPECT_NEAR(meter.level(), 1 - std::exp(-(1.0 / 30) / 0.04), 1e-9);
  EXPECT_GT(meter.referenceDb(), -30);
}

// Holds a compositor with its two source pictures and its target, all of the encoder's 64 x 36, so
// canvas and pixel coordinates agree.
class OverlayCompositorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
    spec_.encoder.width = 64;
    spec_.encoder.height = 36;
    random_ = std::make_shared<JsRandom>(spec_.seed);
    compositor_ = makeOverlayCompositor(&spec_, random_);
    std::string error;
    // The encoder size must be in the spec before this call. ASSERT ends the set-up on failure,
    // and the tests then do not run on a half-made compositor.
    ASSERT_TRUE(compositor_->setUp({gl_, context_.get(), &spec_}, error)) << error;
    current_ = filled(1, 0, 0);
    outgoing_ = filled(0, 0, 1);
    output_ = std::make_unique<Framebuffer>(gl_, 64, 36);
    inputs_.frameMs = 1000.0 / 30;
  }

  std::unique_ptr<Framebuffer> filled(float r, float g, float b) {
    auto target = std::make_unique<Framebuffer>(gl_, 64, 36);
    // The clear goes to whichever framebuffer is bound, so this counts on the constructor leaving
    // the new target bound.
    gl_->glClearColor(r, g, b, 1);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    return target;
  }

  void compose(const std::string& style, bool withOutgoing = true) {
    scene_.transitionStyle = style;
    compositor_->compose(inputs_, *current_, withOutgoing ? outgoing_.get() : nullptr, scene_, *output_);
  }

  // The output pixel at canvas (x, y), y from the top.
  Pixel at(int x, int y) {
    output_->bind();
    // GL counts rows from the bottom, so canvas row 0 is GL row 35. The bind before it makes the
    // output the picture that is read.
    return testing::readPixel(*gl_, x, 35 - y);
  }

  // Declared first and so destroyed last: the compositor and the framebuffers go while their GL
  // context still exists.
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
  ExportSpec spec_;
  std::shared_ptr<JsRandom> random_;
  std::unique_ptr<OverlayCompositor> compositor_;
  std::unique_ptr<Framebuffer> current_;
  std::unique_ptr<Framebuffer> outgoing_;
  std::unique_ptr<Framebuffer> output_;
  FrameInputs inputs_;
  FrameScene scene_;
};

void expectNear(const Pixel& actual, const Pixel& expected, int tolerance, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " channel " << i;
}

TEST_F(OverlayCompositorTest, CrossfadesAndIrisesFromTheOutgoingPicture) {
  compose("crossfade", false);
  EXPECT_EQ(at(10, 10), (Pixel{255, 0, 0, 255})) << "no outgoing picture: the current one";
  scene_.totalMs = 1000;
  // 255 * 0.5 is 127.5, which may round either way; hence the tolerance of 1.
  scene_.remainingMs = 500;
  compose("crossfade");
  expectNear(at(10, 10), {128, 0, 128, 255}, 1, "half way");
  // The remaining 500 ms stay set, so the zero length alone has to rule the transition out; a
  // division by it would have no usable result.
  scene_.totalMs = 0;
  compose("crossfade");
  EXPECT_EQ(at(10, 10), (Pixel{255, 0, 0, 255})) << "a zero length draws no transition";

  scene_.totalMs = 1000;
  // The iris is timed by this field and not by remainingMs, which is still 500 from the crossfade.
  scene_.remainingBeforeMs = 1000;
  compose("iris");
  EXPECT_EQ(at(32, 18), (Pixel{0, 0, 255, 255})) << "the first frame: all outgoing";
  scene_.remainingBeforeMs = 500;  // radius 0.5 x 36 x 1.2 = 21.6
  compose("iris");
  EXPECT_EQ(at(32, 18), (Pixel{255, 0, 0, 255}));
  // The corner is about 36.7 from the centre, outside the radius of 21.6.
  EXPECT_EQ(at(0, 0), (Pixel{0, 0, 255, 255}));
}

TEST_F(OverlayCompositorTest, TheHeartGrowsOverTheOutgoingPicture) {
  // The heart follows transitionProgress; the millisecond fields keep their defaults here.
  scene_.transitionProgress = 0;
  compose("heart");
  EXPECT_EQ(at(32, 18), (Pixel{0, 0, 255, 255}));
  scene_.transitionProgress = 1;
  compose("heart");
  EXPECT_EQ(at(32, 18), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(0, 35), (Pixel{0, 0, 255, 255})) << "the corner stays outside the heart";
}

TEST_F(OverlayCompositorTest, TheNoiseDissolveSwitchesChannelsByThreshold) {
  scene_.transitionIndex = 3;
  scene_.transitionProgress = 0;
  compose("blend");
  EXPECT_EQ(at(5, 5), (Pixel{0, 0, 255, 255}));
  scene_.transitionProgress = 1;
  compose("blend");
  EXPECT_EQ(at(5, 5), (Pixel{255, 0, 0, 255}));
  scene_.transitionProgress = std::sqrt(0.5);
  compose("blend");
  // Each channel took one side or the other.
  int mixed = 0;
  for (int x = 0; x < 64; x += 3) {
    const Pixel pixel = at(x, 7);
    // Red comes from the current picture and blue from the outgoing one, and they switch
    // separately: a pixel may show both or neither, so each channel is tested by itself.
    EXPECT_TRUE(pixel[0] == 0 || pixel[0] == 255);
    EXPECT_TRUE(pixel[2] == 0 || pixel[2] == 255);
    mixed += pixel[0] == 255 ? 1 : 0;
  }
  // The loop samples 22 columns. Red in 4 to 18 of them proves that both pictures take part,
  // without pinning the pattern.
  EXPECT_GT(mixed, 3);
  EXPECT_LT(mixed, 19);
}

TEST_F(OverlayCompositorTest, GlitchSlicesShowTheOutgoingPictureWhereTheyLie) {
  scene_.transitionProgress = 0.5;
  compose("glitch");
  const auto& slices = compositor_->glitch();
  ASSERT_FALSE(slices.empty());  // n = round(36 / 20) = 2
  const GlitchSlice& first = slices.front();
  // A slice's top counts from the top of the canvas, as at() does, so it can be passed on
  // unchanged.
  EXPECT_EQ(at(32, first.top)[2], 255) << "inside a slice: the outgoing picture";
}

// The shader's own sums in floats: t = 0 leaves a pixel as it was.
float vignetteT(int x, int glRow, int width, int height, const VignetteRadii& radii) {
  // Distances run from pixel centres, hence the 0.5. Single precision matters: in doubles a pixel
  // on the edge of the inner circle could fall on the other side of 0.
  const float dx = float(x) + 0.5f - float(width) * 0.5f;
  const float dy = float(height) - (float(glRow) + 0.5f) - float(height) * 0.5f;
  const float inner = float(radii.inner);
  return std::clamp((std::sqrt(dx * dx + dy * dy) - inner) / (float(radii.outer) - inner), 0.0f, 1.0f);
}

// The hole is a box of pixels the vignette need not draw. It must hold no pixel with t above 0,
// and it must be large enough to be worth having, since an empty box would pass the first check by
// itself.
TEST(TransitionShapes, VignetteHoleHoldsOnlyPixelsTheVignetteLeaves) {
  struct Case {
    double level;
    int width, height;
    double minimumShare;  // of the canvas that the hole spares
  };
  // Level 1 has the smaller inner circle and so a lower share to reach. The 7 x 5 canvas asks for
  // a share of 0, so an empty box is allowed there.
  for (const Case& c : {Case{0, 1920, 1080, 0.6}, Case{1, 1920, 1080, 0.2}, Case{0.5, 1080, 1920, 0.3},
                        Case{0, 3840, 2160, 0.6}, Case{1, 64, 36, 0.15}, Case{0, 7, 5, 0.0}}) {
    const VignetteRadii radii = vignetteRadii(c.level, c.width, c.height);
    const PixelBox hole = vignetteHole(radii.inner, c.width, c.height);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " at level " +
                             std::to_string(c.level);
    // The box is half open, left to right and bottom to top in GL rows. These bounds come first
    // because the share and the loops below rely on them.
    ASSERT_LE(0, hole.left) << what;
    ASSERT_LE(hole.left, hole.right) << what;
    ASSERT_LE(hole.right, c.width) << what;
    ASSERT_LE(0, hole.bottom) << what;
    ASSERT_LE(hole.bottom, hole.top) << what;
    ASSERT_LE(hole.top, c.height) << what;
    const double share = double(hole.right - hole.left) * (hole.top - hole.bottom) / (double(c.width) * c.height);
    EXPECT_GE(share, c.minimumShare) << what;
    int touched = 0;
    for (int row = hole.bottom; row < hole.top; ++row) {
      for (int x = hole.left; x < hole.right; ++x) touched += vignetteT(x, row, c.width, c.height, radii) > 0;
    }
    EXPECT_EQ(touched, 0) << what;
  }
  // With right at 0 the box holds no column, which means that the whole canvas is drawn.
  EXPECT_EQ(vignetteHole(0.5, 4, 4).right, 0) << "a circle too small for a pixel of margin";
  EXPECT_EQ(vignetteHole(NAN, 4, 4).right, 0);
  EXPECT_EQ(vignetteHole(100, 0, 4).right, 0);
}

TEST_F(OverlayCompositorTest, VignetteDarkensEveryPixelOutsideTheInnerCircle) {
  // A picture of every colour, so that a pixel left out or drawn twice shows.
  std::vector<std::uint8_t> texels(64 * 36 * 4);
  // The pattern repeats after 251 bytes while a row takes 256, so a picture shifted by a row does
  // not match. The next line makes each texel opaque.
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = std::uint8_t(i * 37 % 251);
  for (std::size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
  gl_->glBindTexture(GL_TEXTURE_2D, current_->texture());
  gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 36, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  scene_.bassVignette = true;
  for (const bool inPlace : {false, true}) {
    if (inPlace) {
      // The picture composed where it was drawn: the output holds the picture before the compose.
      output_->bind();
      gl_->glBindTexture(GL_TEXTURE_2D, output_->texture());
      gl_->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 64, 36, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
      // This branch does not go through the helper, which otherwise sets the style.
      scene_.transitionStyle = "";
      compositor_->compose(inputs_, *output_, nullptr, scene_, *output_);
    } else {
      compose("", false);
    }
    // Read after the compose, so the expected values use the level the meter holds then.
    const VignetteRadii radii = vignetteRadii(compositor_->bassMeter().level(), 64, 36);
    std::vector<std::uint8_t> composed(texels.size());
    output_->bind();
    // Read-back and upload both start at the bottom row, so one index serves both arrays without a
    // flip.
    gl_->glReadPixels(0, 0, 64, 36, GL_RGBA, GL_UNSIGNED_BYTE, composed.data());
    int kept = 0;
    for (int row = 0; row < 36; ++row) {
      for (int x = 0; x < 64; ++x) {
        const std::size_t at = 4 * (std::size_t(row) * 64 + std::size_t(x));
        const float t = vignetteT(x, row, 64, 36, radii);
        for (std::size_t channel = 0; channel < 3; ++channel) {
          const double expected = texels[at + channel] * (1 - radii.alpha * t);
          if (t == 0) {
            // Pixels inside the circle must be equal to the last bit; blending them with a factor
            // of about 1 would already be too much.
            ASSERT_EQ(composed[at + channel], texels[at + channel]) << x << ", " << row << (inPlace ? " in place" : "");
          } else {
            ASSERT_NEAR(composed[at + channel], expected, 1) << x << ", " << row << (inPlace ? " in place" : "");
          }
        }
        kept += t == 0;
      }
    }
    // Between 720 and 2304 of the 2304 pixels, both ends excluded, so neither a missing vignette
    // nor one over the whole frame passes.
    EXPECT_GT(kept, 36 * 20) << "the frame has an undarkened middle";
    EXPECT_LT(kept, 36 * 64) << "and darkened corners";
  }
}

TEST_F(OverlayCompositorTest, ComposesInPlaceWhenTheCurrentPictureIsTheOutput) {
  scene_.totalMs = 1000;
  scene_.remainingMs = 500;
  scene_.fade = 0.5;
  compose("crossfade");
  const Pixel separate = at(10, 10);
  output_->bind();
  // The output gets the same red as the current picture, so both composes start from equal input
  // and must agree exactly.
  gl_->glClearColor(1, 0, 0, 1);
  gl_->glClear(GL_COLOR_BUFFER_BIT);
  compositor_->compose(inputs_, *output_, outgoing_.get(), scene_, *output_);
  EXPECT_EQ(at(10, 10), separate) << "the crossfade and the fade over the picture already in the output";
  expectNear(separate, {64, 0, 64, 255}, 1, "half of each picture, then half the colour");
}

TEST_F(OverlayCompositorTest, VignetteAndFadeDarkenTheFrame) {
  scene_.bassVignette = true;
  compose("");
  // Level 0: no darkening inside 0.8 of the half diagonal, alpha 0.25 at the corners.
  EXPECT_EQ(at(32, 18), (Pixel{255, 0, 0, 255}));
  const double R = std::sqrt(64.0 * 64 + 36 * 36) / 2;
  // The corner pixel lies 36.03 from the centre, R is 36.72 and the inner radius 29.37: t is about
  // 0.907 and red about 197.
  const double t = std::clamp((std::hypot(0.5 - 32, 0.5 - 18) - 0.8 * R) / (0.2 * R), 0.0, 1.0);
  expectNear(at(0, 0), {int(std::lround(255 * (1 - 0.25 * t))), 0, 0, 255}, 1, "the corner");
  // Switched off so that the fade is measured alone.
  scene_.bassVignette = false;
  scene_.fade = 0.5;
  compose("");
  expectNear(at(10, 10), {128, 0, 0, 255}, 1, "fade 0.5 gives half the colour");
  // A fade past 1 ends at black with the alpha still 255; it must not wrap or go below 0.
  scene_.fade = 1.5;
  compose("");
  EXPECT_EQ(at(10, 10), (Pixel{0, 0, 0, 255}));
}

TEST(OverlayCompositorSetUp, ElementsFailuresEndTheSetUp) {
  auto context = testing::makeTestContext();
  ASSERT_TRUE(context);
  ExportSpec spec;
  // The optional has to hold a value before its members are set below.
  spec.elements.emplace();
  ElementItem flash;
  flash.type = "beat-flash";
  flash.durationBeats = 4;
  spec.elements->items = {flash};
  spec.elements->spriteVertex = "/nonexistent/sprite.vert";
  auto compositor = makeOverlayCompositor(&spec, std::make_shared<JsRandom>(1));
  std::string error;
  EXPECT_FALSE(compositor->setUp({&context->gl(), context.get(), &spec}, error));
  // The whole text is compared: it carries the stage that failed and the path, passed up unchanged
  // through the compositor's set-up.
  EXPECT_EQ(error, "video elements: the sprite program: cannot read /nonexistent/sprite.vert");
}

}  // namespace
}  // namespace tessaro::audio_engine::video
