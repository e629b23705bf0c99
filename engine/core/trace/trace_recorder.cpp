/*
 * Keeps one recording for the whole process as a log per thread and hands it out afterwards. A
 * thread's first event or identity call registers its log with the recorder; after that, storing
 * an event locks just that log, while atomic counters hold all threads to one storage budget.
 * start empties the logs and publishes the new mode, stop withdraws the mode and closes the taps,
 * and visit reads what was stored. Code here that holds both locks takes the recorder's before a
 * log's, and reversing that order could deadlock.
 */
#include "engine/core/trace/trace_recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "engine/core/system/log.h"
#include "engine/core/signal/signal_taps.h"
#include "engine/core/trace/trace_recorder_state.h"
#include "platform/os/threads/thread_identity.h"

namespace tessaro::audio_engine::core::trace {
namespace {

std::int64_t steadyNanos() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace detail {

// The caller holds the log's lock. Index, label and key stay, so the thread keeps its identity,
// and the zeroed counters let takeSlot begin again with a first chunk of 256 events. The budget's
// byte counter is not lowered here; start resets it.
void ThreadLog::freeStorage() {
  eventChunks.clear();
  eventChunks.shrink_to_fit();
  textChunks.clear();
  textChunks.shrink_to_fit();
  currentChunk = 0;
  count = 0;
  chargedChunks = 0;
}

Recorder& recorder() {
  static Recorder* instance = [] {
    auto* made = new Recorder;
    // Set before the pointer is handed out, so that now() has a real origin even before the first
    // start.
    made->startTime.store(steadyNanos());
    return made;
  }();
  return *instance;
}

// With index 3, no label and a key labelled "Drums" the result is "thread 3 (Drums)". A key that
// has no label adds nothing.
std::string displayName(std::int32_t index, const std::string& label, const std::string& key,
                        const std::map<std::string, std::string, std::less<>>& keyLabels) {
  std::string name = !label.empty() ? label : "thread " + std::to_string(index);
  if (!key.empty()) {
    if (auto found = keyLabels.find(key); found != keyLabels.end()) name += " (" + found->second + ")";
  }
  return name;
}

// An empty or unknown key gives an empty string, without the line feed, so that visit leaves such
// an event's notes empty.
std::string threadNotes(const std::string& key, const std::map<std::string, std::string, std::less<>>& keyNotes) {
  if (key.empty()) return {};
  const auto found = keyNotes.find(key);
  return found != keyNotes.end() ? found->second + "\n" : std::string();
}

}  // namespace detail

namespace {

using detail::EventChunk;
using detail::Recorder;
using detail::recorder;
using detail::StoredEvent;
using detail::TextChunk;
using detail::ThreadLog;

constexpr std::size_t kFirstChunkEvents = 256;
constexpr std::size_t kLargestChunkEvents = 16384;
constexpr std::size_t kTextChunkBytes = 65536;
// The largest length that StoredEvent's 16-bit nameLength can hold.
constexpr std::size_t kLongestName = 65535;

// Owned jointly with the recorder's list, so that the events can still be visited after their
// thread has ended.
thread_local std::shared_ptr<ThreadLog> threadLog;
thread_local double synthTimeOfThread = NAN;

// The index is the list's size plus one, taken under the recorder's lock, so that threads
// registering at once get different numbers, starting at 1. That lock is released before the
// caller locks the log, which keeps the lock order.
ThreadLog& logOfThisThread() {
  if (!threadLog) {
    auto log = std::make_shared<ThreadLog>();
    log->osThreadId = static_cast<std::uint64_t>(platform::os::currentThreadId());
    Recorder& r = recorder();
    std::lock_guard lock(r.lock);
    log->index = static_cast<std::int32_t>(r.threads.size()) + 1;
    r.threads.push_back(log);
    threadLog = std::move(log);
  }
  return *threadLog;
}

// Takes bytes from the recording's budget; false (nothing taken) when they do not fit. Charged a
// chunk at a time, so that the shared counter is touched only when a chunk fills.
bool charge(std::uint64_t bytes) noexcept {
  Recorder& r = recorder();
  const std::uint64_t budget = r.recordingBudget.load(std::memory_order_relaxed);
  std::uint64_t taken = r.recordingBytes.load(std::memory_order_relaxed);
  do {
    // Testing bytes against the budget first keeps the subtraction from wrapping below zero. With
    // a budget of 100 and a request of 30, 70 taken still fits and 71 does not. A failed exchange
    // reloads taken, so the test runs again on the new value.
    if (bytes > budget || taken > budget - bytes) return false;
  } while (!r.recordingBytes.compare_exchange_weak(taken, taken + bytes, std::memory_order_relaxed));
  return true;
}

// Room for the texts in the log's pool: the last chunk, or a new one charged to the budget; null
// when the budget is spent. Nothing is copied yet.
TextChunk* textRoom(ThreadLog& log, std::size_t total) {
  if (total == 0) return nullptr;
  // Only the last chunk is tried; space left at the end of earlier ones stays unused. An event's
  // texts have to be contiguous, so they are not split over two chunks.
  if (!log.textChunks.empty() && log.textChunks.back().capacity - log.textChunks.back().used >= total) {
    return &log.textChunks.back();
  }
  // A text larger than the usual chunk gets one of exactly its own size: 70000 bytes make a chunk
  // of 70000.
  const std::size_t capacity = std::max(kTextChunkBytes, total);
  if (!charge(capacity)) return nullptr;
  TextChunk chunk;
  chunk.capacity = capacity;
  chunk.bytes = std::make_unique<char[]>(capacity);
  log.textChunks.push_back(std::move(chunk));
  return &log.textChunks.back();
}

// The caller has made sure through textRoom that the parts fit. The order name, args, notes is
// what visit relies on to cut them apart by their lengths. The returned pointer stays good when
// textChunks grows, because moving a chunk does not move its bytes.
const char* poolTexts(TextChunk& chunk, std::string_view name, std::string_view args, std::string_view notes) {
  char* texts = chunk.bytes.get() + chunk.used;
  char* out = texts;
  for (std::string_view part : {name, args, notes}) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  chunk.used += static_cast<std::size_t>(out - texts);
  return texts;
}

// A free event slot: in the current chunk, in a chunk kept from an earlier recording, or in a new
// one. Chunks are charged to the budget when this recording first uses them; null when the budget
// is spent.
StoredEvent* takeSlot(ThreadLog& log) {
  if (!log.eventChunks.empty()) {
    std::size_t index = log.currentChunk;
    // A full chunk goes on into one kept from an earlier recording, if there is one.
    if (log.eventChunks[index].used == log.eventChunks[index].capacity && index + 1 < log.eventChunks.size()) ++index;
    EventChunk& chunk = log.eventChunks[index];
    if (chunk.used < chunk.capacity) {
      // A kept chunk already has its memory but still counts against this recording's budget. It
      // is charged once, on first use, and currentChunk moves on only after the charge has
      // succeeded.
      if (index >= log.chargedChunks) {
        if (!charge(chunk.capacity * sizeof(StoredEvent))) return nullptr;
        log.chargedChunks = index + 1;
      }
      log.currentChunk = index;
      ++log.count;
      return &chunk.events[chunk.used++];
    }
  }
  // All chunks are full here, so a new one as large as the events so far doubles the log: 256,
  // 256, 512, 1024 and so on, up to 16384 per chunk.
  const std::size_t capacity = std::min(std::max(log.count, kFirstChunkEvents), kLargestChunkEvents);
  if (!charge(capacity * sizeof(StoredEvent))) return nullptr;
  EventChunk chunk;
  chunk.capacity = capacity;
  chunk.events = std::make_unique<StoredEvent[]>(capacity);
  log.eventChunks.push_back(std::move(chunk));
  log.currentChunk = log.eventChunks.size() - 1;
  log.chargedChunks = log.eventChunks.size();
  ++log.count;
  EventChunk& fresh = log.eventChunks.back();
  return &fresh.events[fresh.used++];
}

}  // namespace

std::atomic<std::int32_t> detail::currentMode{0};
std::atomic<bool> detail::tapsActive{false};
std::atomic<std::uint32_t> detail::scopeWork{0};

// Runs on the producer's thread and does not look at the mode, so a scope that was open when stop
// ran still stores its event. The log's lock is needed because start, visit and discard reach into
// the same log from other threads.
void detail::storeEvent(const EventRecord& event) {
  ThreadLog& log = logOfThisThread();
  std::lock_guard lock(log.lock);
  Recorder& r = recorder();
  // Once one event did not fit, every later one is dropped too, so that the recording is a prefix.
  if (r.droppedEvents.load(std::memory_order_relaxed) != 0) {
    r.droppedEvents.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // A static name is kept by pointer and takes no pool space, so its nameLength is 0. A pooled
  // name is cut to what nameLength can hold.
  const std::string_view pooledName =
      event.staticName != nullptr ? std::string_view() : event.pooledName.substr(0, kLongestName);
  const std::size_t textBytes = pooledName.size() + event.args.size() + event.notes.size();
  TextChunk* room = textRoom(log, textBytes);
  // An event is stored whole or not at all: if its texts find no room, no slot is taken. Texts are
  // copied only once the slot is certain, so a failure here leaves the pool's used count alone.
  StoredEvent* slot = textBytes == 0 || room != nullptr ? takeSlot(log) : nullptr;
  if (slot == nullptr) {
    // The first failure makes this counter nonzero, which makes the check above drop events on all
    // threads, even those with free slots, until start resets it.
    r.droppedEvents.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Filled completely and then copied over the slot, since a slot in a reused chunk still holds an
  // event of an earlier recording.
  StoredEvent stored{};
  stored.texts = room != nullptr ? poolTexts(*room, pooledName, event.args, event.notes) : nullptr;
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
  *slot = stored;
}

std::vector<std::size_t> detail::eventChunkCapacities() {
  ThreadLog& log = logOfThisThread();
  std::lock_guard lock(log.lock);
  std::vector<std::size_t> capacities;
  for (const EventChunk& chunk : log.eventChunks) capacities.push_back(chunk.capacity);
  return capacities;
}

// Applies from the next charge on and stays for later recordings, because start resets the bytes
// taken but not the budget.
void detail::setRecordingBudget(std::uint64_t bytes) noexcept {
  recorder().recordingBudget.store(bytes, std::memory_order_relaxed);
}

std::uint64_t droppedEvents() noexcept { return recorder().droppedEvents.load(std::memory_order_relaxed); }

namespace {

// One log line per recording that ran out of room, written by the thread that ends it.
void reportDroppedEvents(Recorder& r) {
  const std::uint64_t dropped = r.droppedEvents.load(std::memory_order_relaxed);
  {
    std::lock_guard lock(r.lock);
    // start calls this as well as stop, so a recording replaced without a stop is still reported;
    // the flag keeps one already reported from being logged twice.
    if (dropped == 0 || r.droppedReported) return;
    r.droppedReported = true;
  }
  log(LogLevel::warning, "trace recording reached its budget of " +
                             std::to_string(r.recordingBudget.load(std::memory_order_relaxed) >> 20) + " MiB: " +
                             std::to_string(dropped) + " later events were dropped");
}

}  // namespace

// The previous recording's drops are reported before the counters are cleared.
void start(const StartOptions& options) {
  closeTaps();
  Recorder& r = recorder();
  reportDroppedEvents(r);
  {
    std::unique_lock lock(r.lock);
    for (const auto& log : r.threads) {
      std::lock_guard logLock(log->lock);
      // Event chunks are kept for reuse and just marked empty, while the text chunks are freed
      // below.
      for (EventChunk& chunk : log->eventChunks) chunk.used = 0;
      log->currentChunk = 0;
      log->count = 0;
      log->chargedChunks = 0;
      log->textChunks.clear();
    }
    r.recordingBytes.store(0, std::memory_order_relaxed);
    r.droppedEvents.store(0, std::memory_order_relaxed);
    r.droppedReported = false;
    r.keyLabels.clear();
    r.keyNotes.clear();
    r.tracedControls.clear();
    r.taps.clear();
    r.beatWindow = options.beatWindow;
    // An atomic copy of whether a window was asked for, so that inWindow can test it without the
    // lock.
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
  // Only the recording bit changes, so signposts that are on stay on: 2 becomes 3 here, and stop
  // turns it back into 2.
  if (options.mode != Mode::off) {
    detail::scopeWork.fetch_or(detail::kScopesRecord);
  } else {
    detail::scopeWork.fetch_and(~detail::kScopesRecord);
  }
}

// The mode goes first, so that producers stop building new events before the taps are closed and
// the drops are counted.
void stop() {
  detail::currentMode.store(0);
  detail::scopeWork.fetch_and(~detail::kScopesRecord);
  detail::tapsActive.store(false);
  closeTaps();
  reportDroppedEvents(recorder());
}

void discard() {
  if (recording()) return;
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  for (const auto& log : r.threads) {
    std::lock_guard logLock(log->lock);
    log->freeStorage();
  }
}

void visit(const std::function<void(const RecordedThread&)>& onThread,
           const std::function<void(const EventView&)>& onEvent, bool release) {
  Recorder& r = recorder();
  std::lock_guard lock(r.lock);
  for (const auto& log : r.threads) {
    std::lock_guard logLock(log->lock);
    // A thread without events gets neither callback and is not released either.
    if (log->count == 0) continue;
    if (onThread) {
      onThread(RecordedThread{log->index, detail::displayName(log->index, log->label, log->key, r.keyLabels),
                              log->osThreadId, log->osName, log->kind});
    }
    // Lives for the whole loop over this thread's events, since their views may point into it.
    const std::string notesOfThread = detail::threadNotes(log->key, r.keyNotes);
    if (onEvent) {
      // Chunks kept but not reached by this recording have used 0 and add nothing. Events come in
      // the order they were stored, and a scope is stored when it finishes, so an inner scope
      // comes before the one around it.
      for (const EventChunk& chunk : log->eventChunks) {
        for (std::size_t i = 0; i < chunk.used; ++i) {
          const StoredEvent& stored = chunk.events[i];
          EventView view;
          view.kind = stored.kind;
          const char* texts = stored.texts;
          // The texts lie end to end: with a pooled name of 4 bytes and args of 9, args start at
          // offset 4 and notes at 13. For a static name nameLength is 0, so args start at offset
          // 0.
          view.name = stored.name != nullptr ? std::string_view(stored.name) : std::string_view(texts, stored.nameLength);
          const char* args = texts != nullptr ? texts + stored.nameLength : nullptr;
          view.args = args != nullptr ? std::string_view(args, stored.argsLength) : std::string_view();
          view.notes = args != nullptr ? std::string_view(args + stored.argsLength, stored.notesLength) : std::string_view();
          if (view.notes.empty() && stored.kind == static_cast<std::uint8_t>(EventKind::Complete)) view.notes = notesOfThread;
          view.start = stored.start;
          view.end = stored.end;
          const bool flow = stored.kind == static_cast<std::uint8_t>(EventKind::FlowStart) ||
                            stored.kind == static_cast<std::uint8_t>(EventKind::FlowEnd);
          // Flow events carry their id in value1; the cast undoes the one made in Scope::flowStart
          // and flowEnd.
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
  // Set after both bounds, so that a reader who finds the flag set by the first call after start
  // also finds its bounds.
  r.synthWindowSet.store(true);
}

// The window includes its start and excludes its end: from 8.0 to 16.0, 8.0 is inside and 16.0 is
// not, and a NaN time is outside. Until setSynthWindow is called, a requested beat window keeps
// everything out; without such a request every time is in.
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

// The reference is to the live list, which start clears and setTracedControls swaps, so neither
// may run while a caller is reading it.
const std::vector<TracedControl>& tracedControls() noexcept { return recorder().tracedControls; }

void setThreadSynthTime(double synthTime) noexcept { synthTimeOfThread = synthTime; }

// NaN until the thread has set a time.
double threadSynthTime() noexcept { return synthTimeOfThread; }

// start clears the labels and the notes, so they have to be set after it. visit looks them up by
// key, so a label set after the events were stored still shows.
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

// Creates the thread's log if needed, even when nothing is recording. The identity belongs to the
// log and not to each event, so a new label also applies to events already stored, and it survives
// start and discard.
void setThreadLabel(std::string_view label, std::string_view key, ThreadKind kind) {
  ThreadLog& log = logOfThisThread();
  std::lock_guard lock(log.lock);
  log.label = std::string(label);
  log.key = std::string(key);
  log.kind = static_cast<std::int32_t>(kind);
}

}  // namespace tessaro::audio_engine::core::trace
