/*
 * Keeps timed events in one log per thread and hands them out again on request. storeEvent appends
 * to the calling thread's log, with the records in growing chunks and their texts in a separate
 * byte pool, and visit walks the logs of all threads and rebuilds views from both. The
 * process-wide Recorder holds the list of logs, the key labels and notes, the time origin and the
 * windows. Where the recorder's lock and a log's lock are held together, the recorder's is taken
 * first. start resets the recording state before it publishes the mode; stop only clears flags, so
 * the events stay for visit.
 */
#include "engine/core/trace_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/os/thread_identity.h"

namespace tessaro::audio_engine::core::trace {
namespace {

constexpr std::size_t kFirstChunkEvents = 256;
constexpr std::size_t kLargestChunkEvents = 16384;
constexpr std::size_t kTextChunkBytes = 65536;
// nameLength is a uint16_t, so 65535 is the longest pooled name it can describe; storeEvent cuts
// longer ones, as a length of 65536 would be stored as 0.
constexpr std::size_t kLongestName = 65535;

// name is set only for static names, which are kept by pointer. A pooled name leaves it null and
// lies at texts, followed directly by the args and the notes without separators, so the lengths
// are the only way to find the parts: with a name of 4 bytes and args of 10, the args start at
// texts + 4 and the notes at texts + 14.
struct StoredEvent {
  const char* name;
  const char* argName1;
  const char* argName2;
  const char* texts;
  std::int64_t start;
  std::int64_t end;
  std::int64_t value1;
  std::int64_t value2;
  std::int64_t threadCpuStart;
  std::int64_t threadCpuEnd;
  double synthTime;
  std::uint32_t argsLength;
  std::uint32_t notesLength;
  std::uint16_t nameLength;
  std::int16_t coreStart;
  std::int16_t coreEnd;
  std::uint8_t kind;
};

struct EventChunk {
  std::unique_ptr<StoredEvent[]> events;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

struct TextChunk {
  std::unique_ptr<char[]> bytes;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

// Chunks before currentChunk are full and chunks after it are empty, which is why takeSlot never
// has to look further than the next one. index and osThreadId are set before the log is published
// and do not change; the rest is guarded by lock.
struct ThreadLog {
  std::mutex lock;
  std::int32_t index = 0;
  std::uint64_t osThreadId = 0;
  std::string osName;
  std::string label;
  std::string key;
  std::int32_t kind = 0;
  std::vector<EventChunk> eventChunks;
  std::vector<TextChunk> textChunks;
  std::size_t currentChunk = 0;
  std::size_t count = 0;

