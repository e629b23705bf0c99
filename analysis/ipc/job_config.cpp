/*
 * Reads and writes the small JSON text that describes a job, by scanning for quotes and brackets
 * instead of building a document tree. Lookups find a key as a whole quoted string followed by a
 * colon, then take the text behind it and undo its escapes. Malformed or missing parts raise no
 * error: a string comes back empty and a list ends with the entries read so far. The writer emits
 * strings only, even for the size, because the reader looks for quoted values.
 */
#include "analysis/ipc/job_config.h"

#include <cstdint>
#include <cstdio>

#include "common/utf8/append_utf8.h"

namespace tessaro::inference::ipc {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The position of the next double quote from `from` that no backslash escapes.
std::size_t closingQuote(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // Skips the escaped character whatever it is. In a\\" the second backslash is skipped, so
      // the quote after it closes the string. A backslash at the very end runs past the text and
      // gives npos.
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return npos;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


// Reads the four hex digits at `at`; -1 when they are not four hex digits.
long fourHex(std::string_view body, std::size_t at) {
  if (at + 4 > body.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = hexValue(body[at + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// JSON escapes undone; an escape that is not one is kept as written.
std::string unescape(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    // A backslash as the last character has nothing to escape and is kept.
    if (body[i] != '\\' || i + 1 == body.size()) {
      out += body[i];
      continue;
    }
    const char next = body[i + 1];
    const char* simple = nullptr;
    switch (next) {
      case '"': simple = "\""; break;
      case '\\': simple = "\\"; break;
      case '/': simple = "/"; break;
      case 'b': simple = "\b"; break;
      case 'f': simple = "\f"; break;
      case 'n': simple = "\n"; break;
      case 'r': simple = "\r"; break;
      case 't': simple = "\t"; break;
      default: break;
    }
    if (simple != nullptr) {
      out += simple;
      ++i;
      continue;
    }
    if (next == 'u') {
      long code = fourHex(body, i + 2);
      std::size_t used = 6;
      if (code >= 0xD800 && code <= 0xDBFF && i + 8 <= body.size() && body[i + 6] == '\\' && body[i + 7] == 'u') {
        const long low = fourHex(body, i + 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          used = 12;
        }
      }
      // Bad hex digits and a lone surrogate fail this test. Only the backslash is then copied
      // below, and the characters after it follow as ordinary text.
      if (code >= 0 && !(code >= 0xD800 && code <= 0xDFFF)) {
        tessaro::utf8::append(out, static_cast<std::uint32_t>(code));
        // One less than the length, since the loop adds the last step itself.
        i += used - 1;
        continue;
      }
    }
    out += body[i];
  }
  return out;
}

// The first quoted text equal to the key that is followed by a colon: a real key, never the inside
// of a value (whose quotes are escaped) nor a value that happens to read like a key.
std::size_t findKey(std::string_view text, std::string_view key) {
  // Steps from one whole string to the next. In {"a":"jobs","jobs":[]} the first "jobs" is
  // followed by a comma and passed over, the second by a colon and returned. Nesting is not
  // tracked, so a key inside an inner object matches too.
  for (std::size_t open = text.find('"'); open != npos; open = text.find('"', open + 1)) {
    const std::size_t close = closingQuote(text, open + 1);
    if (close == npos) return npos;
    if (text.substr(open + 1, close - open - 1) == key) {
      std::size_t next = close + 1;
      while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) {
        ++next;
      }
      if (next < text.size() && text[next] == ':') return open;
    }
    // Continues behind the closing quote, which would otherwise be taken for the start of the next
    // string.
    open = close;
  }
  return npos;
}

}  // namespace

std::string extractJsonString(std::string_view text, std::string_view key) {
  const std::size_t at = findKey(text, key);
  if (at == npos) return "";
  // Starts behind the key's two quotes and one more character, which is the colon or a blank
  // before it. For "device":"cpu" at position 0 that is 6 + 2 + 1 = 9, the value's opening quote.
  const std::size_t open = text.find('"', at + key.size() + 2 + 1);
  if (open == npos) return "";
  const std::size_t close = closingQuote(text, open + 1);
  if (close == npos) return "";
  return unescape(text.substr(open + 1, close - open - 1));
}

std::vector<JobEntry> extractJsonJobs(std::string_view text) {
  std::vector<JobEntry> entries;
  // A "jobs" key decides the result by itself: even when its list is empty, "modules" is not
  // looked at.
  if (const std::size_t jobs = findKey(text, "jobs"); jobs != npos) {
    std::size_t position = text.find('[', jobs);
    if (position == npos) return entries;
    for (;;) {
      const std::size_t open = text.find('{', position);
      if (open == npos) break;
      // A brace inside a quoted value does not end the object.
      std::size_t close = npos;
      // The first closing brace outside quotes ends the entry, so entries must not contain nested
      // objects.
      for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '"') {
          i = closingQuote(text, i + 1);
          // Must leave the loop here, because the loop's increment would wrap npos to 0 and start
          // the scan again from the beginning of the text.
          if (i == npos) break;
        } else if (text[i] == '}') {
          close = i;
          break;
        }
      }
      if (close == npos) break;
      const std::string_view object = text.substr(open, close - open + 1);
      JobEntry entry{extractJsonString(object, "module"), extractJsonString(object, "device")};
      // An entry without a module name is dropped; one without a device is kept with an empty
      // device.
      if (!entry.module.empty()) entries.push_back(std::move(entry));
      if (close + 1 < text.size() && text[close + 1] == ']') break;
      position = close + 1;
    }
    return entries;
  }
  // The plain form, a list of names such as "modules":["tags"], gives entries with an empty
  // device.
  if (const std::size_t modules = findKey(text, "modules"); modules != npos) {
    const std::size_t open = text.find('[', modules);
    if (open == npos) return entries;
    const std::size_t close = text.find(']', open);
    if (close == npos) return entries;
    std::size_t position = open + 1;
    for (;;) {
      const std::size_t start = text.find('"', position);
      // A quote beyond the closing bracket belongs to whatever follows the list.
      if (start == npos || start >= close) break;
      const std::size_t end = closingQuote(text, start + 1);
      if (end == npos) break;
      entries.push_back({unescape(text.substr(start + 1, end - start - 1)), ""});
      position = end + 1;
    }
  }
  return entries;
}

std::string escapeJsonString(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
        // negative and be escaped as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Names one audio source, and a block name wins over a path. A block of 8032 bytes with one job
// gives {"audioShm":"...","audioShmSize":"8032","jobs":[{"module":"tags"}]}.
std::string writeJobConfig(std::string_view audioPath, std::string_view blockName, std::uint64_t blockSize,
                           const std::vector<JobEntry>& jobs) {
  std::string text = "{";
  if (!blockName.empty()) {
    text += "\"audioShm\":\"" + escapeJsonString(blockName) + "\",\"audioShmSize\":\"" + std::to_string(blockSize) + "\"";
  } else {
    text += "\"audioPath\":\"" + escapeJsonString(audioPath) + "\"";
  }
  // Without jobs the key is left out, and extractJsonJobs reads that back as an empty list.
  if (!jobs.empty()) {
    text += ",\"jobs\":[";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (i > 0) text += ",";
      text += "{\"module\":\"" + escapeJsonString(jobs[i].module) + "\"";
      if (!jobs[i].device.empty()) text += ",\"device\":\"" + escapeJsonString(jobs[i].device) + "\"";
      text += "}";
    }
    text += "]";
  }
  return text + "}";
}

}  // namespace tessaro::inference::ipc
