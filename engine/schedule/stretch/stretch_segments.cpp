/*
 * Turns a clip into a row of segments, one for each whole beat, that tell a time-stretcher what
 * source to read and how much output to make of it. A first pass asks the controls for every
 * beat's stem gains and pitch; a second takes the beat's source times from the clip and its length
 * from the beat map and derives the ratios. The passes are apart because a beat's need for the
 * stretcher also depends on the stems of the beats after it. A running output time joins the
 * segments end to end.
 */
#include "engine/schedule/stretch/stretch_segments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "engine/core/math/js_math.h"
#include "engine/core/math/js_number_conversions.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/stretch/stretcher_options.h"
#include "engine/timeline/beats/beat_map.h"
#include "engine/timeline/clips/clip_timeline.h"
#include "engine/timeline/effects/effect_entry.h"
#include "engine/timeline/mix/mix_limits.h"

namespace tessaro::audio_engine::schedule {

namespace {

// The six stem gains of a clip beat after the lane's factors; -1 is a stem control that is off.
struct BeatStems {
  double vocals, drums, bass, melody, vocalsHq, instrumentalHq;

  bool classicOn() const { return vocals > -1 || drums > -1 || bass > -1 || melody > -1; }
  // Looks at the sum only: gains of 1.5, 0.5, 1 and 1 make 4 and count as full, though
  // classicAllOne() is false for them.
  bool classicFull() const { return vocals + drums + bass + melody == 4; }
  bool classicAllOne() const { return vocals == 1 && drums == 1 && bass == 1 && melody == 1; }
  bool highQualityOn() const { return vocalsHq > -1 || instrumentalHq > -1; }
  bool stemActive() const { return (classicOn() && !classicFull()) || highQualityOn(); }
};

}  // namespace

bool isTypedJingle(const timeline::runtime::ClipTimeline& clip) {
  // A clip without a jingle record is no typed jingle; neither is one of type 5.
  if (clip.jingle() == nullptr) return false;
  const std::int32_t type = clip.jingle()->type;
  return (type >= 1 && type <= 4) || (type >= 6 && type <= 10);
}

ClipSegments stretchSegments(const timeline::runtime::ClipTimeline& clip, const timeline::runtime::BeatMap& beatMap,
                             const ControlSource& controls, double sampleRate, const StemFactors& factors) {
  ClipSegments result;
  const double length = clip.lengthInBeats();
  // Written as a negation so that a NaN length also gives the empty result.
  if (!(length > 0)) return result;
  // A clip never plays more beats than the mix holds, whatever its records make its length.
  const auto count =
      static_cast<std::size_t>(std::min(std::ceil(length), static_cast<double>(timeline::runtime::maxMixBeats)));
  const double offset = clip.offBeatOffset();
  // Asks 0.001 beat past the beat's start, so the answer belongs to this beat and not to the edge
  // it shares with the one before.
  const auto queryBeat = [&](std::size_t i) { return offset + clip.startBeat + static_cast<double>(i) + 0.001; };

  // Each clip beat's six stem gains and its pitch, asked together; a control that is the same on
  // every beat is asked once.
  static constexpr std::array<std::int32_t, 7> beatControls{1009, 1012, 1011, 1010, 1016, 1017, 1007};
  static constexpr std::array<double, 7> beatFallbacks{-1, -1, -1, -1, -1, -1, 0};
  std::array<double, 7> v{};
  std::array<std::int32_t, 7> moving{};
  std::array<double, 7> movingFallbacks{};
  std::array<std::size_t, 7> movingSlots{};
  std::size_t movingCount = 0;
  // Sorts the controls in two: steady ones are put in v here for good, the others are packed to
  // the front of the moving arrays, with movingSlots keeping the place in v each came from.
  for (std::size_t k = 0; k < beatControls.size(); ++k) {
    if (controls.steadyOnClip(clip.lane, beatControls[k], clip)) {
      v[k] = controls.value(clip.lane, queryBeat(0), beatControls[k], beatFallbacks[k], &clip);
    } else {
      moving[movingCount] = beatControls[k];
      movingFallbacks[movingCount] = beatFallbacks[k];
      movingSlots[movingCount++] = k;
    }
  }
  std::vector<BeatStems> stems(count);
  std::vector<double> pitches(count);
  std::array<double, 7> movingValues{};
  for (std::size_t i = 0; i < count; ++i) {
    if (movingCount > 0) {
      controls.values(clip.lane, queryBeat(i), std::span(moving).first(movingCount),
                      std::span(movingFallbacks).first(movingCount), &clip, std::span(movingValues).first(movingCount));
      // Overwrites the moving slots only; the steady values stay in v from beat to beat.
      for (std::size_t k = 0; k < movingCount; ++k) v[movingSlots[k]] = movingValues[k];
    }
    // The high-quality pair has no factors of its own: vocalsHq takes the vocals factor and
    // instrumentalHq the melody factor.
    stems[i] = {v[0] * factors.vocals, v[1] * factors.drums,  v[2] * factors.bass,
                v[3] * factors.melody, v[4] * factors.vocals, v[5] * factors.melody};
    pitches[i] = v[6];
  }

  const std::uint64_t options = stretcherOptions(clip.mixData().repitchSettings);
  const double audioDuration = clip.audio().duration;
  const double startTransition = clip.startTransition != nullptr ? clip.startTransition->span() : 0;
  const double endTransition = clip.endTransition != nullptr ? clip.endTransition->span() : 0;
  double output = 0.5;
  result.segments.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<timeline::BeatPlayData> play =
        clip.getBeat(static_cast<double>(i), false, timeline::ScratchAudio::clip);
    // The first beat without play data ends the row, so there can be fewer segments than count.
    if (!play) break;
    const double beat = clip.startBeat + static_cast<double>(i);
    double mixLength = beatMap.secondsPerBeatAt(beat);
    // Without a usable length in the beat map's answer, the nearest entry's duration serves, and
    // failing that the clip's own tempo: 60 / 120 bpm = 0.5 s.
    if (mixLength == 0 || std::isnan(mixLength)) {
      const double clamped = jsmath::min(jsmath::max(beat, 0), static_cast<double>(beatMap.entries.size()) - 1);
      const timeline::runtime::BeatEntry* entry = beatMap.entryAt(clamped);
      mixLength = entry != nullptr && entry->duration != 0 ? entry->duration : 60 / clip.bpm();
    }
    const double pitch = pitches[i];
    StretchSegment segment;
    segment.stretcherOptions = options;
    // Twelve semitones double the ratio: a control pitch of 7 and a clip pitch of 5 give 2^(12/12)
    // = 2.
    segment.pitchRatio = core::jsmath::pow(2, (pitch + clip.mixData().pitch) / 12);
    const double sourceLength = play->duration;
    double ratio = mixLength / sourceLength;
    // Rounding noise must not count as a tempo change; a ratio taken as 1 also makes the output
    // length equal the source length below.
    if (std::fabs(ratio - 1) <= 1e-6) ratio = 1;
    segment.timeRatio = ratio;
    const BeatStems& own = stems[i];
    segment.transformed = segment.pitchRatio != 1 || (own.classicOn() && !own.classicAllOne()) || own.highQualityOn();
    // Only in beat mode 2 does a tempo change by itself mark the beat as transformed. A NaN ratio
    // does so only inside a transition: with 32 beats and an end transition of 8, from beat 24 on.
    if (clip.mixData().beatMode == 2) {
      const bool inTransition = static_cast<double>(i) < startTransition ||
                                static_cast<double>(i) >= jsmath::round(length) - endTransition;
      segment.transformed = segment.transformed || std::fabs(ratio - 1) > 1e-6 || (std::isnan(ratio) && inTransition);
    }
    bool nearStems = false;
    // Stem activity reaches two beats either way: active stems on beat 10 alone make beats 8 to 12
    // active.
    for (std::size_t j = i >= 2 ? i - 2 : 0; j <= i + 2 && j < count; ++j) nearStems = nearStems || stems[j].stemActive();
    segment.active = segment.transformed || own.stemActive() || nearStems;
    if (ratio == 1) mixLength = sourceLength;
    const double sourceStart = play->time;
    // A beat that reaches the audio's end is cut one sample short of it, and its output shrinks by
    // the same ratio: at 9.75 s of 10 s, a 0.5 s beat keeps 0.25 s less one sample.
    if (audioDuration <= sourceLength + sourceStart) {
      segment.sourceLength = audioDuration - sourceStart - 1 / sampleRate;
      segment.outputLength = segment.sourceLength * ratio;
    } else {
      segment.sourceLength = sourceLength;
      segment.outputLength = mixLength;
    }
    segment.sourceStart = sourceStart;
    // Nothing of the beat lies in the audio, or its times are NaN. The segment stays in the row
    // with zero length, so that indices still match clip beats, and the output time does not
    // advance.
    if (!(segment.sourceLength > 0) || !(sourceStart + segment.sourceLength > 0)) {
      if (segment.sourceLength > 0) segment.sourceStart = 0;
      segment.sourceLength = 0;
      segment.outputLength = 0;
      segment.timeRatio = 1;
      segment.pitchRatio = 1;
      segment.transformed = false;
    }
    segment.vocals = own.vocals;
    segment.drums = own.drums;
    segment.bass = own.bass;
    segment.melody = own.melody;
    segment.vocalsHq = own.vocalsHq;
    segment.instrumentalHq = own.instrumentalHq;
    segment.outputStart = output;
    output += segment.outputLength;
    result.anyActive = result.anyActive || segment.active;
    result.segments.push_back(segment);
  }
  result.outputEnd = output;
  return result;
}

}  // namespace tessaro::audio_engine::schedule
