/*
 * Turns the recorded threads and events into a Chrome trace, a JSON object with one array of
 * events. The recorder's lock covers only the copying of the thread list and key maps; each log is
 * then copied under its own lock, formatted without it and appended to a text buffer that goes to
 * the file in pieces. Threads are copied one after another, so the trace is no snapshot of a
 * single instant. The process name entry comes first, and each later entry brings its own leading
 * comma, so the order of writing keeps the JSON valid.
 */
#include "engine/core/chrome_trace_writer.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic-file/atomic_file.h"
#include "engine/core/files.h"
#include "engine/core/json_members.h"
#include "engine/core/signal_taps.h"
#include "engine/core/trace_recorder_state.h"

namespace tessaro::audio_engine::core::trace {
namespace {

using detail::StoredEvent;
using detail::ThreadLog;
using KeyMap = std::map<std::string, std::string, std::less<>>;

// The text goes to the file whenever it holds more than this.
constexpr std::size_t kPieceBytes = 1'048'575;

// One thread's identity and events, copied under its log's lock so that formatting and writing
// happen outside every lock. Each event's texts are copied after one another into `texts`.
struct ThreadCopy {
  std::int32_t index = 0;
  std::uint64_t osThreadId = 0;
  std::string osName;
  std::string label;
  std::string key;
  std::int32_t kind = 0;
  // The copied `texts` pointers still lead into the log, so once the lock is released they serve
  // only as a null test. `name`, `argName1` and `argName2` are still followed then, so what they
  // point at must outlive the lock.
  std::vector<StoredEvent> events;
  // One entry per event, also for events without texts, so that the same index fits `events`.
  // Offsets stay right when `texts` reallocates, as pointers would not.
  std::vector<std::size_t> textOffsets;
  std::string texts;
};

// Returns false for a log without events and leaves `copy` untouched; the caller then writes no
// metadata for that thread either.
bool copyThread(ThreadLog& log, ThreadCopy& copy) {
  std::lock_guard lock(log.lock);
  if (log.count == 0) return false;
  copy.index = log.index;
  copy.osThreadId = log.osThreadId;
  copy.osName = log.osName;
  copy.label = log.label;
  copy.key = log.key;
  copy.kind = log.kind;
  copy.events.reserve(log.count);
  copy.textOffsets.reserve(log.count);
  std::size_t textBytes = 0;
  for (const detail::TextChunk& chunk : log.textChunks) textBytes += chunk.used;
  copy.texts.reserve(textBytes);
  for (const detail::EventChunk& chunk : log.eventChunks) {
    for (std::size_t i = 0; i < chunk.used; ++i) {
      const StoredEvent& event = chunk.events[i];
      copy.events.push_back(event);
      copy.textOffsets.push_back(copy.texts.size());
      if (event.texts != nullptr) {
        copy.texts.append(event.texts, std::size_t{event.nameLength} + event.argsLength + event.notesLength);
      }
    }
  }
  return true;
}

const char* kindText(std::int32_t kind) {
  switch (static_cast<ThreadKind>(kind)) {
    case ThreadKind::Render: return "render";
    case ThreadKind::Pool: return "pool";
    case ThreadKind::Stretch: return "stretch";
    case ThreadKind::StretchReplies: return "stretch replies";
    case ThreadKind::Encode: return "encode";
    default: return "other";
  }
}

class TraceText {
 public:
  std::string& text() { return text_; }

  TraceText& raw(std::string_view part) {
    text_.append(part);
    return *this;
  }
  TraceText& string(std::string_view value) {
    text_.push_back('"');
    appendJsonEscaped(text_, value);
    text_.push_back('"');
    return *this;
  }
  TraceText& integer(std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
  }
  // Nanoseconds as microseconds with three decimals ("%.3f").
  TraceText& micros(std::int64_t nanos) {
    char digits[48];
    const auto end =
        std::to_chars(digits, digits + sizeof digits, static_cast<double>(nanos) / 1000.0, std::chars_format::fixed, 3).ptr;
    text_.append(digits, end);
    return *this;
  }
  // "%.9g", null when not finite.
  TraceText& number(double value) {
    // An exponent of all ones means infinity or NaN, which JSON has no number for.
    if ((std::bit_cast<std::uint64_t>(value) & 0x7FF0000000000000u) == 0x7FF0000000000000u) return raw("null");
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 9).ptr;
    text_.append(digits, end);
    return *this;
  }
  // Quoted hexadecimal, 255 as "0xff": a JSON reader that keeps numbers as doubles would round ids
  // above 2^53. Sixteen digits at most, so the buffer suffices.
  TraceText& hexId(std::uint64_t id) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, id, 16).ptr;
    text_.append("\"0x").append(digits, end).push_back('"');
    return *this;
  }
  // ,"name": (the comma unless the member is the first of its object)
  TraceText& member(bool& first, std::string_view name) {
    if (!first) text_.push_back(',');
    first = false;
    string(name);
    text_.push_back(':');
    return *this;
  }

 private:
  std::string text_;
};

