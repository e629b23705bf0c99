/*
 * Checks the draw commands that the overlay's shapes are turned into, by count, geometry and
 * colour. Most tests fill a Scene, pass its inputs to one command builder and compare the results
 * with the formulas worked out by hand; the aspect test goes through planElements, so the box size
 * is covered as well. Silence and the two ends of a progress are the main cases, since there bars
 * shrink to their minimum and some parts drop out.
 */
#include "engine/video/elements/element_shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/video/elements/element_planner.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr double kPi = std::numbers::pi;

// The frame's live data are spans over this object's own vectors, and the inputs point to its item
// and frame. The scene must therefore outlive the inputs, and a copy would still refer to the
// first scene's vectors.
struct Scene {
  ElementItem item;
  ElementsFrame frame;
  std::vector<double> bands = std::vector<double>(48, 0.0);
  std::vector<double> history = {0.0};

  Scene() {
    frame.width = 1000;
    frame.height = 500;
    frame.live = {bands, history, 0};
  }
  // The shape is centred at 500, 250, the middle of the 1000 by 500 frame; w and h give its box
  // for the builders that need one.
  ShapeInputs inputs(double w = 0, double h = 0) { return {&item, &frame, 1, 500, 250, 1, w, h}; }
};

TEST(ElementShapes, BeatFlashDecaysThroughEachBeat) {
  Scene scene;
  scene.frame.beat = 3;
  auto commands = beatFlashCommands(scene.inputs());
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].rect, (std::array<double, 4>{0, 0, 1000, 500}));
  EXPECT_FLOAT_EQ(commands[0].colour[3], 0.35f);
  EXPECT_FLOAT_EQ(commands[0].colour[0], 0.35f);
  scene.frame.beat = 3.999;
  // The flash falls with exp(-6 t) within a beat, so just before the next one about 0.0009 is
  // left.
  EXPECT_NEAR(beatFlashCommands(scene.inputs())[0].colour[3], 0.35 * std::exp(-6 * 0.999), 1e-6);
  // At size 4 the start of a beat would exceed 1: the item's opacity shows until it decays below.
  scene.item.size = 4;
  scene.frame.beat = 5;
  auto inputs = scene.inputs();
  inputs.o = 0.8;
  // 0.35 * 4 = 1.4 is limited to 1 and then scaled by the item's 0.8. Half a beat later 1.4 *
  // exp(-3) is about 0.07, the limit no longer acts, and 0.056 remains.
  EXPECT_FLOAT_EQ(beatFlashCommands(inputs)[0].colour[3], 0.8f);
  scene.frame.beat = 5.5;
  EXPECT_NEAR(beatFlashCommands(inputs)[0].colour[3], 0.8 * 0.35 * 4 * std::exp(-3.0), 1e-6);
}

TEST(ElementShapes, AudioFramesByVariantAtLevelZero) {
  Scene scene;
  auto glow = audioFrameCommands(scene.inputs());
  ASSERT_EQ(glow.size(), 24u);
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(glow[i].kind, ShapeCommand::kFrame);
    // The glow fades with the cube of the distance: 0.25 at the edge and 0.031 halfway in.
    EXPECT_NEAR(glow[i].colour[3], 0.25 * std::pow(1 - i / 24.0, 3), 1e-6) << i;
  }
  // The glow at level zero is 28 px deep, 0.14 * 0.4 of the short side, cut into 24 steps of about
  // 1.17 px. Each frame's inner edge is the next one's outer edge, so the steps meet without
  // overlapping.
  const double M = 0.14 * 500 * 0.4 / 24;
  EXPECT_NEAR(glow[2].rect[0], 2 * M, 1e-9);
  EXPECT_NEAR(glow[2].inner[0], 3 * M, 1e-9);
  scene.item.variant = "line";
  const auto line = audioFrameCommands(scene.inputs());
  ASSERT_EQ(line.size(), 2u);
  // The glow command stays in the list even with alpha 0, which keeps the line at index 1.
  EXPECT_EQ(line[0].colour[3], 0) << "the glow is invisible";
  EXPECT_FLOAT_EQ(line[1].colour[3], 0.55f);
  EXPECT_DOUBLE_EQ(line[1].rect[0], 12.5);
  scene.item.variant = "corners";
  const auto corners = audioFrameCommands(scene.inputs());
  // Four corners with two arms each; their margin of 20 px is 0.04 of the short side.
  ASSERT_EQ(corners.size(), 8u);
  // The bottom-right vertical arm ends m from the bottom and right edges.
  EXPECT_DOUBLE_EQ(corners[7].rect[2], 1000 - 20);
  EXPECT_DOUBLE_EQ(corners[7].rect[3], 500 - 20);
  scene.item.variant = "spectrum";
  const auto bars = audioFrameCommands(scene.inputs());
  ASSERT_EQ(bars.size(), 128u);
  // A bar is half of its slot: 1000 / 64 is 15.625, so q is 7.8125, and in silence a bar is as
  // long as it is wide.
  const double q = 1000 / 64.0 / 2;
  EXPECT_DOUBLE_EQ(bars[0].rect[3] - bars[0].rect[1], q) << "silence: the bars' own width";
}

