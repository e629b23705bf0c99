/*
 * Turns the recorder's per-thread event logs into one JSON trace file. The thread list and key
 * maps are copied under the recorder's lock, then each log under its own, and formatting and file
 * writes run with neither held. Text collects in a buffer whose appends check nothing, so ensure()
 * must first reserve the largest size a record can take; the buffer goes to the file in pieces of
 * about a megabyte. The file is committed only after the closing bracket, so an exception on the
 * way skips the commit.
 */
#include "engine/core/trace/chrome_trace_writer.h"

#include <bit>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/atomic-file/atomic_file.h"
#include "engine/core/system/files.h"
#include "engine/core/signal/signal_taps.h"
#include "engine/core/trace/trace_recorder_state.h"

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
  std::vector<StoredEvent> events;
  // Start of event i's bytes within `texts`. Events without texts get an entry too, so indices
  // match those of `events`.
  std::vector<std::size_t> textOffsets;
  std::string texts;
};

// Returns false for a thread without events, which then gets no metadata records either.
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
        // Name, args and notes lie back to back in this order; eventObject cuts them apart by the
        // same lengths. With lengths 4, 10 and 0, the args start at offset 4 and the notes are
        // empty.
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

// The trace text, written through a cursor: each event first makes room for its largest possible
// text, so that appending needs no further checks.
class TraceText {
 public:
  explicit TraceText(std::size_t capacity) : buffer_(capacity, '\0') {}

  // Room for at least this many more bytes.
  void ensure(std::size_t bytes) {
    // Growth at least doubles, so repeated calls stay cheap: with 1000 of 1000 bytes used, asking
    // for 50 gives 2000 and asking for 5000 gives 6000.
    if (used_ + bytes > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, used_ + bytes));
  }
  std::string_view text() const { return std::string_view(buffer_.data(), used_); }
  std::size_t size() const { return used_; }
  void clear() { used_ = 0; }

  TraceText& raw(std::string_view part) {
    std::memcpy(cursor(), part.data(), part.size());
    used_ += part.size();
    return *this;
  }
  TraceText& string(std::string_view value) {
    char* out = cursor();
    *out++ = '"';
    for (char c : value) {
      // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is signed
      // and would be taken for control bytes.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
        std::memcpy(out, escaped, sizeof escaped);
        out += sizeof escaped;
        continue;
      }
      if (c == '"' || c == '\\') *out++ = '\\';
      *out++ = c;
    }
    *out++ = '"';
    used_ = static_cast<std::size_t>(out - buffer_.data());
    return *this;
  }
  TraceText& integer(std::int64_t value) {
    used_ = static_cast<std::size_t>(std::to_chars(cursor(), cursor() + 24, value).ptr - buffer_.data());
    return *this;
  }
  // Nanoseconds as microseconds with three decimals, as "%.3f" prints nanos / 1000.0. Below 10^15 ns
  // (11 days) that double lies within half a thousandth of the exact quotient, so the integer
  // digits are the same text; beyond, the double is formatted.
  TraceText& micros(std::int64_t nanos) {
    constexpr std::int64_t kExactBelow = 1'000'000'000'000'000;
    char* out = cursor();
    // Within these bounds the negation cannot overflow; the smallest int64 takes the other branch.
    // -1234567 splits into 1234 and 567 and gives "-1234.567"; 5 gives "0.005".
    if (nanos > -kExactBelow && nanos < kExactBelow) {
      const std::uint64_t magnitude = nanos < 0 ? static_cast<std::uint64_t>(-nanos) : static_cast<std::uint64_t>(nanos);
      if (nanos < 0) *out++ = '-';
      out = std::to_chars(out, out + 24, magnitude / 1000).ptr;
      const auto fraction = static_cast<unsigned>(magnitude % 1000);
      out[0] = '.';
      out[1] = static_cast<char>('0' + fraction / 100);
      out[2] = static_cast<char>('0' + fraction / 10 % 10);
      out[3] = static_cast<char>('0' + fraction % 10);
      out += 4;
    } else {
      out = std::to_chars(out, out + 48, static_cast<double>(nanos) / 1000.0, std::chars_format::fixed, 3).ptr;
    }
    used_ = static_cast<std::size_t>(out - buffer_.data());
    return *this;
  }
  // "%.9g", null when not finite.
  TraceText& number(double value) {
    // An exponent field of all ones marks both infinities and every NaN, for which JSON has no
    // number.
    if ((std::bit_cast<std::uint64_t>(value) & 0x7FF0000000000000u) == 0x7FF0000000000000u) return raw("null");
    used_ = static_cast<std::size_t>(
        std::to_chars(cursor(), cursor() + 32, value, std::chars_format::general, 9).ptr - buffer_.data());
    return *this;
  }
  // A quoted hex string keeps all 64 bits, where a reader that holds JSON numbers as doubles would
  // round above 2^53. 255 gives "0xff".
  TraceText& hexId(std::uint64_t id) {
    raw("\"0x");
    used_ = static_cast<std::size_t>(std::to_chars(cursor(), cursor() + 20, id, 16).ptr - buffer_.data());
    return raw("\"");
  }
  // ,"name": (the comma unless the member is the first of its object)
  TraceText& member(bool& first, std::string_view name) {
    if (!first) raw(",");
    first = false;
    string(name);
    return raw(":");
  }

 private:
  char* cursor() { return buffer_.data() + used_; }

  std::string buffer_;
  std::size_t used_ = 0;
};

