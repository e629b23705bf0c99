/*
 * Checks what is planned for a frame: which items show at a beat, with what opacity, position,
 * scale, text and picture. The tests build items and a frame with the two helpers, call
 * planElements and look at the instances it returns. elementText and layoutGlyphText are also
 * tested directly, as text making and glyph placing are separate steps.
 */
#include "engine/video/elements/element_planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tessaro::audio_engine::video {
namespace {

// The key is the type with -key appended; sprites and glyph sets in the tests below must name that
// key to belong to the item.
ElementItem item(const std::string& type, double start = 0, double duration = 16) {
  ElementItem made;
  made.key = type + "-key";
  made.type = type;
  made.startBeat = start;
  made.durationBeats = duration;
  return made;
}

// The seconds stay at their default, so tests of time-based texts or rotation set them afterwards.
ElementsFrame frameAt(double beat, double bpm = 120) {
  ElementsFrame frame;
  frame.beat = beat;
  frame.bpm = bpm;
  frame.width = 1920;
  frame.height = 1080;
  return frame;
}

TEST(ElementPlanner, AnItemShowsOverItsHalfOpenSpan) {
  OverlayElements elements;
  // The second and third items have an empty and a negative span, so the count of 1 at beat 4 also
  // shows that neither appears.
  elements.items = {item("beat-flash", 4, 2), item("beat-flash", 0, 0), item("beat-flash", 0, -1)};
  EXPECT_TRUE(planElements(elements, frameAt(3.99)).empty());
  EXPECT_EQ(planElements(elements, frameAt(4)).size(), 1u);
  EXPECT_EQ(planElements(elements, frameAt(5.99)).size(), 1u);
  EXPECT_TRUE(planElements(elements, frameAt(6)).empty());
}

TEST(ElementPlanner, FadesSlidesAndZoomsInAndOut) {
  OverlayElements elements;
  ElementItem shape = item("shape", 0, 8);
  shape.variant = "rectangle";
  shape.opacity = 1.5;
  elements.items = {shape};
  // 120 BPM: half a second a beat; 0.25 s fades are half a beat long.
  auto planned = planElements(elements, frameAt(4));
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_DOUBLE_EQ(planned[0].opacity, 1) << "1.5 is out of range: full opacity";
  // A quarter of a beat is half of the fade, yet the opacity is 0.75 rather than 0.5: the way in
  // is eased, while the way out further down is linear.
  planned = planElements(elements, frameAt(0.25));
  EXPECT_DOUBLE_EQ(planned[0].opacity, 0.75) << "halfway through the fade";
  // An opacity below 0 also counts as out of range and gives full opacity, not an invisible item.
  elements.items[0].opacity = -0.2;
  EXPECT_DOUBLE_EQ(planElements(elements, frameAt(4))[0].opacity, 1);

  elements.items[0].opacity = 1;
  elements.items[0].animationIn = "slide-up";
  elements.items[0].animationOut = "zoom";
  planned = planElements(elements, frameAt(0.25));
  // The eased slide still has 0.025 of the height to go: 27 px below the resting 540, so 567.
  EXPECT_DOUBLE_EQ(planned[0].y, (0.025 + 0.5) * 1080);
  // A quarter of a beat before the end, half of the fade is left: opacity 0.5, with the zoom down
  // to 0.9.
  planned = planElements(elements, frameAt(7.75));
  EXPECT_DOUBLE_EQ(planned[0].scale, 0.9);
  EXPECT_DOUBLE_EQ(planned[0].opacity, 0.5);
  // No tempo: half a second a beat still. fadeSeconds 0 lasts 0.01 s.
  elements.items[0].animationIn = "none";
  // At half a second a beat 0.01 s is 0.02 beats. Beat 7.9 lies before the fade, 7.99 has half of
  // it left, and 7.9995 has 0.0005 / 0.02 = 0.025.
  elements.items[0].fadeSeconds = 0;
  EXPECT_DOUBLE_EQ(planElements(elements, frameAt(7.9, 0))[0].opacity, 1);
  EXPECT_NEAR(planElements(elements, frameAt(7.99, 0))[0].opacity, 0.5, 1e-9);
  EXPECT_NEAR(planElements(elements, frameAt(7.9995, 0))[0].opacity, 0.025, 1e-9);
}

TEST(ElementPlanner, BeatSyncPulsesTheScale) {
  OverlayElements elements;
  ElementItem shape = item("shape");
  shape.syncBeat = true;
  // With both animations off, the scale shows the beat pulse alone: 8% on the beat, falling to
  // about 0.4% half a beat later.
  shape.animationIn = shape.animationOut = "none";
  elements.items = {shape};
  EXPECT_DOUBLE_EQ(planElements(elements, frameAt(3))[0].scale, 1.08);
  EXPECT_DOUBLE_EQ(planElements(elements, frameAt(3.5))[0].scale, 1 + 0.08 * std::exp(-3.0));
}

TEST(ElementPlanner, TextsOfTheTextKinds) {
  struct Case {
    const char* type;
    const char* unit;
    double beat, bpm, seconds, endSeconds;
    const char* text;
  };
  // The timer cuts fractions and has no hours: 3725.9 s is 62:05. Countdowns round up before the
  // format is chosen, so 58.5 s left reads 59 while 59.2 s becomes 60 and reads 1:00. Times below
  // zero show as zero.
  const Case cases[] = {
      {"mix-timer", "", 0, 120, 3725.9, -1, "62:05"},
      {"mix-timer", "", 0, 120, -4, -1, "0:00"},
      {"bpm", "", 0, 127.5, 0, -1, "128 BPM"},
      {"bpm", "", 0, 0, 0, -1, "0 BPM"},
      {"drop-countdown", "beats", 10.5, 120, 0, -1, "6"},
      {"drop-countdown", "seconds", 0, 120, 100, 158.5, "59"},
      {"drop-countdown", "seconds", 0, 120, 100, 159.2, "1:00"},
      {"drop-countdown", "seconds", 0, 120, 100, 161, "1:01"},
      {"drop-countdown", "seconds", 0, 120, 100, 3700, "1:00:00"},
      {"drop-countdown", "seconds", 0, 120, 100, 90, "0"},
      // The end of the span: 16 beats at half a second each.
      {"drop-countdown", "seconds", 0, 0, 10, -1, "8"},
  };
  for (const Case& test : cases) {
    ElementItem text = item(test.type, 0, 16);
    text.countUnit = test.unit;
    text.endSeconds = test.endSeconds;
    ElementsFrame frame = frameAt(test.beat, test.bpm);
    frame.seconds = test.seconds;
    EXPECT_EQ(elementText(text, frame), test.text) << test.type << " " << test.seconds << " " << test.endSeconds;
  }
}

TEST(ElementPlanner, TextLaysOutFromTheLongestMatchingPiece) {
  ElementGlyphs glyphs;
  glyphs.padding = 4;
  // The last number of each piece is its advance, which moves the pen. The piece 10 has its own
  // advance of 19, unlike 11 + 12 for the single digits, so the choice of the longest match
  // changes the width.
  glyphs.pieces = {{"1", 0, 10, 11}, {"0", 10, 10, 12}, {"10", 20, 18, 19}, {":", 38, 4, 5}};
  auto layout = layoutGlyphText("10:1x0", glyphs);
  ASSERT_EQ(layout.pieces.size(), 4u);
  EXPECT_EQ(layout.pieces[0].piece->text, "10");
  EXPECT_EQ(layout.pieces[1].piece->text, ":");
  EXPECT_EQ(layout.pieces[2].piece->text, "1");
  EXPECT_EQ(layout.pieces[3].piece->text, "0") << "x is left out without a gap";
  // The advances add up to 47, and the padding of 4 on both sides makes the box 55 wide.
  const double pen = 19 + 5 + 11 + 12;
  EXPECT_DOUBLE_EQ(layout.width, std::ceil(8 + pen));
  // Centred: the text sits in the middle of the box, less the padding.
  EXPECT_DOUBLE_EQ(layout.pieces[0].pen, layout.width / 2 - pen / 2 - 4);
  // The third piece starts 24 after the first: 19 for 10 and 5 for the colon.
  EXPECT_DOUBLE_EQ(layout.pieces[2].pen, layout.width / 2 - pen / 2 - 4 + 24);
  glyphs.align = "left";
  EXPECT_DOUBLE_EQ(layoutGlyphText("10", glyphs).pieces[0].pen, 0);
  glyphs.align = "right";
  layout = layoutGlyphText("1", glyphs);
  // The box is 8 + 11 = 19 wide, so the pen is 19 - 4 - 11 - 4 = 0.
  EXPECT_DOUBLE_EQ(layout.pieces[0].pen, layout.width - 4 - 11 - 4);
}

TEST(ElementPlanner, PicturesPickTheSpriteOfTheirState) {
  OverlayElements elements;
  elements.items = {item("beat-dots"), item("now-playing"), item("next-up"), item("set-journey"), item("logo"),
                    item("album-artwork")};
  elements.items[5].variant = "vinyl";
  auto sprite = [](const std::string& element, const std::string& state) {
    ElementSprite made;
    made.element = element;
    made.state = state;
    return made;
  };
  // Each state is the text the frame must lead to: beat 6.7 lies in beat 6, and 6 modulo 4 is 2;
  // the shown track's key gives track:a; with no next track set the key part stays empty.
  elements.sprites = {sprite("beat-dots-key", "2"), sprite("now-playing-key", "track:a"),
                      sprite("next-up-key", "track:"), sprite("set-journey-key", "-1"), sprite("logo-key", ""),
                      sprite("album-artwork-key", "track:a")};
  TrackEntry shown;
  shown.mixRecordKey = "a";
  ElementsFrame frame = frameAt(6.7);
  frame.shownTrack = &shown;
  frame.seconds = 10;
  const auto planned = planElements(elements, frame);
  ASSERT_EQ(planned.size(), 6u);
  // The plan points into elements.sprites rather than holding copies, so the elements must outlive
  // it and the list must not be changed while it is in use.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(planned[i].sprite, &elements.sprites[i]) << i;
  // The vinyl variant turns at 33 revolutions a minute: 5.5 turns after 10 s.
  EXPECT_DOUBLE_EQ(planned[5].rotation, 10 * 2 * std::numbers::pi * 33 / 60);
  EXPECT_DOUBLE_EQ(planned[0].rotation, 0);
  // Without a sprite of its state an item is not drawn.
  frame.beat = 7.2;
  EXPECT_EQ(planElements(elements, frame).size(), 5u);
}

TEST(ElementPlanner, TextKindsNeedTheirGlyphSet) {
  OverlayElements elements;
  // No glyph set names bpm-key, so that item is dropped; the one left must point to the set of its
  // own key.
  elements.items = {item("bpm"), item("mix-timer")};
  ElementGlyphs glyphs;
  glyphs.element = "mix-timer-key";
  elements.glyphs = {glyphs};
  const auto planned = planElements(elements, frameAt(1));
  ASSERT_EQ(planned.size(), 1u);
  EXPECT_EQ(planned[0].glyphs, &elements.glyphs[0]);
  EXPECT_EQ(planned[0].text, "0:00");
}

}  // namespace
}  // namespace tessaro::audio_engine::video
