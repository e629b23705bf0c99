/*
 * Numbers the control sources from a process-wide counter; relaxed order is enough because a
 * serial need only be unique.
 */
#include "engine/schedule/control_source.h"

#include <atomic>

namespace tessaro::audio_engine::schedule {

namespace {
std::atomic<std::uint64_t> nextSerial{1};
}

ControlSource::ControlSource() noexcept : serial_(nextSerial.fetch_add(1, std::memory_order_relaxed)) {}

ControlSource::~ControlSource() = default;

}  // namespace tessaro::audio_engine::schedule