  void freeStorage() {
    eventChunks.clear();
    eventChunks.shrink_to_fit();
    textChunks.clear();
    textChunks.shrink_to_fit();
    currentChunk = 0;
    count = 0;
  }
};

std::int64_t steadyNanos() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Recorder {
  std::mutex lock;
  std::vector<std::shared_ptr<ThreadLog>> threads;
  // std::less<> lets find take a string_view without building a std::string first.
  std::map<std::string, std::string, std::less<>> keyLabels;
  std::map<std::string, std::string, std::less<>> keyNotes;
  std::atomic<std::int64_t> startTime{steadyNanos()};
  std::optional<BeatWindow> beatWindow;
  std::atomic<bool> beatWindowRequested{false};
  std::atomic<bool> synthWindowSet{false};
  std::atomic<double> fromSynthTime{0.0};
  std::atomic<double> toSynthTime{0.0};
  double fromMixTime = 0.0;
  std::vector<TracedControl> tracedControls;
  std::filesystem::path tapDirectory;
};

// Never destroyed: threads may record while the process exits.
Recorder& recorder() {
  static Recorder* instance = new Recorder;
  return *instance;
}

// Shared with Recorder::threads, so the events of a thread that has ended can still be visited.
thread_local std::shared_ptr<ThreadLog> threadLog;
// NaN stands for a thread that has not set a synth time.
thread_local double synthTimeOfThread = NAN;

ThreadLog& logOfThisThread() {
  if (!threadLog) {
    auto log = std::make_shared<ThreadLog>();
    log->osThreadId = static_cast<std::uint64_t>(platform::os::currentThreadId());
    Recorder& r = recorder();
    std::lock_guard lock(r.lock);
    // Logs are only ever appended, so the index counts from 1 in order of first use and stays
    // unique.
    log->index = static_cast<std::int32_t>(r.threads.size()) + 1;
    r.threads.push_back(log);
    threadLog = std::move(log);
  }
  return *threadLog;
}

// Copies the texts into the log's pool; returns where they start (null when there are none).
const char* poolTexts(ThreadLog& log, std::string_view name, std::string_view args, std::string_view notes) {
  const std::size_t total = name.size() + args.size() + notes.size();
  if (total == 0) return nullptr;
  // The texts of one event must lie in one piece, so a chunk without enough room is left with its
  // tail unused. Texts larger than kTextChunkBytes get a chunk of exactly their size.
  if (log.textChunks.empty() || log.textChunks.back().capacity - log.textChunks.back().used < total) {
    TextChunk chunk;
    chunk.capacity = std::max(kTextChunkBytes, total);
    chunk.bytes = std::make_unique<char[]>(chunk.capacity);
    log.textChunks.push_back(std::move(chunk));
  }
  TextChunk& chunk = log.textChunks.back();
  // The pointer stays valid when textChunks grows: moving a TextChunk moves only the unique_ptr,
  // not the bytes it owns.
  char* texts = chunk.bytes.get() + chunk.used;
  char* out = texts;
  for (std::string_view part : {name, args, notes}) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  chunk.used += total;
  return texts;
}

StoredEvent& takeSlot(ThreadLog& log) {
  if (!log.eventChunks.empty()) {
    EventChunk* chunk = &log.eventChunks[log.currentChunk];
    if (chunk->used == chunk->capacity && log.currentChunk + 1 < log.eventChunks.size()) {
      chunk = &log.eventChunks[++log.currentChunk];  // a chunk kept from an earlier recording
    }
    if (chunk->used < chunk->capacity) {
      ++log.count;
      return chunk->events[chunk->used++];
    }
  }
  EventChunk chunk;
  // A new chunk is as large as all events so far, within the two limits, so the capacity doubles
  // each time: 256, 256, 512, 1024 and so on, until chunks stay at 16384.
  chunk.capacity = std::min(std::max(log.count, kFirstChunkEvents), kLargestChunkEvents);
  chunk.events = std::make_unique<StoredEvent[]>(chunk.capacity);
  log.eventChunks.push_back(std::move(chunk));
  log.currentChunk = log.eventChunks.size() - 1;
  ++log.count;
  EventChunk& fresh = log.eventChunks.back();
  return fresh.events[fresh.used++];
}

// Gives "worker (Drums)" for the label "worker" with a key labelled "Drums", and "thread 3" for an
// unlabelled third log without a key. The caller must hold both locks, as it reads the log's texts
// and the recorder's key labels.
std::string displayName(const ThreadLog& log, const Recorder& r) {
  std::string name = !log.label.empty() ? log.label : "thread " + std::to_string(log.index);
  if (!log.key.empty()) {
    if (auto found = r.keyLabels.find(log.key); found != r.keyLabels.end()) name += " (" + found->second + ")";
  }
  return name;
}

}  // namespace

std::atomic<std::int32_t> detail::currentMode{0};
std::atomic<bool> detail::tapsActive{false};
std::atomic<std::uint32_t> detail::scopeWork{0};

void detail::storeEvent(const EventRecord& event) {
  ThreadLog& log = logOfThisThread();
  std::lock_guard lock(log.lock);
  // Empty for a static name, which makes nameLength 0 and lets the args begin right at texts.
  const std::string_view pooledName =
      event.staticName != nullptr ? std::string_view() : event.pooledName.substr(0, kLongestName);
  StoredEvent stored{};
  stored.texts = poolTexts(log, pooledName, event.args, event.notes);
  stored.name = event.staticName;
  stored.nameLength = static_cast<std::uint16_t>(pooledName.size());
  stored.argsLength = static_cast<std::uint32_t>(event.args.size());
  stored.notesLength = static_cast<std::uint32_t>(event.notes.size());
  stored.argName1 = event.argName1;
  stored.argName2 = event.argName1 != nullptr ? event.argName2 : nullptr;
  stored.value1 = event.value1;
  stored.value2 = event.value2;
  stored.start = event.start;
  stored.end = event.end;
  stored.threadCpuStart = event.threadCpuStart;
  stored.threadCpuEnd = event.threadCpuEnd;
  stored.synthTime = event.synthTime;
  stored.coreStart = event.coreStart;
  stored.coreEnd = event.coreEnd;
  stored.kind = static_cast<std::uint8_t>(event.kind);
  takeSlot(log) = stored;
}

// Covers the calling thread's log only. A fresh log with 600 events gives 256, 256, 512.
std::vector<std::size_t> detail::eventChunkCapacities() {
  ThreadLog& log = logOfThisThread();
  std::lock_guard lock(log.lock);
  std::vector<std::size_t> capacities;
  for (const EventChunk& chunk : log.eventChunks) capacities.push_back(chunk.capacity);
  return capacities;
}

void start(const StartOptions& options) {
  Recorder& r = recorder();
  {
    std::unique_lock lock(r.lock);
    for (const auto& log : r.threads) {
      std::lock_guard logLock(log->lock);
      // The event arrays are kept and only their fill marks go back to zero, so takeSlot can reuse
      // them. Text chunks are dropped instead, because poolTexts looks at the last one only.
      for (EventChunk& chunk : log->eventChunks) chunk.used = 0;
      log->currentChunk = 0;
      log->count = 0;
      log->textChunks.clear();
    }
    // Key labels and notes belong to one recording and have to be set again after start, while the
    // label, key and OS name of each thread log survive.
    r.keyLabels.clear();
    r.keyNotes.clear();
    r.tracedControls.clear();
    r.beatWindow = options.beatWindow;
    r.beatWindowRequested.store(options.beatWindow.has_value());
    r.tapDirectory = options.mode == Mode::traceWithTaps ? options.tapDirectory : std::filesystem::path();
    if (!r.tapDirectory.empty()) std::filesystem::create_directories(r.tapDirectory);
    r.synthWindowSet.store(false);
    r.fromSynthTime.store(0.0);
    r.toSynthTime.store(0.0);
    r.fromMixTime = 0.0;
    r.startTime.store(steadyNanos());
    detail::tapsActive.store(!r.tapDirectory.empty());
  }
  // Last, so that producers see the new mode only once everything is reset.
  detail::currentMode.store(static_cast<std::int32_t>(options.mode));
  if (options.mode != Mode::off) {
    // scopeWork is a set of bits, so only the recording bit is changed and the others keep their
    // value.
    detail::scopeWork.fetch_or(detail::kScopesRecord);
  } else {
    detail::scopeWork.fetch_and(~detail::kScopesRecord);
  }
}

void stop() {
  detail::currentMode.store(0);
  detail::scopeWork.fetch_and(~detail::kScopesRecord);
  detail::tapsActive.store(false);
}

// Does nothing while a recording runs, since its events would be lost.
void discard() {
  if (recording()) return;
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  for (const auto& log : r.threads) {
    std::lock_guard logLock(log->lock);
    log->freeStorage();
  }
}

// Both callbacks run with the recorder's lock and the visited log's lock held, so they must not
// call functions here that take either one, such as keyLabel or window. Logs without events are
// skipped, onThread included.
void visit(const std::function<void(const RecordedThread&)>& onThread,
           const std::function<void(const EventView&)>& onEvent, bool release) {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  for (const auto& log : r.threads) {
    std::lock_guard logLock(log->lock);
    if (log->count == 0) continue;
    if (onThread) onThread(RecordedThread{log->index, displayName(*log, r), log->osThreadId, log->osName, log->kind});
    // Must outlive the loop over the events, because view.notes may point into it. The string ends
    // with this thread's turn, so onEvent has to copy the texts it wants to keep.
    std::string threadNotes;
    if (!log->key.empty()) {
      if (auto found = r.keyNotes.find(log->key); found != r.keyNotes.end()) threadNotes = found->second + "\n";
    }
    if (onEvent) {
      for (const EventChunk& chunk : log->eventChunks) {
        for (std::size_t i = 0; i < chunk.used; ++i) {
          const StoredEvent& stored = chunk.events[i];
          EventView view;
          view.kind = stored.kind;
          const char* texts = stored.texts;
          view.name = stored.name != nullptr ? std::string_view(stored.name) : std::string_view(texts, stored.nameLength);
          const char* args = texts != nullptr ? texts + stored.nameLength : nullptr;
          view.args = args != nullptr ? std::string_view(args, stored.argsLength) : std::string_view();
          view.notes = args != nullptr ? std::string_view(args + stored.argsLength, stored.notesLength) : std::string_view();
          // Notes set for the thread's key stand in only for Complete events that have none of
          // their own.
          if (view.notes.empty() && stored.kind == static_cast<std::uint8_t>(EventKind::Complete)) view.notes = threadNotes;
          view.start = stored.start;
          view.end = stored.end;
          const bool flow = stored.kind == static_cast<std::uint8_t>(EventKind::FlowStart) ||
                            stored.kind == static_cast<std::uint8_t>(EventKind::FlowEnd);
          // Flow events carry their id in value1, the field that holds the first argument for
          // other kinds.
          view.flowId = flow ? static_cast<std::uint64_t>(stored.value1) : 0;
          view.synthTime = stored.synthTime;
          view.argName1 = stored.argName1;
          view.argValue1 = stored.value1;
          view.argName2 = stored.argName2;
          view.argValue2 = stored.value2;
          view.threadCpuStart = stored.threadCpuStart;
          view.threadCpuEnd = stored.threadCpuEnd;
          view.coreStart = stored.coreStart;
          view.coreEnd = stored.coreEnd;
          onEvent(view);
        }
      }
    }
    if (release) log->freeStorage();
  }
}

std::int64_t now() noexcept { return steadyNanos() - recorder().startTime.load(std::memory_order_relaxed); }

std::optional<BeatWindow> window() {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  return r.beatWindow;
}

void setSynthWindow(double fromSynthTime, double toSynthTime, double fromMixTime) {
  Recorder& r = recorder();
  {
    std::lock_guard lock(r.lock);
    r.fromMixTime = fromMixTime;
  }
  r.fromSynthTime.store(fromSynthTime);
  r.toSynthTime.store(toSynthTime);
  // Set after both bounds, so that inWindow cannot see a first window with its bounds still
  // missing.
  r.synthWindowSet.store(true);
}

bool inWindow(double synthTime) noexcept {
  if (mode() != Mode::traceWithTaps) return false;
  Recorder& r = recorder();
  if (r.synthWindowSet.load()) return r.fromSynthTime.load() <= synthTime && synthTime < r.toSynthTime.load();
  return !r.beatWindowRequested.load();
}

void setTracedControls(std::vector<TracedControl> controls) {
  Recorder& r = recorder();
  {
    std::lock_guard lock(r.lock);
    std::swap(r.tracedControls, controls);
  }
  // The old list is destroyed here, outside the lock.
}

const std::vector<TracedControl>& tracedControls() noexcept { return recorder().tracedControls; }

void setThreadSynthTime(double synthTime) noexcept { synthTimeOfThread = synthTime; }

double threadSynthTime() noexcept { return synthTimeOfThread; }

void setKeyLabel(std::string_view key, std::string_view label) {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  r.keyLabels.insert_or_assign(std::string(key), std::string(label));
}

std::string keyLabel(std::string_view key) {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  const auto found = r.keyLabels.find(key);
  return found != r.keyLabels.end() ? found->second : std::string();
}

void setKeyNotes(std::string_view key, std::string_view notes) {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  r.keyNotes.insert_or_assign(std::string(key), std::string(notes));
}

std::string keyNotes(std::string_view key) {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  const auto found = r.keyNotes.find(key);
  return found != r.keyNotes.end() ? found->second : std::string();
}

void setThreadOsName(std::string_view name) {
  ThreadLog& log = logOfThisThread();
  std::lock_guard lock(log.lock);
  log.osName = std::string(name);
}

void setThreadLabel(std::string_view label, std::string_view key, ThreadKind kind) {
  ThreadLog& log = logOfThisThread();
  std::lock_guard lock(log.lock);
  log.label = std::string(label);
  log.key = std::string(key);
  log.kind = static_cast<std::int32_t>(kind);
}

}  // namespace tessaro::audio_engine::core::trace
