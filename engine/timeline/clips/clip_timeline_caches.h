#pragma once
// The lazily filled values of a clip (internal to the clip's sources). Each is valid for the start
// beat it was computed for, compared bit for bit so that a NaN start matches itself.
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/timeline/clips/clip_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {

struct BeatTable {
  std::vector<double> entries;
  bool identity = false;
};

struct ClipTimeline::Caches {
  static bool sameStart(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

  bool lengthValid = false;
  double lengthStart = 0.0;
  double length = 0.0;

  bool planValid = false;
  double planStart = 0.0;
  // Null for a clip without a sample plan.
  std::shared_ptr<const SamplePlan> plan;

  bool renderValid = false;
  double renderStart = 0.0;
  bool renderBuilding = false;
  std::shared_ptr<const RenderBeats> render;

  // Belongs to the render beats above; dropped whenever they are rebuilt.
  std::shared_ptr<const BeatTable> table;

  // Set when the mix timeline is finalised: a transition of the clip scratches, or these track
  // effects of it do over their mix-beat spans, so that its beats (those the effects reach) may play
  // otherwise with the scratch audio than the render beats hold.
  bool scratched = false;
  std::vector<BeatSpan> scratchSpans;

  // Where each beat of an unquantized clip starts in its source: entry m is the start time plus the
  // lengths of clip beats 0 to m - 1, summed in that order. Valid for one start, lane and state of
  // the beat count override.
  bool positionsValid = false;
  double positionsStart = 0.0;
  std::int32_t positionsLane = 0;
  bool positionsOverridden = false;
  std::uint64_t positionsOverride = 0;
  std::vector<double> positions;
};

}  // namespace tessaro::audio_engine::timeline::runtime
