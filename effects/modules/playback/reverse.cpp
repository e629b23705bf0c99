/*
 * Plays slices of the input backwards: samples go into a history line per channel, and up to three
 * overlapping players read it at a delay that grows twice as fast as time. processPiece settles
 * grid position, trigger state and slice length once per piece, then for each sample checks for a
 * slice change, records, advances the players and blends their sum with the dry signal. A slice
 * change goes through boundaryStart or startSlice, which fade out the old players and start a new
 * one. ownBeat_ carries the position between pieces, as the free-running clock and as the
 * prediction that exposes transport jumps. prepare must come before process, since it sizes the
 * history.
 */
#include "effects/modules/playback/reverse.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "effects/modules/dsp/finite_guard.h"
#include "effects/modules/dsp/rounding.h"
#include "effects/modules/dsp/sample_rate.h"

namespace tso {

namespace {

constexpr std::array<std::string_view, 6> kStepChoices = {"1", "2", "3", "4", "5", "6"};
constexpr std::array<std::string_view, 2> kOnOff = {"off", "on"};
constexpr std::array<std::string_view, 2> kTails = {"cut", "trail"};
constexpr std::array<std::string_view, 4> kTriggers = {"continuous", "hold", "latch", "one_shot"};

constexpr std::array<ParamSpec, 14> kParams = {{
    {"slice_select", "Slice", "", ParamKind::Linear, 0.0f, 1.0f, 0.5f, 1, {}},
    {"slice_steps", "Slice steps", "", ParamKind::Choice, 1.0f, 6.0f, 6.0f, 0, kStepChoices},
    {"slice_1", "Slice 1", "beats", ParamKind::Beats, 0.0625f, 16.0f, 0.125f, 0, {}},
    {"slice_2", "Slice 2", "beats", ParamKind::Beats, 0.0625f, 16.0f, 0.25f, 0, {}},
    {"slice_3", "Slice 3", "beats", ParamKind::Beats, 0.0625f, 16.0f, 0.5f, 0, {}},
    {"slice_4", "Slice 4", "beats", ParamKind::Beats, 0.0625f, 16.0f, 0.75f, 0, {}},
    {"slice_5", "Slice 5", "beats", ParamKind::Beats, 0.0625f, 16.0f, 1.0f, 0, {}},
    {"slice_6", "Slice 6", "beats", ParamKind::Beats, 0.0625f, 16.0f, 2.0f, 0, {}},
    {"balance", "Balance", "%", ParamKind::Linear, 0.0f, 100.0f, 0.0f, 1, {}},
    {"soften", "Soften", "%", ParamKind::Linear, 0.0f, 100.0f, 30.0f, 0, {}},
    {"grid_lock", "Grid lock", "", ParamKind::Choice, 0.0f, 1.0f, 1.0f, 0, kOnOff},
    {"tail_mode", "Tails", "", ParamKind::Choice, 0.0f, 1.0f, 0.0f, 0, kTails},
    {"trigger_mode", "Trigger", "", ParamKind::Choice, 0.0f, 3.0f, 0.0f, 0, kTriggers},
    {"engage", "Engage", "", ParamKind::Linear, 0.0f, 1.0f, 0.0f, 1, {}},
}};

// Keeps the sample count from growing without end; 2^40 is far beyond any slice length and still
// exact as a double.
constexpr std::int64_t kRecordedCap = std::int64_t(1) << 40;

// A raised-cosine rise over [0, 1].
double rc(double x) { return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(x, 0.0, 1.0)); }

// Lengths in samples and seconds divide by this value, so it stays within 20 to 300, and a NaN or
// infinite tempo counts as 120.
double tempoOf(const Transport& transport) {
  return std::isfinite(transport.bpm) ? std::clamp(transport.bpm, 20.0, 300.0) : 120.0;
}

}  // namespace

Reverse::Reverse() { loadDefaults(); }

std::span<const ParamSpec> Reverse::params() const { return kParams; }

// Players that are fading out still count, as they stay active until the fade ends.
int Reverse::activePlayers() const {
  int count = 0;
  for (const Player& p : players_) count += p.active ? 1 : 0;
  return count;
}