// The most bytes one event or metadata record can take: fixed members and numbers, plus every
// text escaped at six bytes a byte, plus quotes and commas around each note line.
std::size_t largestText(std::size_t texts, std::size_t rawBytes) { return 640 + 6 * texts + 3 * texts + rawBytes; }

// Leaves the args object and the record open; the caller closes both with "}}".
void metadata(TraceText& out, std::int32_t tid, const char* name) {
  out.raw(",\n{\"ph\":\"M\",\"pid\":1,\"tid\":").integer(tid).raw(",\"name\":\"").raw(name).raw("\",\"args\":{");
}

void threadMetadata(TraceText& out, const ThreadCopy& thread, const KeyMap& keyLabels) {
  const std::string name = detail::displayName(thread.index, thread.label, thread.key, keyLabels);
  out.ensure(largestText(name.size() + thread.osName.size(), 0) * 4);
  metadata(out, thread.index, "thread_name");
  out.raw("\"name\":").string(name).raw("}}");
  metadata(out, thread.index, "thread_sort_index");
  out.raw("\"sort_index\":").integer(thread.index).raw("}}");
  metadata(out, thread.index, "thread_kind");
  out.raw("\"kind\":").string(kindText(thread.kind)).raw("}}");
  metadata(out, thread.index, "thread_os_id");
  out.raw("\"id\":").integer(static_cast<std::int64_t>(thread.osThreadId)).raw(",\"name\":").string(thread.osName).raw("}}");
}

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
      // Each line becomes one array string. A final newline adds no entry, since nothing is left
      // after it, but an empty line in the middle gives an empty string.
      const std::size_t feed = notes.find('\n');
      if (!firstLine) out.raw(",");
      firstLine = false;
      out.string(notes.substr(0, feed));
      notes.remove_prefix(feed == std::string_view::npos ? notes.size() : feed + 1);
    }
    out.raw("]");
  }
  // Ready-made members without braces, copied unescaped, so the recorded text must already be
  // valid JSON.
  if (!args.empty()) {
    if (!first) out.raw(",");
    first = false;
    out.raw(args);
  }
  // Viewers draw the members of a counter's args as series, so a core number there would show up
  // as data. coreEnd appears only when the event ended on a different core.
  if (event.coreStart >= 0 && event.kind != static_cast<std::uint8_t>(EventKind::Counter)) {
    out.member(first, "core").integer(event.coreStart);
    if (event.coreEnd >= 0 && event.coreEnd != event.coreStart) out.member(first, "coreEnd").integer(event.coreEnd);
  }
  out.raw("}");
}

