/*
 * Turns one overlay element instance into an ordered list of ShapeCommands in frame pixels, which
 * drawShapes in the GL layer paints in that order, later ones on top. Each generator takes the
 * same ShapeInputs, chooses a layout from the item's variant where its kind has variants, and
 * sends any name it does not recognise to its last branch. Sizes come from the element's box or
 * the frame height and are multiplied by the instance scale for boxed kinds. Opacity is folded
 * into the colours here, so the commands carry no separate alpha. Nothing is kept between calls:
 * motion comes from the beat, level, progress and live analysis in the frame.
 */
#include "engine/video/elements/element_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "engine/core/math/js_number_conversions.h"
#include "engine/video/elements/element_colours.h"
#include "engine/video/elements/live_audio_analyser.h"

namespace tessaro::audio_engine::video {
namespace {

constexpr double kPi = std::numbers::pi;

std::string colourText(const ElementItem& item) { return item.color.empty() ? "#ffffff" : item.color; }

// The element's colour at f: its premultiplied colour with f times the instance's opacity.
PremultipliedColour at(const ShapeInputs& in, double f) { return premultipliedColour(colourText(*in.item), f * in.o); }

// Takes two opposite corners, not a corner and a size, so callers add the width and height
// themselves.
ShapeCommand filled(double x0, double y0, double x1, double y1, PremultipliedColour colour) {
  ShapeCommand command;
  command.kind = ShapeCommand::kFill;
  command.rect = {x0, y0, x1, y1};
  command.colour = colour;
  return command;
}

// The band lies between rect and inner, both measured from the frame's edges. At 1920 by 1080,
// inset 27 and thickness 4 give rect {27, 27, 1893, 1053} and inner {31, 31, 1889, 1049}.
ShapeCommand frame(const ShapeInputs& in, double inset, double thickness, double f) {
  const double W = in.frame->width;
  const double H = in.frame->height;
  ShapeCommand command;
  command.kind = ShapeCommand::kFrame;
  command.rect = {inset, inset, W - inset, H - inset};
  command.inner = {inset + thickness, inset + thickness, W - inset - thickness, H - inset - thickness};
  command.colour = at(in, f);
  return command;
}

// The corner radius travels in circle[2], which drawShapes also sends as the radius uniform. Only
// rect sets the area drawn for this kind.
ShapeCommand rounded(std::array<double, 4> rect, double radius, PremultipliedColour colour,
                     PremultipliedColour colour2) {
  ShapeCommand command;
  command.kind = ShapeCommand::kRoundedRect;
  command.rect = rect;
  command.circle = {0, 0, radius, 0};
  command.colour = colour;
  command.colour2 = colour2;
  return command;
}

// Thickness is half of the stroke's width: the stroke reaches radius + thickness, which is also
// where drawShapes ends the ring's bounds. A stroke T wide that must end at w / 2 therefore needs
// radius (w - T) / 2 and thickness T / 2. Start and sweep are radians.
ShapeCommand ring(double cx, double cy, double radius, double thickness, double start, double sweep,
                  PremultipliedColour colour) {
  ShapeCommand command;
  command.kind = ShapeCommand::kRing;
  command.circle = {cx, cy, radius, thickness};
  command.arc = {start, sweep};
  command.colour = colour;
  return command;
}

ShapeCommand disc(double cx, double cy, double radius, PremultipliedColour colour) {
  ShapeCommand command;
  command.kind = ShapeCommand::kDisc;
  command.circle = {cx, cy, radius, 0};
  command.colour = colour;
  return command;
}

// The instance position is the box's centre, so scaling grows it evenly on both sides: x = 100, w
// = 40 and s = 2 span 60 to 140.
std::array<double, 4> box(const ShapeInputs& in) {
  return {in.x - in.s * in.w / 2, in.y - in.s * in.h / 2, in.x + in.s * in.w / 2, in.y + in.s * in.h / 2};
}

// A kind-5 bar at (a, b) of size (c, d), relative to the instance and scaled by it.
ShapeCommand bar(const ShapeInputs& in, double a, double b, double c, double d, double radius,
                 PremultipliedColour colour, PremultipliedColour colour2) {
  // Offsets run from the instance's centre and the radius is scaled here as well, so callers pass
  // all lengths unscaled. With x = 100 and s = 2, a = -10 and c = 20 span 80 to 120.
  return rounded({in.x + in.s * a, in.y + in.s * b, in.x + in.s * (a + c), in.y + in.s * (b + d)}, in.s * radius,
                 colour, colour2);
}

std::vector<double> reducedBands(const ShapeInputs& in, std::size_t count) {
  std::vector<double> bands(in.frame->live.bands.begin(), in.frame->live.bands.end());
  // Without live analysis the bands count as silence, so the generators still draw their shortest
  // bars instead of indexing an empty list.
  if (bands.empty()) bands.assign(kLiveBands, 0);
  return reduceBands(bands, count);
}

}  // namespace

// A white flash over the whole frame that ignores the item's colour. It is strongest on the beat
// and decays within it: with opacity and size 1, t is 0.35 at the beat and about 0.017 half a beat
// later.
std::vector<ShapeCommand> beatFlashCommands(const ShapeInputs& in) {
  const double beat = in.frame->beat;
  // Using floor keeps the phase in 0 to 1 before the mix starts too: beat -0.25 gives 0.75.
  const double phi = beat - std::floor(beat);
  double t = in.o * 0.35 * in.item->size * std::exp(-6 * phi);
  // The negated test also catches NaN, which t < 0 || t > 1 would let through. Such values fall
  // back to the plain opacity.
  if (!(t >= 0 && t <= 1)) t = in.o;
  // The same value in all four channels is white premultiplied by t.
  const auto value = static_cast<float>(t);
  return {filled(0, 0, in.frame->width, in.frame->height, {value, value, value, value})};
}

// The level drives size and brightness in every variant but "spectrum", which follows the live
// bands instead.
std::vector<ShapeCommand> audioFrameCommands(const ShapeInputs& in) {
  const double W = in.frame->width;
  const double H = in.frame->height;
  const double S = in.item->size;
  const double L = in.frame->level;
  std::vector<ShapeCommand> commands;
  const std::string& variant = in.item->variant;
  if (variant == "line") {
    const double m = 0.025 * H;
    const double c = std::max(1.0, 0.004 * H * S * (1.5 * L + 1));
    // A faint halo goes down first and the bright line over it. The halo is 4c thick and starts
    // 1.5c further out, so it extends 1.5c past the line on both sides; at level 0 it is fully
    // transparent.
    commands.push_back(frame(in, m - 1.5 * c, 4 * c, 0.12 * L));
    commands.push_back(frame(in, m, c, 0.45 * L + 0.55));
  } else if (variant == "corners") {
    const double m = 0.04 * H;
    const double A = S * H * 0.09 * (0.6 * L + 1);
    const double T = std::max(1.0, S * H * 0.006 * (L + 1));
    const PremultipliedColour colour = at(in, 0.4 * L + 0.6);
    // Corner 3 is right and bottom, corner 0 neither. Each corner gets a horizontal and a vertical
    // arm, and on the far sides the arm's own length is subtracted so that it ends at the margin
    // m.
    for (int corner = 0; corner < 4; ++corner) {
      const bool right = corner % 2 == 1;
      const bool bottom = corner >= 2;
      const double hx = right ? W - m - A : m;
      const double hy = bottom ? H - m - T : m;
      commands.push_back(filled(hx, hy, hx + A, hy + T, colour));
      const double vx = right ? W - m - T : m;
      const double vy = bottom ? H - m - A : m;
      commands.push_back(filled(vx, vy, vx + T, vy + A, colour));
    }
  } else if (variant == "spectrum") {
    const auto v = reducedBands(in, 32);
    const double p = W / 64;
    const double q = p / 2;
    for (int i = 0; i < 64; ++i) {
      // Mirrors the 32 bands about the middle: i = 31 and 32 both give band 0, i = 0 and 63 both
      // give band 31. The halves are exact in binary, so the cast cannot land one too low.
      const auto k = static_cast<std::size_t>(std::abs(i - 32 + 0.5) - 0.5);
      // A bar is never shorter than it is wide; with radius q / 2 a silent band becomes a round
      // dot.
      const double length = std::max(q, 0.12 * H * S * v[k]);
      const double e = i * p + (p - q) / 2;
      commands.push_back(rounded({e, H - length, e + q, H}, q / 2, at(in, 0.25), at(in, 0.9)));
      commands.push_back(rounded({e, 0, e + q, length}, q / 2, at(in, 0.9), at(in, 0.25)));
    }
  } else {
    // A glow made of 24 nested frames, each starting where the previous one ends, so they do not
    // overlap. Opacity falls with the cube of the depth: the frame at i = 12 has an eighth of the
    // outermost one's. At H = 1080, size 1 and level 1, M is 6.3 and the glow 151.2 pixels deep.
    const double M = 0.14 * H * S * (0.6 * L + 0.4) / 24;
    for (int i = 0; i < 24; ++i) {
      commands.push_back(frame(in, i * M, M, std::pow(1 - i / 24.0, 3) * (0.55 * L + 0.25)));
    }
  }
  return commands;
}

// The faint full track is drawn first and the played part over it; at progress 0 the played part
// is left out rather than drawn with no extent.
std::vector<ShapeCommand> trackProgressCommands(const ShapeInputs& in) {
  const double P = in.frame->trackProgress;
  std::vector<ShapeCommand> commands;
  if (in.item->variant == "ring") {
    const double radius = in.s * (in.w / 2 - 0.06 * in.w);
    const double thickness = in.s * 0.04 * in.w;
    commands.push_back(ring(in.x, in.y, radius, thickness, 0, 2 * kPi, at(in, 0.35)));
    // Starting at -kPi / 2 puts the beginning a quarter turn before angle 0; progress 0.25 then
    // sweeps kPi / 2 and ends at angle 0.
    if (P > 0) commands.push_back(ring(in.x, in.y, radius, thickness, -kPi / 2, 2 * kPi * P, at(in, 1)));
  } else {
    const auto rect = box(in);
    commands.push_back(filled(rect[0], rect[1], rect[2], rect[3], at(in, 0.35)));
    if (P > 0) {
      // Only the right edge moves: with w = 200 and P = 0.25 it lies at -50 from the centre, so 50
      // of the 200 pixels are filled.
      commands.push_back(filled(in.x - in.s * in.w / 2, in.y - in.s * in.h / 2, in.x + in.s * (P * in.w - in.w / 2),
                                in.y + in.s * in.h / 2, at(in, 1)));
    }
  }
  return commands;
}

std::vector<ShapeCommand> shapeCommands(const ShapeInputs& in) {
  // The stroke of "ring" and "outline" is 6% of the shorter side but at least 1 before scaling, so
  // that small elements keep a stroke.
  const double T = std::max(1.0, 0.06 * std::min(in.w, in.h));
  const PremultipliedColour colour = at(in, 1);
  const std::string& variant = in.item->variant;
  const auto rect = box(in);
  if (variant == "rectangle") return {filled(rect[0], rect[1], rect[2], rect[3], colour)};
  // Circle and ring take their diameter from the width alone; the height affects only the ring's
  // stroke.
  if (variant == "circle") return {disc(in.x, in.y, in.s * in.w / 2, colour)};
  if (variant == "ring") return {ring(in.x, in.y, in.s * (in.w - T) / 2, in.s * T / 2, 0, 2 * kPi, colour)};
  if (variant == "outline") {
    ShapeCommand command;
    command.kind = ShapeCommand::kFrame;
    command.rect = rect;
    const double inset = in.s * T;
    command.inner = {rect[0] + inset, rect[1] + inset, rect[2] - inset, rect[3] - inset};
    command.colour = colour;
    return {command};
  }
  if (variant == "line") return {rounded(rect, in.s * in.h / 2, colour, colour)};
  // Every other variant name gives a rounded rectangle whose corners are 18% of the shorter side.
  return {rounded(rect, in.s * 0.18 * std::min(in.w, in.h), colour, colour)};
}

std::vector<ShapeCommand> liveWaveformCommands(const ShapeInputs& in) {
  std::vector<ShapeCommand> commands;
  const std::string& variant = in.item->variant;
  const double w = in.w;
  const double h = in.h;
  if (variant == "mirror") {
    const auto v = reducedBands(in, 24);
    const double d = w / 48;
    const double c = 0.6 * d;
    // Band 0 sits in the two slots beside the centre and higher bands move outwards on both sides,
    // fading from opacity 1 to 0.4 at i = 23.
    for (int i = 0; i < 24; ++i) {
      const double length = std::max(c, h * v[i]);
      const PremultipliedColour colour = at(in, 1 - 0.6 * i / 23);
      for (int j : {-1, 1}) {
        commands.push_back(bar(in, (i + 0.5) * j * d - c / 2, -length / 2, c, length, c / 2, colour, colour));
      }
    }
  } else if (variant == "wave") {
    const double u = w / 64;
    const double q = 0.55 * u;
    const double phi = in.frame->live.phase;
    const auto& history = in.frame->live.history;
    const auto n = static_cast<std::ptrdiff_t>(history.size());
    for (int i = 0; i < 64; ++i) {
      // Bars run from the right edge back in time, beginning with the second-last history entry;
      // the last one is not drawn. While the history is short the index goes negative and the bar
      // shrinks to a dot.
      const std::ptrdiff_t index = n - 2 - i;
      const double e = index >= 0 ? history[static_cast<std::size_t>(index)] : 0.0;
      // Older bars fade out. The phase has to stay within 0 to 1: at i = 63 and phase 1 the base
      // is just 0, and pow of a negative base would give NaN.
      const double k = std::pow(1 - (phi + i) / 64, 1.5);
      const double length = std::max(q, e * h);
      const PremultipliedColour colour = at(in, k);
      // The phase slides all bars left by up to one slot: bar i at phase 1 stands where bar i + 1
      // stands at phase 0. The shift is therefore seamless if the phase wraps as the history gains
      // an entry.
      commands.push_back(
          bar(in, w / 2 - (i + 1 + phi) * u + (u - q) / 2, -length / 2, q, length, q / 2, colour, colour));
    }
  } else if (variant == "circle") {
    const auto v = reducedBands(in, 40);
    const double m = w / 2;
    // The inner circle is half the available radius and swells by up to 6% with the loudest of the
    // three lowest bands.
    const double R = m * 0.5 * (1 + 0.06 * std::max({v[0], v[1], v[2], 0.0}));
    // Leaves 4% of m free at the rim. With w = 200 and silence, R is 50 and longest 46, so a full
    // spoke would end at 96 of 100.
    const double longest = m - R - 0.04 * m;
    commands.push_back(ring(in.x, in.y, in.s * (R - 0.05 * m), in.s * 0.012 * m, 0, 2 * kPi, at(in, 0.5)));
    const double step = kPi / 40;
    for (int i = 0; i < 40; ++i) {
      for (int j : {-1, 1}) {
        // g is half of a spoke's length, because the spoke is a short ring segment: centred on R +
        // g with half-width g, it runs from R to R + 2g.
        const double g = std::max(0.03 * m, longest * v[i]) * 0.5;
        // The start angle steps back 0.3 of a step so that the 0.6 sweep is centred in its slot.
        // Sign j mirrors each band about the -kPi / 2 direction.
        commands.push_back(ring(in.x, in.y, in.s * (g + R), in.s * g, (i + 0.5) * j * step - kPi / 2 - 0.3 * step,
                                0.6 * step, at(in, 1)));
      }
    }
  } else if (variant == "dots") {
    const auto v = reducedBands(in, 32);
    const double l = w / 32;
    const double rowPitch = h / 7;
    const double r = 0.34 * std::min(rowPitch, l);
    for (int i = 0; i < 32; ++i) {
      // The number of dots lit from the bottom row up: a band at 0.4 gives 2.8, so 3 of 7. The
      // others stay visible at opacity 0.14.
      const double lit = jsmath::round(v[i] * 7);
      for (int j = 0; j < 7; ++j) {
        commands.push_back(disc(in.x + in.s * ((i + 0.5) * l - w / 2), in.y + in.s * (h / 2 - (j + 0.5) * rowPitch),
                                in.s * r, at(in, j < lit ? 1 : 0.14)));
      }
    }
  } else {
    const auto v = reducedBands(in, 48);
    const double l = w / 48;
    const double q = 0.62 * l;
    // The box splits into bar, gap and reflection. For h = 100 the reflection has 22, the gap 3
    // and a full bar 75; the reflection's length is scaled by 22 / 75 so that a full bar's mirror
    // just fills its share.
    const double rho = 0.22 * h;
    const double gamma = std::max(2.0, 0.03 * h);
    for (int i = 0; i < 48; ++i) {
      const double e = i * l - w / 2 + (l - q) / 2;
      const double length = std::max(q, (h - rho - gamma) * v[i]);
      commands.push_back(bar(in, e, h / 2 - rho - length, q, length, q / 2, at(in, 1), at(in, 0.7)));
      commands.push_back(bar(in, e, h / 2 - rho + gamma, q, std::max(q, length * rho / (h - rho - gamma)), q / 2,
                             at(in, 0.3), at(in, 0)));
    }
  }
  return commands;
}

// The item's own colour stands for the left side or start of the transition and the accent colour
// for the other; progress p shifts weight from the first to the second.
std::vector<ShapeCommand> transitionVisualizerCommands(const ShapeInputs& in) {
  std::vector<ShapeCommand> commands;
  const double p = in.frame->transitionProgress;
  const double w = in.w;
  const double h = in.h;
  const double s = in.s;
  const std::string text = colourText(*in.item);
  auto accent = [&](double f) { return accentColour(in.o, f); };
  auto mix = [&](double f) { return mixedColour(text, p, f * in.o); };
  const std::string& variant = in.item->variant;
  if (variant == "circles") {
    const double r = 0.45 * h;
    const double g = w / 2 - r;
    const double t = std::max(0.75, 0.015 * h);
    commands.push_back(ring(in.x - s * g, in.y, s * r, s * t, 0, 2 * kPi, at(in, 0.35)));
    commands.push_back(ring(in.x + s * g, in.y, s * r, s * t, 0, 2 * kPi, accent(0.35)));
    // The discs trade size and opacity inside fixed outlines: as p goes from 0 to 1, the left
    // shrinks from r to 0.65 r and fades from 1 to 0.25, and the right does the reverse.
    commands.push_back(disc(in.x - s * g, in.y, s * (1 - 0.35 * p) * r, at(in, 1 - 0.75 * p)));
    commands.push_back(disc(in.x + s * g, in.y, s * (0.65 + 0.35 * p) * r, accent(0.25 + 0.75 * p)));
  } else if (variant == "gradient") {
    ShapeCommand band;
    band.kind = ShapeCommand::kGradientBand;
    band.rect = {in.x - s * w / 2, in.y - s * h / 4, in.x + s * w / 2, in.y + s * h / 4};
    band.circle = {0, 0, s * h / 4, 0};
    band.colour = at(in, 1);
    band.colour2 = accent(1);
    // The 0.35 wide blend zone travels 1.35 so that it clears both ends: it covers 1 to 1.35 at p
    // = 0 and -0.35 to 0 at p = 1.
    band.from = 1 - 1.35 * p;
    band.stop = band.from + 0.35;
    commands.push_back(band);
  } else if (variant == "meters") {
    const double mu = 0.34 * w;
    for (int j : {-1, 1}) {
      const bool left = j < 0;
      const double k = left ? 1 - p : p;
      // The two levels add up to one, but each is drawn at least as tall as it is wide to keep its
      // round ends. With w = h = 100 and p = 0.25, the left is 75 tall and the right is raised
      // from 25 to 34.
      const double length = std::max(mu, k * h);
      const double e = j * w / 4 - mu / 2;
      const PremultipliedColour back = left ? at(in, 0.18) : accent(0.18);
      commands.push_back(bar(in, e, -h / 2, mu, h, mu / 2, back, back));
      commands.push_back(bar(in, e, h / 2 - length, mu, length, mu / 2, left ? at(in, 1) : accent(1),
                             left ? at(in, 0.55) : accent(0.55)));
    }
  } else if (variant == "arc") {
    // The angle runs from kPi to 2 kPi, over the half circle where sin is negative, so the marker
    // is at its smallest y when p = 0.5. The two arcs meet at the marker, and each is skipped when
    // its sweep is zero.
    const double theta = (p + 1) * kPi;
    const double t = 0.07 * w;
    const double R = w / 2 - t;
    // The centre sits t above the box's lower edge, which leaves room for the marker's radius of
    // 0.95 t at both ends.
    const double cy = in.y + s * (h / 2 - t);
    if (theta - kPi > 0)
      commands.push_back(ring(in.x, cy, s * R, s * t / 2, kPi, theta - kPi, at(in, (1 - p) * 0.7 + 0.3)));
    if (2 * kPi - theta > 0) {
      commands.push_back(ring(in.x, cy, s * R, s * t / 2, theta, 2 * kPi - theta, accent(0.7 * p + 0.3)));
    }
    commands.push_back(
        disc(in.x + s * std::cos(theta) * R, in.y + s * (h / 2 - t + std::sin(theta) * R), s * 0.95 * t, mix(1)));
  } else {
    const double kappa = 0.55 * h;
    const double tau = 0.18 * h;
    // The knob's centre, kept half a knob inside the box: with w = 200 and h = 40 the knob is 22
    // wide and k runs from -89 to 89. Both tracks end at k, and the knob drawn after them hides
    // the joint.
    const double k = (kappa / 2 - w / 2) + (w - kappa) * p;
    const PremultipliedColour leftColour = at(in, (1 - p) * 0.6 + 0.3);
    const PremultipliedColour rightColour = accent(0.6 * p + 0.3);
    commands.push_back(bar(in, -w / 2, -tau / 2, w / 2 + k, tau, tau / 2, leftColour, leftColour));
    commands.push_back(bar(in, k, -tau / 2, w / 2 - k, tau, tau / 2, rightColour, rightColour));
    commands.push_back(bar(in, k - kappa / 2, -h / 2, kappa, h, 0.14 * h, mix(1), mix(0.8)));
    // Half of the mark's width, so the dark line is centred on the knob; both minimums take over
    // below h = 25.
    const double mark = k - std::max(0.5, 0.02 * h);
    // Premultiplied black: the colour channels stay 0 and only alpha carries the opacity.
    commands.push_back(filled(in.x + s * mark, in.y - s * 0.3 * h, in.x + s * (mark + std::max(1.0, 0.04 * h)),
                              in.y + s * 0.3 * h, {0, 0, 0, float(0.35 * in.o)}));
  }
  return commands;
}

}  // namespace tessaro::audio_engine::video