// Leaves both the entry and its args object open: the caller adds the members and closes them with
// "}}". `name` goes out unescaped, so it must be plain text.
void metadata(TraceText& out, std::int32_t tid, const char* name) {
  out.raw(",\n{\"ph\":\"M\",\"pid\":1,\"tid\":").integer(tid).raw(",\"name\":\"").raw(name).raw("\",\"args\":{");
}

void threadMetadata(TraceText& out, const ThreadCopy& thread, const KeyMap& keyLabels) {
  metadata(out, thread.index, "thread_name");
  out.raw("\"name\":").string(detail::displayName(thread.index, thread.label, thread.key, keyLabels)).raw("}}");
  metadata(out, thread.index, "thread_sort_index");
  out.raw("\"sort_index\":").integer(thread.index).raw("}}");
  metadata(out, thread.index, "thread_kind");
  out.raw("\"kind\":").string(kindText(thread.kind)).raw("}}");
  metadata(out, thread.index, "thread_os_id");
  out.raw("\"id\":").integer(static_cast<std::int64_t>(thread.osThreadId)).raw(",\"name\":").string(thread.osName).raw("}}");
}

// Writes members in a fixed order, with `first` carried through them to place the commas. `args`
// is inserted as it stands, so it must already be JSON members without braces or a leading comma.
void argsObject(TraceText& out, const StoredEvent& event, std::string_view args, std::string_view notes) {
  out.raw("{");
  bool first = true;
  if (event.argName1 != nullptr) {
    out.member(first, event.argName1).integer(event.value1);
    if (event.argName2 != nullptr) out.member(first, event.argName2).integer(event.value2);
  }
  if (!std::isnan(event.synthTime)) out.member(first, "synthTime").number(event.synthTime);
  if (!notes.empty()) {
    out.member(first, "nodes").raw("[");
    bool firstLine = true;
    while (!notes.empty()) {
      // "a\nb" gives ["a","b"], and a feed at the very end adds no empty entry. Without a feed,
      // `substr` takes the whole rest and the loop ends.
      const std::size_t feed = notes.find('\n');
      if (!firstLine) out.raw(",");
      firstLine = false;
      out.string(notes.substr(0, feed));
      notes.remove_prefix(feed == std::string_view::npos ? notes.size() : feed + 1);
    }
    out.raw("]");
  }
  if (!args.empty()) {
    if (!first) out.raw(",");
    first = false;
    out.raw(args);
  }
  // In this format each member of a counter's args is a plotted series, so a core number would
  // show up as one. A start on core 2 and an end on core 5 give both members; an end on the same
  // core gives only "core".
  if (event.coreStart >= 0 && event.kind != static_cast<std::uint8_t>(EventKind::Counter)) {
    out.member(first, "core").integer(event.coreStart);
    if (event.coreEnd >= 0 && event.coreEnd != event.coreStart) out.member(first, "coreEnd").integer(event.coreEnd);
  }
  out.raw("}");
}

// Must mirror the conditions in `argsObject`, or a member would be dropped or an empty object
// written. `argName2` needs no test, as it is written only along with `argName1`.
bool argsObjectEmpty(const StoredEvent& event, std::string_view args, std::string_view notes) {
  return event.argName1 == nullptr && std::isnan(event.synthTime) && notes.empty() && args.empty() &&
         (event.coreStart < 0 || event.kind == static_cast<std::uint8_t>(EventKind::Counter));
}

