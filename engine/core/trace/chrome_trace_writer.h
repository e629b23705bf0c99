#pragma once
// Writes the trace recorder's current recording as one Chrome trace file (the trace event format
// that trace viewers open): one process, one track per engine thread, scopes as durations,
// counters, instants and flow arrows.
#include <filesystem>
#include <string_view>

namespace tessaro::audio_engine::core::trace {

// Writes the tap index of a recording with taps first, then the trace. Works while a recording
// runs or after it stopped and changes nothing in it; recording threads wait only while their own
// events are copied. The file replaces the target whole or not at all. Throws std::runtime_error
// "cannot write the trace to <path>" (the index's path when the index failed).
void writeChromeTrace(const std::filesystem::path& path, std::string_view processName);

}  // namespace tessaro::audio_engine::core::trace