// Maps the 0 to 1 control onto the steps in use, with a margin of 0.02 so that jitter at an edge
// does not flip the slice. With 6 steps, 0.5 gives step 3, the fourth slice; that step then holds
// down to 0.48, and 0.47 moves to step 2. A full 1.0 would give 6, hence the limit to steps - 1.
double Reverse::selectedSliceBeats() {
  const int steps = choiceIndex(paramValue(kSliceSteps), 1, 6);
  const float select = paramValue(kSliceSelect);
  const int candidate = std::min(steps - 1, int(double(steps) * double(select)));
  const bool keep = selectedStep_ >= 0 && selectedStep_ < steps &&
                    select >= float(selectedStep_) / float(steps) - 0.02f &&
                    select <= float(selectedStep_ + 1) / float(steps) + 0.02f;
  if (!keep) selectedStep_ = candidate;
  return double(paramValue(kSlice1 + selectedStep_));
}

void Reverse::updateWetTarget(bool atBoundary) {
  float gate = 1.0f;
  switch (roundHalfAway(paramValue(kTriggerMode))) {
    case 1: gate = engageHeld_ ? 1.0f : 0.0f; break;
    case 2: gate = latch_ ? 1.0f : 0.0f; break;
    case 3: gate = oneShotPlaying_ ? 1.0f : 0.0f; break;
    default: break;
  }
  const float x = gate * balance_;
  const bool trail = paramValue(kTailMode) >= 0.5f;
  // With trailing tails a falling level is put off until boundaryStart calls with atBoundary set;
  // a rising one takes effect at once.
  if (x < wet_.target && trail && !atBoundary) return;
  wet_.setTarget(x);
}

// Players already fading keep their own fade. A position above zero enters the fade part way, and
// the minimum length of 1 keeps the later division by fadeLength valid.
void Reverse::fadeOutAll(double length, double position) {
  for (Player& p : players_)
    if (p.active && !p.fading) {
      p.fading = true;
      p.fadePosition = position;
      p.fadeLength = std::max(length, 1.0);
    }
}

void Reverse::startSlice(double offset, double bpm, bool offGrid) {
  const double length = sliceBeats_ * 60.0 * sampleRate_ / bpm;
  // The fade is the soften share of half the slice, at least 2 ms but never over half the slice.
  // One beat at 120 bpm and 48 kHz is 24000 samples, so soften 30 gives 3600.
  const double fadeIn = std::min(0.5 * length, std::max(0.002 * sampleRate_, double(paramValue(kSoften)) * 0.01 * length * 0.5));
  // On the grid the old players fade over the same length and from the same offset as the new one
  // rises, so the two raised cosines add up to one. Off the grid a 10 ms fade from its start
  // avoids a step.
  if (offGrid)
    fadeOutAll(0.01 * sampleRate_, 0.0);
  else
    fadeOutAll(fadeIn, offset);
  // At age length the player reads 2 * length + 2 samples back, and length - offset more will have
  // been recorded by then, so this much must exist already. Otherwise the slice stays silent,
  // though the old players still fade.
  if (length + offset + 2.0 > double(recorded_)) return;
  Player* chosen = nullptr;
  for (Player& p : players_)
    if (!p.active) {
      chosen = &p;
      break;
    }
  // With all three busy, the one furthest through its fade gives way. fadeOutAll has just run, so
  // each of them is fading.
  if (chosen == nullptr) {
    double furthest = -1.0;
    for (Player& p : players_) {
      const double progress = p.fading ? p.fadePosition / p.fadeLength : 0.0;
      if (progress > furthest) {
        furthest = progress;
        chosen = &p;
      }
    }
  }
  *chosen = Player{};
  // Starting at the offset puts the player where it would be had it begun exactly on the boundary.
  chosen->age = offset;
  chosen->length = length;
  chosen->fadeIn = fadeIn;
  chosen->startFade = offGrid ? 0.01 * sampleRate_ : 0.0;
  chosen->active = true;
}

// A one-shot lasts one slice: the playing one ends here before an armed one is taken up, so a
// trigger during playback carries on into the next slice. The flags must change before
// updateWetTarget reads them.
void Reverse::boundaryStart(double offset, double bpm) {
  if (oneShotPlaying_) oneShotPlaying_ = false;
  if (oneShotArmed_) {
    oneShotPlaying_ = true;
    oneShotArmed_ = false;
  }
  updateWetTarget(true);
  startSlice(offset, bpm, false);
}

