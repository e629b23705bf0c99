/*
 * Turns the stem levels at the start and end of a read into the gains to mix, and a span of
 * seconds into frames. stemLevelChanges first rules out reads that the plain source covers, then
 * lists the stems heard at either moment, with trackShare giving the plain source's gain. A level
 * of -1 means unset, so tests against -1 ask whether a control is present, while gains never go
 * below 0.
 */
#include "engine/scratch/audio/stem_levels.h"

#include <cmath>

#include "engine/core/math/checked_conversions.h"
#include "engine/core/math/js_number_conversions.h"

namespace tessaro::audio_engine::scratch {
namespace {

double classicTop(const StemLevels& l) {
  return jsmath::max(jsmath::max(l.vocals, l.drums), jsmath::max(l.bass, l.melody));
}

bool withoutStems(const StemLevels& l) { return classicTop(l) <= -1 && jsmath::max(l.vocalsHq, l.instrumentalHq) <= -1; }

bool allStems(const StemLevels& l) { return l.vocals + l.drums + l.bass + l.melody == 4; }

bool plainOrAll(const StemLevels& l) { return withoutStems(l) || allStems(l); }

}  // namespace

double StemLevels::trackShare() const {
  double top = 0;
  for (const double level : {vocals, drums, bass, melody, vocalsHq, instrumentalHq}) top = jsmath::max(top, level);
  double share = 1 - top;
  // With vocals at 0.25 and the rest unset the share is 0.75; a positive stemsOn turns it into 0.
  if (share > 0 && stemsOn > 0) share = 0;
  return jsmath::max(0, share);
}

std::optional<std::vector<render::StemGain>> stemLevelChanges(const StemLevels& a, const StemLevels& b,
                                                              bool withoutPlain) {
  // Both moments must qualify; if only one does, the read still needs a ramp between them.
  if (plainOrAll(a) && plainOrAll(b)) return std::nullopt;
  std::vector<render::StemGain> gains;
  const auto add = [&](std::int32_t stem, double start, double end) {
    // Flooring turns unset into silence: a stem going from -1 to 0.8 ramps from 0 to 0.8.
    gains.push_back({stem, jsmath::max(start, 0), jsmath::max(end, 0)});
  };
  if (!withoutPlain && (classicTop(a) <= -1 || classicTop(b) <= -1)) {
    gains.push_back({0, a.trackShare(), b.trackShare()});
  }
  if (a.drums > 0 || b.drums > 0) add(2, a.drums, b.drums);
  if (a.bass > 0 || b.bass > 0) add(3, a.bass, b.bass);
  if (a.melody > 0 || b.melody > 0) add(4, a.melody, b.melody);
  // The hq vocals replace the classic ones, so the voice is not mixed in twice.
  if (a.vocalsHq > 0 || b.vocalsHq > 0) {
    add(9, a.vocalsHq, b.vocalsHq);
  } else if (a.vocals > 0 || b.vocals > 0) {
    add(1, a.vocals, b.vocals);
  }
  if (a.instrumentalHq > 0 || b.instrumentalHq > 0) add(10, a.instrumentalHq, b.instrumentalHq);
  // A returned list therefore has at least one entry.
  if (gains.empty()) return std::nullopt;
  return gains;
}

std::pair<std::int64_t, std::int64_t> frameRange(double start, double end, double rate) {
  const double first = jsmath::max(0, std::floor(start * rate));
  const std::int64_t firstFrame = core::checkedCast<std::int64_t>(first).value_or(0);
  // From 0.15 to 0.25 s at rate 10, the floor is 1 and the ceiling 3, giving {1, 2}. An empty span
  // still yields one frame.
  const double last = jsmath::max(static_cast<double>(firstFrame) + 1, std::ceil(end * rate));
  const std::int64_t lastFrame = core::checkedCast<std::int64_t>(last).value_or(firstFrame + 1);
  return {firstFrame, lastFrame - firstFrame};
}

double atLeastOne(double value) { return jsmath::max(1, value); }

bool isUnitFactor(const std::optional<double>& beatLength) {
  return !beatLength || !std::isfinite(*beatLength) || !(*beatLength > 0) || *beatLength == 1;
}

std::optional<double> positiveOrNone(const std::optional<double>& value) {
  if (value && std::isfinite(*value) && *value > 0) return value;
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::scratch
