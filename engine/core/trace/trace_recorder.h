#pragma once
// The process-wide trace recorder: what the engine's threads did during a recording (scopes,
// counters, instants, flows, marks), each thread into a log of its own, visited afterwards thread
// by thread. It also keeps each engine thread's identity (name, label, key, kind).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::core::trace {

enum class Mode : std::int32_t {
  off = 0,
  trace = 1,
  traceWithTaps = 2,  // also captures audio signals into WAV taps
};

enum class EventKind : std::int32_t {
  Complete = 0,  // a scope with a duration
  FlowStart = 1,
  FlowEnd = 2,
  Instant = 3,
  Counter = 4,
};

enum class ThreadKind : std::int32_t {
  Other = 0,
  Render = 1,
  Pool = 2,
  Stretch = 3,
  StretchReplies = 4,
  Encode = 5,
};

// In beats.
struct BeatWindow {
  double from = 0.0;
  double to = 0.0;
};

struct TracedControl {
  std::string name;
  std::int32_t controlNr = 0;
};

struct StartOptions {
  Mode mode = Mode::trace;
  std::optional<BeatWindow> beatWindow;
  std::filesystem::path tapDirectory;  // used in mode traceWithTaps only
};

struct RecordedThread {
  std::int32_t index = 0;
  std::string name;  // display name: label (or "thread <index>"), then " (<key label>)"
  std::uint64_t osThreadId = 0;
  std::string osName;
  std::int32_t kind = 0;
};

// Views into the recorder's storage, valid only during the visitor's call.
struct EventView {
  std::int32_t kind = 0;
  std::string_view name;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::uint64_t flowId = 0;  // for FlowStart and FlowEnd, else 0
  double synthTime = 0.0;    // NaN when none
  const char* argName1 = nullptr;
  std::int64_t argValue1 = 0;
  const char* argName2 = nullptr;
  std::int64_t argValue2 = 0;
  std::string_view args;
  std::string_view notes;  // a Complete event without notes of its own gets its thread's key notes
  std::int64_t threadCpuStart = -1;
  std::int64_t threadCpuEnd = -1;
  std::int32_t coreStart = -1;
  std::int32_t coreEnd = -1;
};

namespace detail {
extern std::atomic<std::int32_t> currentMode;
extern std::atomic<bool> tapsActive;
// Whether trace scopes have work: kScopesRecord while a recording runs, kScopesSignpost once
// signposts are on. One word, so that an idle scope reads one flag.
inline constexpr std::uint32_t kScopesRecord = 1;
inline constexpr std::uint32_t kScopesSignpost = 2;
extern std::atomic<std::uint32_t> scopeWork;

// One event as a producer hands it over; texts are copied into the thread's pool.
struct EventRecord {
  EventKind kind = EventKind::Instant;
  const char* staticName = nullptr;  // names of static lifetime are kept by pointer
  std::string_view pooledName;       // used when staticName is null
  const char* argName1 = nullptr;
  const char* argName2 = nullptr;
  std::int64_t value1 = 0;
  std::int64_t value2 = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t threadCpuStart = -1;
  std::int64_t threadCpuEnd = -1;
  double synthTime = 0.0;
  std::int16_t coreStart = -1;
  std::int16_t coreEnd = -1;
  std::string_view args;
  std::string_view notes;
};
void storeEvent(const EventRecord& event);

// The capacities of the calling thread's event chunks, in order (for tests of chunk reuse).
std::vector<std::size_t> eventChunkCapacities();
// Replaces the storage budget of recordings (for tests of a full recording).
void setRecordingBudget(std::uint64_t bytes) noexcept;
}  // namespace detail

// The event and text storage one recording may take (about 100 bytes per event plus its texts).
// Events beyond it are dropped and counted; stop logs the count once.
inline constexpr std::uint64_t kRecordingBudgetBytes = std::uint64_t{512} << 20;
// Events the current (or last) recording dropped for want of room.
std::uint64_t droppedEvents() noexcept;

// Read without a lock by every producer before it builds an event.
inline Mode mode() noexcept { return static_cast<Mode>(detail::currentMode.load(std::memory_order_relaxed)); }
inline bool recording() noexcept { return detail::currentMode.load(std::memory_order_relaxed) != 0; }
// True while a traceWithTaps recording with a tap directory runs.
inline bool tapsActive() noexcept { return detail::tapsActive.load(std::memory_order_relaxed); }

// Begins a recording, dropping the previous one's events. Throws the file-system error of creating
// the tap directory; the mode then stays as it was.
void start(const StartOptions& options);
// Ends the recording and closes its tap files; its events stay until the next start, a discard or
// a visit with release.
void stop();
// Frees every thread's events; does nothing while recording.
void discard();

// Calls onThread for each thread with events, then onEvent for each of its events in order; with
// release, frees each visited thread's storage. The callbacks run under the recorder's locks and
// must not call back into it.
void visit(const std::function<void(const RecordedThread&)>& onThread,
           const std::function<void(const EventView&)>& onEvent, bool release);

// Steady-clock nanoseconds since the recorder's creation or its last start.
std::int64_t now() noexcept;
std::optional<BeatWindow> window();

void setSynthWindow(double fromSynthTime, double toSynthTime, double fromMixTime);
// Whether tap recording applies at a synth time (false unless the mode is traceWithTaps).
bool inWindow(double synthTime) noexcept;

void setTracedControls(std::vector<TracedControl> controls);
// Read without a lock: set before the rendering that reads it starts.
const std::vector<TracedControl>& tracedControls() noexcept;

void setThreadSynthTime(double synthTime) noexcept;
double threadSynthTime() noexcept;

void setKeyLabel(std::string_view key, std::string_view label);
std::string keyLabel(std::string_view key);
void setKeyNotes(std::string_view key, std::string_view notes);
std::string keyNotes(std::string_view key);

// The calling thread's identity; both work in any mode.
void setThreadOsName(std::string_view name);
void setThreadLabel(std::string_view label, std::string_view key, ThreadKind kind);

}  // namespace tessaro::audio_engine::core::trace
