/*
 * Draws overlay elements into a 100 x 50 framebuffer through a test GL context and checks single
 * pixels, the texture cache, the error texts and the warnings. The fixture writes the shader
 * sources to a temporary folder, and a test fills elements_ with items, sprites or glyphs before
 * layer() sets up a GlElementsLayer from it. Drawing happens at the beat held in frame_, which
 * tests move to step through an element's span, and at() reads the result back from target_.
 */
#include "engine/video/elements/gl_elements_layer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/video/elements/tests/element_shaders.h"
#include "engine/video/gl/tests/test_context.h"

namespace tessaro::audio_engine::video {
namespace {

namespace fs = std::filesystem;
using Pixel = std::array<int, 4>;

class GlElementsLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::makeTestContext();
    ASSERT_TRUE(context_);
    gl_ = &context_->gl();
    // The temporary stream closes at the end of its statement, so the text is on disk before the
    // path is returned.
    auto write = [&](const char* name, const char* text) {
      std::ofstream(folder_.path() / name) << text;
      return folder_.path() / name;
    };
    elements_.spriteVertex = write("sprite.vert", testing::kSpriteVertex);
    elements_.spriteFragment = write("sprite.frag", testing::kSpriteFragment);
    elements_.shapeVertex = write("shape.vert", testing::kShapeVertex);
    elements_.shapeFragment = write("shape.frag", testing::kShapeFragment);
    frame_.width = 100;
    frame_.height = 50;
    frame_.bpm = 120;
    frame_.beat = 2;
  }

  // Spans beats 0 to 8, which holds the fixture's beat 2, with both animations set to none so that
  // the expected pixels stay simple.
  ElementItem item(const std::string& type, const std::string& key) {
    ElementItem made;
    made.key = key;
    made.type = type;
    made.startBeat = 0;
    made.durationBeats = 8;
    made.animationIn = made.animationOut = "none";
    return made;
  }

  // Null when setUp() fails, with its message in failure. The layer gets elements_ by address, so
  // a test fills the elements first and calls this afterwards.
  std::unique_ptr<GlElementsLayer> layer(std::string* failure = nullptr) {
    auto made = std::make_unique<GlElementsLayer>(&elements_);
    std::string error;
    const bool ready = made->setUp({gl_, context_.get(), &spec_}, error);
    if (failure != nullptr) *failure = error;
    if (!ready) return nullptr;
    return made;
  }

  void drawOnBlack(GlElementsLayer& elements) {
    // A new target for each call, so nothing of an earlier draw shows through. It has to be bound
    // before the clear, which acts on the bound framebuffer.
    target_ = std::make_unique<Framebuffer>(gl_, 100, 50);
    target_->bind();
    gl_->glClearColor(0, 0, 0, 1);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    elements.draw(*gl_, frame_, nullptr, 0, *target_);
  }

  // Takes y from the top, while GL counts rows from the bottom: at(50, 20) reads GL row 29.
  Pixel at(int x, int y) {
    target_->bind();
    return testing::readPixel(*gl_, x, 49 - y);
  }

  testing::TempFolder folder_;
  // Declared before target_ and so destroyed after it: members go in reverse order, and the
  // framebuffer's GL objects need a live context.
  std::unique_ptr<GlContext> context_;
  const GlFunctions* gl_ = nullptr;
  ExportSpec spec_;
  OverlayElements elements_;
  ElementsFrame frame_;
  std::unique_ptr<Framebuffer> target_;
};

TEST(ElementsLayerMaking, OnlyADescriptionWithItemsGetsALayer) {
  ExportSpec spec;
  EXPECT_EQ(makeElementsLayer(spec), nullptr);
  spec.elements.emplace();
  // Elements that are present but hold no items count as none.
  EXPECT_EQ(makeElementsLayer(spec), nullptr);
  ElementItem flash;
  flash.type = "audio-frame";
  flash.startBeat = 4;
  flash.durationBeats = 2;
  spec.elements->items = {flash};
  EXPECT_NE(makeElementsLayer(spec), nullptr);
  EXPECT_TRUE(hasElementOfType(spec.elements->items, "audio-frame"));
  // Types are compared whole: "audio" is not found inside "audio-frame".
  EXPECT_FALSE(hasElementOfType(spec.elements->items, "audio"));
  EXPECT_FALSE(anyElementVisibleAt(spec.elements->items, 3.99));
  EXPECT_TRUE(anyElementVisibleAt(spec.elements->items, 4));
  // 4 + 2 = 6 is the first beat after the span, while 4 itself is inside.
  EXPECT_FALSE(anyElementVisibleAt(spec.elements->items, 6));
}

