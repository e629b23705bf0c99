#pragma once
// A track's selected render range in a scoped render, which both the beat planning and the control
// evaluation honour. Header only; the schedule, above the automation, uses it too.
#include <cmath>
#include <optional>
#include <string_view>

#include "engine/protocol/options/render_scope.h"

namespace tessaro::audio_engine::schedule {

struct BeatWindow {
  double from = 0;
  double to = 0;

  bool holds(double beat) const { return from <= beat && beat < to; }
};

// The scope's range for the mixData key, only when both ends are finite and from < to.
inline std::optional<BeatWindow> scopeRangeOf(const host::RenderScope* scope, std::string_view mixDataKey) {
  if (scope == nullptr) return std::nullopt;
  const auto found = scope->selectedTimelineRenderRanges.find(std::string(mixDataKey));
  if (found == scope->selectedTimelineRenderRanges.end()) return std::nullopt;
  const double from = found->second.startBeat;
  const double to = found->second.endBeat;
  if (!std::isfinite(from) || !std::isfinite(to) || !(from < to)) return std::nullopt;
  return BeatWindow{from, to};
}

}  // namespace tessaro::audio_engine::schedule