TEST(ElementShapes, TrackProgressAtItsEnds) {
  Scene scene;
  auto inputs = scene.inputs(400, 10);
  // At progress 0 just the track behind the bar is drawn; the fill is added as a second command
  // once there is progress.
  EXPECT_EQ(trackProgressCommands(inputs).size(), 1u);
  scene.frame.trackProgress = 1;
  auto bar = trackProgressCommands(inputs);
  ASSERT_EQ(bar.size(), 2u);
  EXPECT_EQ(bar[1].rect, bar[0].rect) << "the fill covers the whole box";
  scene.item.variant = "ring";
  const auto ring = trackProgressCommands(scene.inputs(80, 80));
  ASSERT_EQ(ring.size(), 2u);
  // As y runs downwards, -pi / 2 points up, so the ring starts at the top and a full turn closes
  // it.
  EXPECT_DOUBLE_EQ(ring[1].arc[0], -kPi / 2);
  EXPECT_DOUBLE_EQ(ring[1].arc[1], 2 * kPi);
  // The radius is set in from the box's edge: 40 - 4.8 = 35.2.
  EXPECT_DOUBLE_EQ(ring[1].circle[2], 40 - 0.06 * 80);
}

TEST(ElementShapes, ShapesFollowTheirAspect) {
  OverlayElements elements;
  ElementItem shape;
  shape.type = "shape";
  shape.startBeat = 0;
  shape.durationBeats = 4;
  shape.animationIn = shape.animationOut = "none";
  shape.shapeAspect = 0;
  elements.items = {shape};
  ElementsFrame frame;
  frame.width = 1000;
  frame.height = 500;
  frame.beat = 1;
  // Going through the planner matters here, since that is where the aspect becomes a width and a
  // height; an aspect of 0 must not collapse the width.
  auto rect = planElements(elements, frame)[0].commands[0].rect;
  EXPECT_DOUBLE_EQ(rect[2] - rect[0], rect[3] - rect[1]) << "aspect 0 counts as 1";
  elements.items[0].shapeAspect = 3;
  rect = planElements(elements, frame)[0].commands[0].rect;
  EXPECT_DOUBLE_EQ(rect[2] - rect[0], 3 * (rect[3] - rect[1]));
  EXPECT_EQ(planElements(elements, frame)[0].commands[0].kind, ShapeCommand::kRoundedRect);
  for (auto [variant, kind] : {std::pair{"rectangle", ShapeCommand::kFill}, std::pair{"circle", ShapeCommand::kDisc},
                               std::pair{"ring", ShapeCommand::kRing}, std::pair{"outline", ShapeCommand::kFrame},
                               std::pair{"line", ShapeCommand::kRoundedRect}}) {
    elements.items[0].variant = variant;
    EXPECT_EQ(planElements(elements, frame)[0].commands[0].kind, kind) << variant;
  }
}

TEST(ElementShapes, LiveWaveformsInSilence) {
  Scene scene;
  const double w = 500;
  const double h = 70;
  scene.item.variant = "mirror";
  auto commands = liveWaveformCommands(scene.inputs(w, h));
  ASSERT_EQ(commands.size(), 48u);
  // Silent bars keep a height equal to their width, 0.6 of a slot of 500 / 48, which is 6.25 px,
  // so the waveform stays visible.
  EXPECT_NEAR(commands[0].rect[3] - commands[0].rect[1], 0.6 * w / 48, 1e-9);
  scene.item.variant = "";
  commands = liveWaveformCommands(scene.inputs(w, h));
  ASSERT_EQ(commands.size(), 96u);
  EXPECT_NEAR(commands[0].rect[3] - commands[0].rect[1], 0.62 * w / 48, 1e-9);
  scene.item.variant = "dots";
  commands = liveWaveformCommands(scene.inputs(w, h));
  // 32 columns of 7 dots are drawn whatever the level; unlit dots are dimmed to 0.14 rather than
  // left out.
  ASSERT_EQ(commands.size(), 32u * 7);
  for (const ShapeCommand& dot : commands) EXPECT_FLOAT_EQ(dot.colour[3], 0.14f);
  scene.item.variant = "circle";
  commands = liveWaveformCommands(scene.inputs(w, w));
  // One centre disc or ring and 80 bars, 40 on each side of the top.
  ASSERT_EQ(commands.size(), 81u);
  const double m = w / 2;
  EXPECT_DOUBLE_EQ(commands[0].circle[2], 0.5 * m - 0.05 * m);
  // Half of the smallest bar's length of 0.03 m, 3.75 px, so the arc's radius of 128.75 runs
  // through the middle of the bar.
  const double g = 0.03 * m * 0.5;
  EXPECT_DOUBLE_EQ(commands[1].circle[2], g + 0.5 * m);
  // Each side has slots of pi / 40. The first bar's centre lies half a slot before the top, and
  // its arc starts 0.3 slots earlier because a bar covers 0.6 of its slot; the second bar lies
  // half a slot after the top.
  EXPECT_DOUBLE_EQ(commands[1].arc[0], -0.5 * kPi / 40 - kPi / 2 - 0.3 * kPi / 40);
  EXPECT_DOUBLE_EQ(commands[2].arc[0], 0.5 * kPi / 40 - kPi / 2 - 0.3 * kPi / 40) << "mirrored";
  scene.item.variant = "wave";
  commands = liveWaveformCommands(scene.inputs(w, h));
  ASSERT_EQ(commands.size(), 64u);
  for (const ShapeCommand& bar : commands) EXPECT_NEAR(bar.rect[3] - bar.rect[1], 0.55 * w / 64, 1e-9);
}

