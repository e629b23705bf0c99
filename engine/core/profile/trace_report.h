#pragma once
// The trace report: what the trace recorder holds as one plain value that analysis code walks:
// the recorded threads, every completed scope as a span, the flows matched from their start and end
// events, and the marks (instants that carry a thread CPU time). Times are seconds from the
// earliest span start.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::profile {

struct TraceThread {
  std::int32_t index = 0;  // the recorder's trace thread id, which spans, flows and marks carry
  std::string name;        // the display name the recorder gives it
  std::uint64_t osThreadId = 0;
  std::string osName;  // may be empty
};

struct Span {
  std::int32_t thread = 0;
  std::string name;
  double start = 0.0;
  double end = 0.0;
  std::vector<std::string> notes;  // the first names the processing node
  std::string_view argName1;       // views the recorder's static name; empty when none
  std::int64_t argValue1 = 0;
  std::string_view argName2;
  std::int64_t argValue2 = 0;
  double synthTime = NAN;
  nlohmann::json args;  // an object with at least one member, or null
  double cpuStart = NAN;  // thread CPU seconds; NaN when unknown
  double cpuEnd = NAN;    // NaN unless cpuStart is known too
  std::int32_t core = -1;
  std::int32_t coreEnd = -1;

  // Both CPU readings are known. A span with only its start reading counts as one without.
  bool hasCpu() const noexcept { return !std::isnan(cpuStart) && !std::isnan(cpuEnd); }
};

struct Flow {
  std::string name;
  std::int32_t fromThread = 0;
  std::int32_t toThread = 0;
  double start = 0.0;
  double end = 0.0;
};

struct Mark {
  std::int32_t thread = 0;
  std::string name;
  double time = 0.0;
  double cpu = 0.0;
  std::int32_t core = -1;
};

struct Trace {
  std::vector<TraceThread> threads;  // every thread with events, in the recorder's order
  std::vector<Span> spans;           // grouped by thread; within one, in the order the scopes ended
  std::vector<Flow> flows;
  std::vector<Mark> marks;
  double origin = 0.0;  // recorder seconds of the earliest span start; 0 without spans
};

// Builds the report from the current recording; with release the recorder frees each thread's
// events once it has been read.
Trace fromRecording(bool release);

}  // namespace tessaro::audio_engine::profile
