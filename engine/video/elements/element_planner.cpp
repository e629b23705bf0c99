/*
 * Works out which overlay elements show at a frame's beat and how each is drawn. For every active
 * item the planner computes fades, movement and beat pulse, then takes shape commands, a text with
 * its glyph atlas, or a prepared picture, depending on the type. Pictures are found by a state
 * text built from the frame. Text layout is a separate step that places atlas pieces along a line.
 * The results point into the elements passed in, so those must stay alive and unmoved while the
 * instances are used.
 */
#include "engine/video/elements/element_planner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <tuple>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/video/elements/element_shapes.h"

namespace tessaro::audio_engine::video {
namespace {

// Without a usable tempo a beat counts as 0.5 s, which keeps the division away from 0.
double secondsPerBeat(const ElementsFrame& frame) { return frame.bpm > 0 ? 60 / frame.bpm : 0.5; }

std::string whole(double value) { return std::to_string(core::saturatingCast<std::int64_t>(value)); }

std::string twoDigits(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
  return text;
}

// Must agree with elementText, which treats each type other than "bpm" and "mix-timer" as a
// countdown.
bool isTextKind(const std::string& type) { return type == "drop-countdown" || type == "bpm" || type == "mix-timer"; }

// The element's box before the instance's scale (width, height).
std::pair<double, double> elementBox(const ElementItem& item, const ElementsFrame& frame) {
  const double W = frame.width;
  const double H = frame.height;
  const double S = item.size;
  const double A = item.shapeAspect > 0 ? item.shapeAspect : 1;
  const std::string& v = item.variant;
  if (item.type == "live-waveform")
    return v == "circle" ? std::pair{0.34 * H * S, 0.34 * H * S} : std::pair{0.5 * W * S, 0.14 * H * S};
  if (item.type == "track-progress")
    return v == "ring" ? std::pair{0.16 * H * S, 0.16 * H * S} : std::pair{0.4 * W * S, 0.02 * H * S};
  if (item.type == "shape") {
    if (v == "circle" || v == "ring") return {0.2 * H * S, 0.2 * H * S};
    // At least one pixel thick before the instance's scale, so that a small size does not make the
    // line vanish.
    if (v == "line") return {A * 0.2 * H * S, std::max(1.0, 0.01 * H * S)};
    return {A * 0.2 * H * S, 0.2 * H * S};
  }
  if (v == "circles") return {0.16 * W * S, 0.1 * H * S};
  if (v == "meters") return {0.1 * H * S, 0.16 * H * S};
  if (v == "arc") return {0.26 * H * S, 0.14 * H * S};
  return {0.3 * W * S, 0.06 * H * S};
}

std::string trackState(const TrackEntry* track) { return "track:" + (track != nullptr ? track->mixRecordKey : ""); }

// The result must equal a sprite's state character for character, or planElements leaves the
// element out. Beat 6.7, for example, gives "2" for the beat dots.
std::string pictureState(const ElementItem& item, const ElementsFrame& frame) {
  if (item.type == "now-playing" || item.type == "album-artwork") return trackState(frame.shownTrack);
  if (item.type == "next-up") return trackState(frame.nextTrack);
  if (item.type == "beat-dots") return whole(std::fmod(std::floor(frame.beat), 4));
  if (item.type == "set-journey") return std::to_string(frame.trackIndex);
  return item.followsTrack ? trackState(frame.shownTrack) : std::string();
}

}  // namespace

std::string elementText(const ElementItem& item, const ElementsFrame& frame) {
  if (item.type == "bpm") return whole(jsmath::round(frame.bpm)) + " BPM";
  if (item.type == "mix-timer") {
    // Minutes run on without hours: 125.9 s shows as 2:05 and 3700 s as 61:40.
    const auto s = core::saturatingCast<std::int64_t>(std::max(0.0, std::floor(frame.seconds)));
    return std::to_string(s / 60) + ":" + twoDigits(s % 60);
  }
  const double end = item.startBeat + item.durationBeats;
  // Rounded up, so with end 32 and beat 29.5 it shows 3. While the element is planned the beat is
  // before the end, so the count does not reach 0.
  if (item.countUnit == "beats") return whole(std::ceil(end - frame.beat));
  // A known end time wins. A negative one means unknown, and the time left is then estimated at
  // the current tempo: 8 beats at 120 bpm are 4 s.
  const double drop =
      item.endSeconds >= 0 ? item.endSeconds : (end - frame.beat) * secondsPerBeat(frame) + frame.seconds;
  const double remaining = std::ceil(drop - frame.seconds);
  const auto n = core::saturatingCast<std::int64_t>(std::max(0.0, jsmath::round(remaining)));
  if (n < 60) return std::to_string(n);
  const std::int64_t hours = n / 3600;
  // For 3725 s: 1 hour, 62 - 60 = 2 minutes and 5 seconds, shown as 1:02:05.
  if (hours > 0) return std::to_string(hours) + ":" + twoDigits(n / 60 - 60 * hours) + ":" + twoDigits(n % 60);
  return std::to_string(n / 60) + ":" + twoDigits(n % 60);
}

GlyphLayout layoutGlyphText(const std::string& text, const ElementGlyphs& glyphs) {
  std::vector<const GlyphPiece*> order;
  for (const GlyphPiece& piece : glyphs.pieces) order.push_back(&piece);
  // Longer pieces are tried first, so a piece for several characters wins over one for its first
  // character. Pieces of equal length keep their order in the atlas.
  std::stable_sort(order.begin(), order.end(),
                   [](const GlyphPiece* a, const GlyphPiece* b) { return a->text.size() > b->text.size(); });
  GlyphLayout layout;
  double pen = 0;
  for (std::size_t at = 0; at < text.size();) {
    const GlyphPiece* match = nullptr;
    for (const GlyphPiece* piece : order) {
      // An empty piece would match everywhere without moving on, and the loop would never end.
      if (!piece->text.empty() && text.compare(at, piece->text.size(), piece->text) == 0) {
        match = piece;
        break;
      }
    }
    if (match == nullptr) {
      // Text without a piece is skipped byte by byte and takes up no width.
      ++at;
      continue;
    }
    layout.pieces.push_back({match, pen});
    pen += match->advance;
    at += match->text.size();
  }
  layout.width = std::ceil(2 * glyphs.padding + pen);
  // With padding 4 and a pen of 51.5 the width is 60. The text then starts at 4 for left, 4.5 for
  // right and 4.25 for centred.
  const double offset = glyphs.align == "left"    ? glyphs.padding
                        : glyphs.align == "right" ? layout.width - glyphs.padding - pen
                                                  : layout.width / 2 - pen / 2;
  // Pens are stored without the padding, so left-aligned text starts at 0.
  for (PlacedGlyph& placed : layout.pieces) placed.pen += offset - glyphs.padding;
  return layout;
}

std::vector<ElementInstance> planElements(const OverlayElements& elements, const ElementsFrame& frame) {
  std::vector<ElementInstance> instances;
  const double b = frame.beat;
  for (const ElementItem& item : elements.items) {
    // The end beat is excluded, so of two items that meet on a beat just the later one shows
    // there.
    if (!(item.startBeat <= b && b < item.startBeat + item.durationBeats)) continue;
    const double spb = secondsPerBeat(frame);
    // The lower limit keeps a fade of 0 seconds from dividing by 0.
    const double fade = std::max(item.fadeSeconds, 0.01);
    // Progress in fade lengths: one beat in at 120 bpm with a 1 s fade gives 0.5. It may pass 1
    // and is cut to 1 below.
    const double entry = std::max(0.0, (b - item.startBeat) * spb / fade);
    const double exit = std::max(0.0, (item.startBeat + item.durationBeats - b) * spb / fade);
    double opacity = item.opacity;
    double scale = 1;
    double offset = 0;
    if (item.animationIn != "none") {
      const double k = std::min(1.0, entry);
      opacity *= k;
      if (item.animationIn == "slide-up") offset = (1 - k) * 0.05;
      if (item.animationIn == "zoom") scale = 0.8 + 0.2 * k;
    }
    if (item.animationOut != "none") {
      const double k = std::min(1.0, exit);
      opacity *= k;
      // The offset goes from 0.05 of the frame height to 0 on the way in and on to -0.05 on the
      // way out, so the movement keeps its direction.
      if (item.animationOut == "slide-up") offset -= (1 - k) * 0.05;
      if (item.animationOut == "zoom") scale *= 0.8 + 0.2 * k;
    }
    // Written as a negation so that NaN is caught too; it and values outside 0 to 1 become fully
    // opaque.
    if (!(opacity >= 0 && opacity <= 1)) opacity = 1;

    ElementInstance instance;
    instance.item = &item;
    instance.opacity = opacity;
    instance.x = frame.width * item.x;
    instance.y = (offset + item.y) * frame.height;
    // The pulse starts each beat at 1.08 and has faded to about 1.004 half way. It comes before
    // the shape inputs are filled, which take the final scale.
    if (item.syncBeat) scale *= 1 + 0.08 * std::exp(-6 * (b - std::floor(b)));
    instance.scale = scale;

    ShapeInputs inputs{&item, &frame, opacity, instance.x, instance.y, scale, 0, 0};
    const std::string& type = item.type;
    if (type == "beat-flash") {
      instance.commands = beatFlashCommands(inputs);
    } else if (type == "audio-frame") {
      instance.commands = audioFrameCommands(inputs);
    } else if (type == "track-progress" || type == "live-waveform" || type == "transition-visualizer" ||
               type == "shape") {
      // The full-frame kinds above keep a box of 0 by 0; these four need a real one before their
      // commands are made.
      std::tie(inputs.w, inputs.h) = elementBox(item, frame);
      instance.commands = type == "track-progress"  ? trackProgressCommands(inputs)
                          : type == "live-waveform" ? liveWaveformCommands(inputs)
                          : type == "shape"         ? shapeCommands(inputs)
                                                    : transitionVisualizerCommands(inputs);
      if (instance.commands.empty()) continue;
    } else if (isTextKind(type)) {
      // A text element without an atlas of its own is left out, as there would be nothing to draw
      // it with.
      const auto glyphs = std::find_if(elements.glyphs.begin(), elements.glyphs.end(),
                                       [&](const ElementGlyphs& set) { return set.element == item.key; });
      if (glyphs == elements.glyphs.end()) continue;
      instance.glyphs = &*glyphs;
      instance.text = elementText(item, frame);
    } else {
      const std::string state = pictureState(item, frame);
      // Key and state must both match, since one element can have a picture for each state.
      const auto sprite = std::find_if(elements.sprites.begin(), elements.sprites.end(), [&](const ElementSprite& s) {
        return s.element == item.key && s.state == state;
      });
      if (sprite == elements.sprites.end()) continue;
      instance.sprite = &*sprite;
      if (type == "album-artwork" && item.variant == "vinyl") {
        // 33 turns a minute, so 10 s give 5.5 turns. The product is a double before the division,
        // so 33 / 60 is not cut to 0.
        instance.rotation = frame.seconds * 2 * std::numbers::pi * 33 / 60;
      }
    }
    instances.push_back(std::move(instance));
  }
  return instances;
}

}  // namespace tessaro::audio_engine::video
