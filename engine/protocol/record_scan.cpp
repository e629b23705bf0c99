/*
 * Walks JSON text in place and reports byte positions in it, copying none of the text. skipValue
 * jumps over whole values, and walkObject uses it to hand each member's key and value range to a
 * callback that keeps what its scan needs. The "records" position from scanMessage is the start
 * for scanRecords; an "upserts" position from either is the start for scanUpserts, which runs
 * scanUpsert on each element.
 */
#include "engine/protocol/record_scan.h"

#include <cstring>
#include <utility>

namespace tessaro::audio_engine::host {
namespace {

bool isWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The bytes that end a number or literal; the delimiter itself is not part of the value.
bool isScalarDelimiter(char c) {
  return c == ',' || c == '}' || c == ']' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool hasEscape(std::string_view key) { return key.find('\\') != std::string_view::npos; }

}  // namespace

std::size_t RecordScan::skipWhiteSpace(std::size_t pos) const noexcept {
  while (pos < size_ && isWhiteSpace(data_[pos])) ++pos;
  return pos;
}

// Jumps from quote to quote and takes the first that is not escaped. A quote is escaped when an
// odd number of backslashes stands right before it: after one backslash the search goes on, after
// two they escape each other and the quote closes the string.
std::size_t RecordScan::closingQuote(std::size_t open) const noexcept {
  std::size_t from = open + 1;
  while (from < size_) {
    const void* found = std::memchr(data_ + from, '"', size_ - from);
    if (found == nullptr) return none;
    const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - data_);
    // The count stops at the first byte of the string, so backslashes before the opening quote are
    // never counted.
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && data_[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
  return none;
}

std::size_t RecordScan::skipValue(std::size_t pos) const noexcept {
  if (pos >= size_) return none;
  const char first = data_[pos];
  if (first == '"') {
    const std::size_t quote = closingQuote(pos);
    return quote == none ? none : quote + 1;
  }
  // A number or literal runs to the next delimiter or to the end of the text; its spelling is not
  // checked.
  if (first != '{' && first != '[') {
    while (pos < size_ && !isScalarDelimiter(data_[pos])) ++pos;
    return pos;
  }
  std::size_t depth = 0;
  while (pos < size_) {
    const char c = data_[pos];
    // Strings are jumped whole, so that brackets inside them do not count: in {"a":"}"} only the
    // last brace closes the object.
    if (c == '"') {
      const std::size_t quote = closingQuote(pos);
      if (quote == none) return none;
      pos = quote + 1;
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The first byte was an opening bracket, so depth is at least 1 here and cannot wrap below
      // zero.
      if (--depth == 0) return pos + 1;
    }
    ++pos;
  }
  return none;
}

// Skips each value before calling onMember, so the callback only sees values whose end was found
// and may read the byte at the value's start. The first false from it ends the walk, leaving later
// members unvisited.
template <typename OnMember>
RecordScan::Outcome RecordScan::walkObject(std::size_t pos, OnMember&& onMember) const {
  if (pos >= size_ || data_[pos] != '{') return Outcome::stopped;
  pos = skipWhiteSpace(pos + 1);
  if (pos >= size_) return Outcome::stopped;
  if (data_[pos] == '}') return Outcome::walked;
  for (;;) {
    if (data_[pos] != '"') return Outcome::stopped;
    const std::size_t keyEnd = skipValue(pos);
    if (keyEnd == none) return Outcome::stopped;
    // Drops both quotes: for "type" at pos 10, keyEnd is 16 and the length is 16 - 10 - 2 = 4.
    const std::string_view key(data_ + pos + 1, keyEnd - pos - 2);
    pos = skipWhiteSpace(keyEnd);
    if (pos >= size_ || data_[pos] != ':') return Outcome::stopped;
    const std::size_t valueStart = skipWhiteSpace(pos + 1);
    const std::size_t valueEnd = skipValue(valueStart);
    if (valueEnd == none) return Outcome::stopped;
    // Keys are compared as raw bytes, so an escaped spelling of a wanted name would otherwise pass
    // unnoticed.
    if (hasEscape(key) || !onMember(key, valueStart, valueEnd)) return Outcome::ambiguous;
    pos = skipWhiteSpace(valueEnd);
    if (pos >= size_) return Outcome::stopped;
    if (data_[pos] == '}') return Outcome::walked;
    if (data_[pos] != ',') return Outcome::stopped;
    pos = skipWhiteSpace(pos + 1);
    // The top of the loop reads data_[pos] without a bounds check and relies on this one.
    if (pos >= size_) return Outcome::stopped;
  }
}

RecordScan::Outcome RecordScan::scanMessage(std::size_t pos, TopLevel& found) const {
  bool seenType = false;
  bool seenRecords = false;
  bool seenUpserts = false;
  return walkObject(pos, [&](std::string_view key, std::size_t start, std::size_t end) {
    // True the first time and false on a repeat, which walkObject turns into ambiguous. By then
    // the later position has replaced the earlier one in found.
    const auto take = [](bool& seen) { return !std::exchange(seen, true); };
    if (key == "type") {
      found.type = std::string_view(data_ + start, end - start);
      return take(seenType);
    }
    if (key == "records") {
      found.records = start;
      return take(seenRecords);
    }
    if (key == "upserts") {
      found.upserts = start;
      return take(seenUpserts);
    }
    return true;
  });
}

RecordScan::Outcome RecordScan::scanRecords(std::size_t pos, std::size_t& upserts) const {
  bool seenUpserts = false;
  return walkObject(pos, [&](std::string_view key, std::size_t start, std::size_t) {
    if (key != "upserts") return true;
    upserts = start;
    return !std::exchange(seenUpserts, true);
  });
}

// Entries keep the order of the array, one for each element, while cuts grows only for record
// bodies that are objects, so the two vectors can differ in length.
RecordScan::Outcome RecordScan::scanUpserts(std::size_t pos, std::vector<UpsertEntry>& entries,
                                            std::vector<Range>& cuts) const {
  if (pos >= size_ || data_[pos] != '[') return Outcome::stopped;
  pos = skipWhiteSpace(pos + 1);
  if (pos < size_ && data_[pos] == ']') return Outcome::walked;
  for (;;) {
    // The end comes from skipValue and not from scanUpsert, so the walk can step past an element
    // that is not an object.
    const std::size_t end = skipValue(pos);
    if (end == none) return Outcome::stopped;
    entries.emplace_back();
    // Only ambiguous ends the scan. An element such as null makes scanUpsert return stopped, and
    // its entry stays uncut.
    if (scanUpsert(pos, entries.back(), cuts) == Outcome::ambiguous) return Outcome::ambiguous;
    pos = skipWhiteSpace(end);
    if (pos >= size_) return Outcome::stopped;
    if (data_[pos] == ']') return Outcome::walked;
    if (data_[pos] != ',') return Outcome::stopped;
    pos = skipWhiteSpace(pos + 1);
  }
}

RecordScan::Outcome RecordScan::scanUpsert(std::size_t pos, UpsertEntry& entry, std::vector<Range>& cuts) const {
  bool seenRecord = false;
  return walkObject(pos, [&](std::string_view key, std::size_t start, std::size_t end) {
    if (key != "record") return true;
    if (std::exchange(seenRecord, true)) return false;
    // A "record" that is not an object, such as null, is not cut, but it still counts as seen, so
    // a second one makes the scan ambiguous.
    if (data_[start] == '{') {
      entry.body = Range{start, end};
      entry.cut = true;
      cuts.push_back(entry.body);
    }
    return true;
  });
}

}  // namespace tessaro::audio_engine::host
