/*
 * Supplies the serial numbers of control sources and the plain answers for sources that have no
 * shortcut of their own.
 */
#include "engine/schedule/controls/control_source.h"

#include <atomic>

namespace tessaro::audio_engine::schedule {

namespace {
std::atomic<std::uint64_t> nextSerial{1};
}

ControlSource::ControlSource() noexcept : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

ControlSource::~ControlSource() = default;

// Asks one control at a time; fallbacks and out must be at least as long as controls.
void ControlSource::values(std::int32_t lane, double beat, std::span<const std::int32_t> controls,
                           std::span<const double> fallbacks, const timeline::runtime::ClipTimeline* clip,
                           std::span<double> out) const {
  for (std::size_t i = 0; i < controls.size(); ++i) out[i] = value(lane, beat, controls[i], fallbacks[i], clip);
}

// False is always correct, as it merely makes callers ask at every beat.
bool ControlSource::steadyOnClip(std::int32_t, std::int32_t, const timeline::runtime::ClipTimeline&) const {
  return false;
}

}  // namespace tessaro::audio_engine::schedule