// A new length takes over at a beat on both the old and the new grid (within four of the longer
// slices), else at the end of the current slice.
void Reverse::setPending(double beats) {
  pendingBeats_ = beats;
  const double s = sliceBeats_;
  const double end = double(sliceIndex_ + 1) * s;
  // Going from 0.75 to 1 beat in slice 1, the slice ends at 1.5; 1.5 and 2.25 are not whole beats,
  // but 3.0 is, so the change waits until 3.0.
  for (int i = 1; i <= 4096; ++i) {
    const double d = double(sliceIndex_ + i) * s;
    if (d - end > 4.0 * std::max(beats, s)) break;
    const double ratio = d / beats;
    if (std::fabs(ratio - std::round(ratio)) <= 1e-6) {
      pendingBeat_ = d;
      pendingOnBothGrids_ = true;
      return;
    }
  }
  pendingBeat_ = end;
  pendingOnBothGrids_ = false;
}

void Reverse::prepare(double sampleRate, int) {
  sampleRate_ = usableSampleRate(sampleRate);
  // A 4 s slice left to run lasts 1.6 times its length plus a 10 ms fade, 6.41 s, and reads twice
  // as far back, about 12.8 s.
  for (DelayLine& line : history_) line.prepare(int(std::ceil(13.3 * sampleRate_)));
  wet_.prepare(sampleRate_, 10.0);
  reset();
}

void Reverse::reset() {
  for (DelayLine& line : history_) line.clear();
  for (Player& p : players_) p = Player{};
  sliceBeats_ = 0.0;
  sliceIndex_ = 0;
  pendingBeats_ = pendingBeat_ = 0.0;
  pendingOnBothGrids_ = false;
  started_ = false;
  ownBeat_ = 0.0;
  recorded_ = 0;
  selectedStep_ = -1;
  engageHeld_ = latch_ = oneShotArmed_ = oneShotPlaying_ = false;
  balance_ = paramValue(kBalance) * 0.01f;
  // Only continuous mode starts audible; the others wait for a trigger.
  wet_.snap(roundHalfAway(paramValue(kTriggerMode)) == 0 ? balance_ : 0.0f);
}

void Reverse::process(float* const* channels, int numChannels, int numSamples, const Transport* transport) {
  processFiniteStereoAt(
      channels, numChannels, numSamples,
      [&](float* const* stretch, int count, int offset, int length) {
        processPiece(stretch, count, length, transportAt(transport, offset, sampleRate_));
      },
      [&] { reset(); });
}