TEST(ElementShapes, LoudBandsAndTheHistoryRaiseTheBars) {
  Scene scene;
  scene.bands.assign(48, 1.0);
  scene.history = {0.5, 1.0, 0.0};
  // The spans are set again because the vectors were given new contents after the constructor took
  // them.
  scene.frame.live = {scene.bands, scene.history, 0.25};
  scene.item.variant = "dots";
  auto dots = liveWaveformCommands(scene.inputs(320, 70));
  for (const ShapeCommand& dot : dots) EXPECT_FLOAT_EQ(dot.colour[3], 1.0f);
  scene.item.variant = "wave";
  auto wave = liveWaveformCommands(scene.inputs(640, 100));
  // Bar 0 shows the newest finished entry (1.0), bar 1 the one before (0.5), then none.
  EXPECT_DOUBLE_EQ(wave[0].rect[3] - wave[0].rect[1], 100);
  EXPECT_DOUBLE_EQ(wave[1].rect[3] - wave[1].rect[1], 50);
  // With no entry left the bar falls back to its minimum, 0.55 of its 10 px slot.
  EXPECT_DOUBLE_EQ(wave[2].rect[3] - wave[2].rect[1], 0.55 * 10);
  // Bars fade with age, and the phase counts into it: a quarter of a slot out of 64 has already
  // passed for the first bar.
  EXPECT_NEAR(wave[0].colour[3], std::pow(1 - 0.25 / 64, 1.5), 1e-6);
}

TEST(ElementShapes, TheTransitionVisualiserAtBothEnds) {
  Scene scene;
  const double w = 300;
  const double h = 30;
  auto knob = transitionVisualizerCommands(scene.inputs(w, h));
  ASSERT_EQ(knob.size(), 4u);
  const double kappa = 0.55 * h;
  // Half the knob's size cancels out, so its left edge sits at 500 - 150 = 350, flush with the
  // box.
  EXPECT_DOUBLE_EQ(knob[2].rect[0], 500 + (kappa / 2 - w / 2) - kappa / 2) << "the knob at the left end";
  scene.item.variant = "meters";
  auto meters = transitionVisualizerCommands(scene.inputs(30, 48));  // a meters box: taller than wide
  ASSERT_EQ(meters.size(), 4u);
  EXPECT_DOUBLE_EQ(meters[1].rect[3] - meters[1].rect[1], 48) << "the left meter full";
  // The quiet side keeps a stub of 0.34 of the box width, 10.2 px, instead of disappearing.
  EXPECT_NEAR(meters[3].rect[3] - meters[3].rect[1], 0.34 * 30, 1e-9) << "the right one at its minimum";
  scene.item.variant = "circles";
  auto circles = transitionVisualizerCommands(scene.inputs(w, h));
  ASSERT_EQ(circles.size(), 4u);
  EXPECT_DOUBLE_EQ(circles[3].circle[2], 0.65 * circles[2].circle[2]);
  scene.item.variant = "arc";
  auto arc = transitionVisualizerCommands(scene.inputs(w, h));
  // At either end one of the two arcs has no length and is left out, leaving the other arc and the
  // knob. The remaining arc covers the whole half circle.
  ASSERT_EQ(arc.size(), 2u);
  EXPECT_DOUBLE_EQ(arc[0].arc[0], kPi);
  EXPECT_DOUBLE_EQ(arc[0].arc[1], kPi);
  // The knob sits on the arc's radius, 150 - 21 = 129, so its centre is at x = 371.
  EXPECT_NEAR(arc[1].circle[0], 500 - (w / 2 - 0.07 * w), 1e-9) << "the knob at angle pi";
  scene.frame.transitionProgress = 1;
  arc = transitionVisualizerCommands(scene.inputs(w, h));
  ASSERT_EQ(arc.size(), 2u);
  EXPECT_DOUBLE_EQ(arc[0].arc[1], kPi);
  EXPECT_NEAR(arc[0].colour[3], 0.3, 1e-6) << "the first arc in the item's colour";
  scene.item.variant = "gradient";
  auto band = transitionVisualizerCommands(scene.inputs(w, h));
  // At progress 1 the ramp, 0.35 wide, runs from -0.35 to 0 and so lies just before the start of
  // the band.
  EXPECT_DOUBLE_EQ(band[0].from, 1 - 1.35);
  EXPECT_DOUBLE_EQ(band[0].stop, 1 - 1.35 + 0.35);
}

}  // namespace
}  // namespace tessaro::audio_engine::video