// Has to mirror the conditions in argsObject: a member added there but not here would vanish from
// complete events that carry nothing else.
bool argsObjectEmpty(const StoredEvent& event, std::string_view args, std::string_view notes) {
  return event.argName1 == nullptr && std::isnan(event.synthTime) && notes.empty() && args.empty() &&
         (event.coreStart < 0 || event.kind == static_cast<std::uint8_t>(EventKind::Counter));
}

void eventObject(TraceText& out, const ThreadCopy& thread, std::size_t i, std::string_view notesOfThread) {
  const StoredEvent& event = thread.events[i];
  // event.texts still points into the log's memory and serves only as a flag here; the bytes come
  // from the copy, since the log's lock is no longer held.
  const char* texts = event.texts != nullptr ? thread.texts.data() + thread.textOffsets[i] : nullptr;
  const std::string_view name =
      event.name != nullptr ? std::string_view(event.name) : std::string_view(texts, event.nameLength);
  std::string_view args;
  std::string_view notes;
  if (texts != nullptr) {
    args = std::string_view(texts + event.nameLength, event.argsLength);
    notes = std::string_view(texts + event.nameLength + event.argsLength, event.notesLength);
  }
  const auto kind = static_cast<EventKind>(event.kind);
  // The thread's notes stand in only for complete events without their own. This must precede the
  // reservation below, which counts them.
  if (notes.empty() && kind == EventKind::Complete) notes = notesOfThread;
  const std::size_t argNames = (event.argName1 != nullptr ? std::strlen(event.argName1) : 0) +
                               (event.argName2 != nullptr ? std::strlen(event.argName2) : 0);
  // The name counts twice because flow events print it again as their category.
  out.ensure(largestText(2 * name.size() + notes.size() + argNames, args.size()));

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
      // Viewers join a flow's start and end by category, name and id, so both kinds write the name
      // as category and value1 as id.
      out.raw(",\"ph\":\"s\",\"cat\":").string(name).raw(",\"id\":").hexId(static_cast<std::uint64_t>(event.value1));
      break;
    case EventKind::FlowEnd:
      // "bp":"e" ties the arrow's head to the slice enclosing this time instead of the next one to
      // begin.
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
    // The shared pointers keep the logs alive once this lock is released, and it is released
    // before a log's own lock is taken, so the two never nest here.
    std::lock_guard lock(r.lock);
    logs = r.threads;
    keyLabels = r.keyLabels;
    keyNotes = r.keyNotes;
  }

  // The extra 65536 bytes are headroom for what is appended between two size checks.
  TraceText out(kPieceBytes + 65536);
  out.ensure(largestText(processName.size(), 0));
  out.raw("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n");
  // The one record without a leading comma, so it must come first; a recording without events
  // still gives a valid array.
  out.raw("{\"ph\":\"M\",\"pid\":1,\"tid\":0,\"name\":\"process_name\",\"args\":{\"name\":").string(processName).raw("}}");
  for (const auto& log : logs) {
    ThreadCopy thread;
    if (!copyThread(*log, thread)) continue;
    threadMetadata(out, thread, keyLabels);
    const std::string notesOfThread = detail::threadNotes(thread.key, keyNotes);
    for (std::size_t i = 0; i < thread.events.size(); ++i) {
      eventObject(out, thread, i, notesOfThread);
      if (out.size() > kPieceBytes) {
        file.write(out.text());
        out.clear();
      }
    }
  }
  out.ensure(8);
  out.raw("\n]}\n");
  file.write(out.text());
  file.commit(&renameWithRetry);
}

}  // namespace

void writeChromeTrace(const std::filesystem::path& path, std::string_view processName) {
  // Outside the try block, so its failure keeps its own message and no trace file is opened.
  writeTapIndex();
  try {
    files::AtomicFile file(path);
    writeTrace(file, processName);
  } catch (const std::filesystem::filesystem_error&) {
    throw std::runtime_error("cannot write the trace to " + pathToUtf8(path));
  }
}

}  // namespace tessaro::audio_engine::core::trace