TEST_F(GlElementsLayerTest, ShaderFilesThatCannotBeReadOrBuiltNameTheirProgram) {
  const fs::path missing = folder_.path() / "absent.vert";
  elements_.spriteVertex = missing;
  std::string error;
  EXPECT_FALSE(layer(&error));
  EXPECT_EQ(error, "video elements: the sprite program: cannot read " + missing.string());
  // With the sprite program readable again, setup gets as far as the shape program.
  elements_.spriteVertex = folder_.path() / "sprite.vert";
  std::ofstream(folder_.path() / "shape.frag") << "#version 300 es\nbroken";
  EXPECT_FALSE(layer(&error));
  // rfind from position 0 is a prefix test; what follows the prefix is the shader compiler's log,
  // whose wording depends on the GL driver.
  EXPECT_EQ(error.rfind("video elements: the shape program: fragment shader: ", 0), 0u) << error;
}

TEST_F(GlElementsLayerTest, DrawsShapesOverTheFrameAndNothingWhenNoneIsActive) {
  ElementItem square = item("shape", "square");
  square.variant = "rectangle";
  square.color = "#ff0000";
  elements_.items = {square};
  auto elements = layer();
  ASSERT_TRUE(elements);
  // A 10 x 10 box about (50, 25).
  drawOnBlack(*elements);
  EXPECT_EQ(at(50, 25), (Pixel{255, 0, 0, 255}));
  // The box covers columns 45 to 54 and rows 20 to 29, so this is its corner pixel, and columns 44
  // and 55 are the nearest ones outside.
  EXPECT_EQ(at(45, 20), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(at(44, 25), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(at(55, 25), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(elements->framesDrawn(), 1u);
  frame_.beat = 8;  // the span is half open
  drawOnBlack(*elements);
  EXPECT_EQ(at(50, 25), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(elements->framesDrawn(), 1u);
  // Starting from -1 keeps a query that writes nothing from passing as 0, the state with no
  // program bound.
  GLint program = -1;
  gl_->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  EXPECT_EQ(program, 0);
}

TEST_F(GlElementsLayerTest, PicturesAtScaleOneLandOnWholePixels) {
  ElementItem logo = item("logo", "logo");
  logo.x = 0.104;  // 10.4 px
  // 25 px, so the top edge is at 25 - 1 = 24 and the picture covers rows 24 and 25.
  logo.y = 0.5;
  elements_.items = {logo};
  ElementSprite sprite;
  sprite.element = "logo";
  sprite.path = folder_.path() / "green.png";
  sprite.originX = 1;
  sprite.originY = 1;
  ASSERT_TRUE(testing::writePngFixture(
      sprite.path, R"({"width":2,"height":2,"colour":6,"pixels":"00ff00ff00ff00ff00ff00ff00ff00ff"})"));
  elements_.sprites = {sprite};
  auto elements = layer();
  ASSERT_TRUE(elements);
  drawOnBlack(*elements);
  // round(10.4 - 1) + 1 = 10: the picture covers columns 9 and 10 exactly.
  EXPECT_EQ(at(9, 24), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(10, 25), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(at(11, 25), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(at(8, 25), (Pixel{0, 0, 0, 255}));
  // 2 x 2 pixels of 4 bytes.
  EXPECT_EQ(elements->cachedBytes(), 16u);
}

TEST_F(GlElementsLayerTest, AMissingPictureWarnsOnceForTheWholeExport) {
  ElementItem logo = item("logo", "logo");
  elements_.items = {logo};
  ElementSprite sprite;
  sprite.element = "logo";
  sprite.path = folder_.path() / "absent.png";
  elements_.sprites = {sprite};
  auto elements = layer();
  ASSERT_TRUE(elements);
  ::testing::internal::CaptureStderr();
  // Two draws, so a warning repeated for each frame would show up twice in the log.
  drawOnBlack(*elements);
  drawOnBlack(*elements);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "video elements: " + sprite.path.string() + ": cannot open " + sprite.path.string();
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "one warning only";
  // The cache has an entry for the failed picture as well, although nothing is drawn for it.
  EXPECT_TRUE(elements->caches(&elements_.sprites[0]));
  EXPECT_EQ(at(50, 25), (Pixel{0, 0, 0, 255}));
}

TEST_F(GlElementsLayerTest, TexturesStayWithinTheirBudgetExceptWhatOneFrameUses) {
  // One 4096 x 4096 picture (64 MiB as a texture) behind six sprite records: the cache counts each.
  const auto path = folder_.path() / "big.png";
  ASSERT_TRUE(testing::writePngFixture(path, R"({"width":4096,"height":4096,"colour":6,"zeros":true})"));
  for (int i = 0; i < 6; ++i) {
    const std::string key = "big" + std::to_string(i);
    ElementItem picture = item("logo", key);
    // Pictures 0 to 4 show from beat 0 to 4 and picture 5 from beat 4 to 8.
    picture.durationBeats = i < 5 ? 4 : 8;
    picture.startBeat = i == 5 ? 4 : 0;
    elements_.items.push_back(picture);
    ElementSprite sprite;
    sprite.element = key;
    sprite.path = path;
    elements_.sprites.push_back(sprite);
  }
  elements_.items[4].durationBeats = 8;  // the fifth shows in both frames
  auto elements = layer();
  ASSERT_TRUE(elements);
  constexpr std::uint64_t kPicture = 4096ull * 4096 * 4;
  frame_.beat = 2;  // five pictures, 320 MiB: all stay, this frame uses them
  drawOnBlack(*elements);
  EXPECT_EQ(elements->cachedBytes(), 5 * kPicture);
  frame_.beat = 5;  // the fifth and the sixth: the oldest two go
  drawOnBlack(*elements);
  // The sixth picture would bring the cache to 384 MiB; dropping sprites 0 and 1 leaves 4 x 64 =
  // 256 MiB, the budget exactly. Sprites 4 and 5 have to stay, as this frame draws them.
  EXPECT_EQ(elements->cachedBytes(), GlElementsLayer::kTextureBudget);
  EXPECT_FALSE(elements->caches(&elements_.sprites[0]));
  EXPECT_FALSE(elements->caches(&elements_.sprites[1]));
  EXPECT_TRUE(elements->caches(&elements_.sprites[2]));
  EXPECT_TRUE(elements->caches(&elements_.sprites[5]));
}

TEST_F(GlElementsLayerTest, TextDrawsTheAtlasSecondRowOverTheFirst) {
  ElementItem bpm = item("bpm", "tempo");
  elements_.items = {bpm};
  // Cells 4 px high: row 0 red, row 1 half-transparent white; one piece per character.
  ElementGlyphs glyphs;
  glyphs.element = "tempo";
  glyphs.atlas = folder_.path() / "atlas.png";
  glyphs.cellHeight = 4;
  glyphs.padding = 0;
  std::string pixels;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) pixels += y < 4 ? "ff0000ff" : "ffffff80";
  }
  ASSERT_TRUE(
      testing::writePngFixture(glyphs.atlas, R"({"width":8,"height":8,"colour":6,"pixels":")" + pixels + R"("})"));
  // The text is built from frame_.bpm, 120, so these seven characters are the ones the layer looks
  // up.
  for (const char* text : {"1", "2", "0", " ", "B", "P", "M"}) glyphs.pieces.push_back({text, 0, 8, 8});
  elements_.glyphs = {glyphs};
  auto elements = layer();
  ASSERT_TRUE(elements);
  drawOnBlack(*elements);  // "120 BPM": 7 pieces of 8 px, a 56 px box about (50, 25)
  const Pixel middle = at(50, 25);
  // White at 0x80 / 255 over red lifts green from 0 to 128 and leaves red at 255. In the reverse
  // order the opaque red would hide the white and green would be 0.
  EXPECT_NEAR(middle[0], 255, 1);
  EXPECT_NEAR(middle[1], 128, 1) << "half white over red";
  // The 56 px box runs from column 22 to 77.
  EXPECT_EQ(at(21, 25), (Pixel{0, 0, 0, 255}));
  EXPECT_NE(at(23, 25), (Pixel{0, 0, 0, 255}));
}

TEST_F(GlElementsLayerTest, AudioKindsWriteTheLiveAnalysisIntoTheFrame) {
  ElementItem frameItem = item("audio-frame", "frame");
  elements_.items = {frameItem};
  auto elements = layer();
  ASSERT_TRUE(elements);
  frame_.frameSeconds = 1.0 / 30;
  std::vector<float> block(2 * 2048, 0.25f);
  // drawOnBlack() passes no audio, so this test makes its own target and draws directly.
  target_ = std::make_unique<Framebuffer>(gl_, 100, 50);
  elements->draw(*gl_, frame_, block.data(), 2048, *target_);
  EXPECT_EQ(frame_.live.bands.size(), kLiveBands);
  EXPECT_EQ(frame_.live.history.size(), 1u);
  // 1/30 s at 15 history slots a second is half a slot.
  EXPECT_NEAR(frame_.live.phase, 0.5, 1e-9);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