void Reverse::processPiece(float* const* channels, int numChannels, int numSamples, const Transport& transport) {
  const double bpm = tempoOf(transport);
  const double samplesPerBeat = 60.0 * sampleRate_ / bpm;
  const double beatsPerSample = bpm / (60.0 * sampleRate_);
  const bool useTransport = paramValue(kGridLock) >= 0.5f && transport.isPlaying;
  const double g = useTransport ? transport.beatPosition : ownBeat_;
  // The transport should arrive where the last piece ended. The tolerance of 0.001 beat is 24
  // samples at 120 bpm and 48 kHz.
  const bool jump = started_ && useTransport && std::fabs(g - ownBeat_) > 0.001;
  balance_ = paramValue(kBalance) * 0.01f;
  const int mode = roundHalfAway(paramValue(kTriggerMode));

  bool rising = false;
  const float engage = paramValue(kEngage);
  // The gap between 0.55 and 0.45 makes a control hovering near the middle count as a single rise.
  if (!engageHeld_ && engage > 0.55f) {
    engageHeld_ = true;
    rising = true;
  } else if (engageHeld_ && engage < 0.45f) {
    engageHeld_ = false;
  }
  if (mode == 2) {
    if (rising) latch_ = !latch_;
    oneShotArmed_ = oneShotPlaying_ = false;
  } else {
    latch_ = false;
    if (mode == 3) {
      if (rising) oneShotArmed_ = true;
    } else {
      oneShotArmed_ = oneShotPlaying_ = false;
    }
  }

  double beats = selectedSliceBeats();
  double seconds = beats * 60.0 / bpm;
  // Halving keeps the slice on a subdivision of the chosen grid: 16 beats at 120 bpm last 8 s and
  // become 8 beats.
  while (seconds > 4.0) {
    seconds /= 2.0;
    beats /= 2.0;
  }
  // The first piece just adopts the grid; with nothing recorded yet, no player starts.
  if (!started_) {
    sliceBeats_ = beats;
    sliceIndex_ = std::int64_t(std::floor(g / beats + 1e-9));
    pendingBeats_ = 0.0;
    started_ = true;
  } else if (jump) {
    sliceBeats_ = beats;
    pendingBeats_ = 0.0;
    sliceIndex_ = std::int64_t(std::floor(g / beats + 1e-9));
    const double offset = std::max(0.0, (g - double(sliceIndex_) * beats) * samplesPerBeat);
    if (offset < 0.5)
      boundaryStart(offset, bpm);
    else
      startSlice(offset, bpm, true);
  } else if (beats != sliceBeats_ && beats != pendingBeats_) {
    setPending(beats);
  } else if (beats == sliceBeats_) {
    pendingBeats_ = 0.0;
  }
  updateWetTarget(false);

  const int count = std::min(numChannels, 2);
  for (int i = 0; i < numSamples; ++i) {
    const double beat = g + double(i) * beatsPerSample;
    if (pendingBeats_ > 0.0 && beat >= pendingBeat_ - 1e-9) {
      sliceBeats_ = pendingBeats_;
      pendingBeats_ = 0.0;
      sliceIndex_ = std::int64_t(std::floor(beat / sliceBeats_ + 1e-9));
      const double offset = std::max(0.0, (beat - double(sliceIndex_) * sliceBeats_) * samplesPerBeat);
      if (pendingOnBothGrids_)
        boundaryStart(offset, bpm);
      else
        startSlice(offset, bpm, true);
    } else {
      // The small addition keeps a beat that rounding left just under a boundary from counting as
      // the slice before.
      const std::int64_t index = std::int64_t(std::floor(beat / sliceBeats_ + 1e-9));
      if (index != sliceIndex_) {
        sliceIndex_ = index;
        const double offset = std::max(0.0, (beat - double(index) * sliceBeats_) * samplesPerBeat);
        // A normal crossing is seen at most one sample late. A larger offset comes from a
        // transport slip too small to count as a jump, and needs the off-grid fades.
        if (offset < 1.000001)
          boundaryStart(offset, bpm);
        else
          startSlice(offset, bpm, true);
      }
    }

    float dry[2];
    for (int c = 0; c < count; ++c) {
      dry[c] = channels[c][i];
      history_[c].push(dry[c]);
    }
    recorded_ = std::min(recorded_ + 1, kRecordedCap);

    double envelope[3] = {0.0, 0.0, 0.0};
    double delay[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      Player& p = players_[k];
      if (!p.active) continue;
      double e = p.fadeIn > p.age ? rc(p.age / p.fadeIn) : 1.0;
      if (p.startFade > 0.0 && p.startFade > p.sinceStart) e *= rc(p.sinceStart / p.startFade);
      if (p.fading) e *= 1.0 - rc(p.fadePosition / p.fadeLength);
      envelope[k] = e;
      // The line gains one sample per step while the delay grows by two, so the read point moves
      // back one recorded sample each time.
      delay[k] = 2.0 * p.age + 2.0;
      p.age += 1.0;
      p.sinceStart += 1.0;
      if (p.fading) {
        p.fadePosition += 1.0;
        if (p.fadePosition >= p.fadeLength) p.active = false;
      } else if (p.age >= 1.6 * p.length) {
        p.fading = true;
        p.fadePosition = 0.0;
        p.fadeLength = 0.01 * sampleRate_;
      }
    }

    // Asked before next(), so the sample that brings the ramp to zero is still blended. Skipping
    // leaves the input in place, while the players above have already advanced and stay in time.
    const bool resting = !wet_.moving();
    const float amount = wet_.next();
    if (amount == 0.0f && resting) continue;
    for (int c = 0; c < count; ++c) {
      float wet = 0.0f;
      for (int k = 0; k < 3; ++k)
        if (envelope[k] > 0.0) wet += float(envelope[k]) * history_[c].readCubic(delay[k]);
      channels[c][i] = amount == 1.0f ? wet : dry[c] + (wet - dry[c]) * amount;
    }
  }
  ownBeat_ = g + double(numSamples) * beatsPerSample;
}

}  // namespace tso
