/*
 * Turns the recorder's raw events into one Trace value, in two passes over the recording. The
 * first pass counts events and finds the earliest span start; the second converts every event with
 * that origin. Flow ends are set aside during the second pass and matched with their starts after
 * all threads have been read. Helpers split the notes into lines and parse the argument text as
 * JSON.
 */
#include "engine/core/profile/trace_report.h"

#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "engine/core/trace/trace_recorder.h"

namespace tessaro::audio_engine::profile {
namespace {

namespace trace = core::trace;

constexpr auto kind(trace::EventKind k) { return static_cast<std::int32_t>(k); }

// A final newline adds no empty entry, while an empty line in between is kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    result.emplace_back(text.substr(0, feed));
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
  }
  return result;
}

// The text holds the members without the enclosing braces, so they are added before parsing.
// Parsing is told not to throw; malformed text gives a discarded value, which is not an object and
// so ends as null.
nlohmann::json argsObject(std::string_view args) {
  if (args.empty()) return nullptr;
  std::string text;
  text.reserve(args.size() + 2);
  text.append("{").append(args).append("}");
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false, false);
  if (!parsed.is_object() || parsed.empty()) return nullptr;
  return parsed;
}

// A flow end waiting for its start; the time is still in recorder nanoseconds.
struct FlowEnd {
  std::string name;
  std::uint64_t id;
  std::int32_t thread;
  std::int64_t time;
};

}  // namespace

Trace fromRecording(bool release) {
  std::size_t spans = 0;
  std::size_t marks = 0;
  std::size_t flowEnds = 0;
  std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
  trace::visit(nullptr,
               [&](const trace::EventView& event) {
                 if (event.kind == kind(trace::EventKind::Complete)) {
                   ++spans;
                   earliest = std::min(earliest, event.start);
                 } else if (event.kind == kind(trace::EventKind::Instant) && event.threadCpuStart >= 0) {
                   // Only instants with a thread CPU time become marks, here and in the second
                   // pass.
                   ++marks;
                 } else if (event.kind == kind(trace::EventKind::FlowEnd)) {
                   ++flowEnds;
                 }
               },
               false);
  // With the earliest start at 2,000,000,000 ns, an event at 2,500,000,000 ns lands at 0.5 s. A
  // flow or mark recorded before the first span gets a negative time.
  const std::int64_t origin = spans > 0 ? earliest : 0;
  const auto seconds = [origin](std::int64_t ns) { return static_cast<double>(ns - origin) / 1e9; };

  Trace report;
  report.origin = static_cast<double>(origin) / 1e9;
  // The counts only size the reservations; the vectors still grow if the second pass meets more
  // events.
  report.spans.reserve(spans);
  report.marks.reserve(marks);
  report.flows.reserve(flowEnds);
  std::vector<FlowEnd> pendingEnds;
  pendingEnds.reserve(flowEnds);
  // Keyed by name and id together, so flows with different names may use the same id.
  std::map<std::pair<std::string, std::uint64_t>, std::pair<std::int32_t, std::int64_t>, std::less<>> flowStarts;
  std::int32_t current = 0;
  trace::visit(
      [&](const trace::RecordedThread& thread) {
        // Events are stamped with this index, so it has to be set before the thread's events
        // arrive.
        current = thread.index;
        report.threads.push_back(TraceThread{thread.index, thread.name, thread.osThreadId, thread.osName});
      },
      [&](const trace::EventView& event) {
        switch (static_cast<trace::EventKind>(event.kind)) {
          case trace::EventKind::Complete: {
            Span& span = report.spans.emplace_back();
            span.thread = current;
            span.name = std::string(event.name);
            span.start = seconds(event.start);
            span.end = seconds(event.end);
            span.notes = lines(event.notes);
            // The check comes first because a string_view must not be built from a null pointer.
            if (event.argName1 != nullptr) {
              span.argName1 = event.argName1;
              span.argValue1 = event.argValue1;
            }
            if (event.argName2 != nullptr) {
              span.argName2 = event.argName2;
              span.argValue2 = event.argValue2;
            }
            span.synthTime = event.synthTime;
            span.args = argsObject(event.args);
            if (event.threadCpuStart >= 0) {
              // CPU times count from the thread's own clock, so the trace origin is not
              // subtracted.
              span.cpuStart = static_cast<double>(event.threadCpuStart) / 1e9;
              if (event.threadCpuEnd >= 0) span.cpuEnd = static_cast<double>(event.threadCpuEnd) / 1e9;
            }
            span.core = event.coreStart;
            span.coreEnd = event.coreEnd;
            break;
          }
          case trace::EventKind::FlowStart:
            // A repeated start with the same name and id replaces the one before it.
            flowStarts.insert_or_assign(std::make_pair(std::string(event.name), event.flowId),
                                        std::make_pair(current, event.start));
            break;
          case trace::EventKind::FlowEnd:
            // The start may sit on a thread that is visited later, so matching has to wait.
            pendingEnds.push_back(FlowEnd{std::string(event.name), event.flowId, current, event.start});
            break;
          case trace::EventKind::Instant:
            if (event.threadCpuStart >= 0) {
              report.marks.push_back(Mark{current, std::string(event.name), seconds(event.start),
                                          static_cast<double>(event.threadCpuStart) / 1e9, event.coreStart});
            }
            break;
          case trace::EventKind::Counter: break;
        }
      },
      release);

  for (FlowEnd& end : pendingEnds) {
    const auto start = flowStarts.find(std::make_pair(end.name, end.id));
    // An end without a recorded start is dropped.
    if (start == flowStarts.end()) continue;
    report.flows.push_back(
        Flow{std::move(end.name), start->second.first, end.thread, seconds(start->second.second), seconds(end.time)});
    // Each start serves one end; a second end with the same name and id finds nothing and is
    // dropped.
    flowStarts.erase(start);
  }
  return report;
}

}  // namespace tessaro::audio_engine::profile