void eventObject(TraceText& out, const ThreadCopy& thread, std::size_t i, std::string_view notesOfThread) {
  const StoredEvent& event = thread.events[i];
  const char* texts = event.texts != nullptr ? thread.texts.data() + thread.textOffsets[i] : nullptr;
  const std::string_view name =
      event.name != nullptr ? std::string_view(event.name) : std::string_view(texts, event.nameLength);
  std::string_view args;
  std::string_view notes;
  if (texts != nullptr) {
    // The three texts lie end to end: with lengths 4, 7 and 3 at offset 10, the name is 10 to 13,
    // the args 14 to 20 and the notes 21 to 23.
    args = std::string_view(texts + event.nameLength, event.argsLength);
    notes = std::string_view(texts + event.nameLength + event.argsLength, event.notesLength);
  }
  const auto kind = static_cast<EventKind>(event.kind);
  // An event's own notes take precedence over those of its thread.
  if (notes.empty() && kind == EventKind::Complete) notes = notesOfThread;

  out.raw(",\n{\"pid\":1,\"tid\":").integer(thread.index).raw(",\"name\":").string(name).raw(",\"ts\":").micros(event.start);
  if (event.threadCpuStart >= 0) {
    out.raw(",\"tts\":").micros(event.threadCpuStart);
    if (kind == EventKind::Complete && event.threadCpuEnd >= 0) {
      out.raw(",\"tdur\":").micros(event.threadCpuEnd - event.threadCpuStart);
    }
  }
  switch (kind) {
    case EventKind::Complete:
      out.raw(",\"ph\":\"X\",\"dur\":").micros(event.end - event.start);
      if (!argsObjectEmpty(event, args, notes)) {
        out.raw(",\"args\":");
        argsObject(out, event, args, notes);
      }
      break;
    case EventKind::FlowStart:
      // `value1` holds the flow's id here. Viewers pair a start with its end by category, name and
      // id, so both ends must be recorded with the same name.
      out.raw(",\"ph\":\"s\",\"cat\":").string(name).raw(",\"id\":").hexId(static_cast<std::uint64_t>(event.value1));
      break;
    case EventKind::FlowEnd:
      out.raw(",\"ph\":\"f\",\"bp\":\"e\",\"cat\":").string(name).raw(",\"id\":").hexId(static_cast<std::uint64_t>(event.value1));
      break;
    case EventKind::Instant:
      out.raw(",\"ph\":\"i\",\"s\":\"t\",\"args\":");
      argsObject(out, event, args, notes);
      break;
    case EventKind::Counter:
      out.raw(",\"ph\":\"C\",\"args\":");
      argsObject(out, event, args, notes);
      break;
  }
  out.raw("}");
}

void writeTrace(files::AtomicFile& file, std::string_view processName) {
  detail::Recorder& r = detail::recorder();
  std::vector<std::shared_ptr<ThreadLog>> logs;
  KeyMap keyLabels;
  KeyMap keyNotes;
  {
    std::lock_guard lock(r.lock);
    // The shared pointers keep the logs alive after the lock is released.
    logs = r.threads;
    keyLabels = r.keyLabels;
    keyNotes = r.keyNotes;
  }

  TraceText out;
  out.text().reserve(kPieceBytes + 65536);
  out.raw("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n");
  out.raw("{\"ph\":\"M\",\"pid\":1,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":").string(processName).raw("}}");
  for (const auto& log : logs) {
    ThreadCopy thread;
    if (!copyThread(*log, thread)) continue;
    threadMetadata(out, thread, keyLabels);
    const std::string notesOfThread = detail::threadNotes(thread.key, keyNotes);
    for (std::size_t i = 0; i < thread.events.size(); ++i) {
      eventObject(out, thread, i, notesOfThread);
      // Tested after each event, so the buffer passes the limit by one event at most; the extra
      // 65536 bytes reserved usually absorb that without a reallocation.
      if (out.text().size() > kPieceBytes) {
        file.write(out.text());
        out.text().clear();
      }
    }
  }
  out.raw("\n]}\n");
  file.write(out.text());
  file.commit(&renameWithRetry);
}

}  // namespace

// Only file system errors from the trace file are reworded to name the path; those of
// `writeTapIndex`, which runs before the try block, reach the caller unchanged.
void writeChromeTrace(const std::filesystem::path& path, std::string_view processName) {
  writeTapIndex();
  try {
    files::AtomicFile file(path);
    writeTrace(file, processName);
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("cannot write the trace to " + pathToUtf8(path));
  }
}

}  // namespace tessaro::audio_engine::core::trace
