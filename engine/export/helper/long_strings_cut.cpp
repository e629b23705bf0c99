#include "engine/export/helper/long_strings_cut.h"

#include <algorithm>
#include <utility>

namespace tessaro::audio_engine::host {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// JSON: the strings between quotes are cut, their escapes kept whole; plain: the whole text is one
// string of bytes.
enum class Reading { json, plain };

// Where the piece of a string at `at` ends: in JSON an escape is one piece ("\uXXXX" or a backslash
// and the character it escapes); any other byte is its own.
std::size_t pieceEnd(std::string_view text, std::size_t at, Reading reading) {
  if (reading == Reading::plain || text[at] != '\\') return at + 1;
  return std::min(text.size(), at + (at + 1 < text.size() && text[at + 1] == 'u' ? 6 : 2));
}

// Where a cut before `at` keeps a character whole: back to the first byte of one that `at` lies
// inside, as far as a character of UTF-8 reaches.
std::size_t characterStart(std::string_view text, std::size_t stringStart, std::size_t at) {
  std::size_t start = at;
  for (int back = 0; back < 3 && start > stringStart && continues(text[start]); ++back) --start;
  return continues(text[start]) ? at : start;
}

std::optional<std::string> withStringsCut(std::string_view text, std::size_t longest, Reading reading) {
  const std::size_t kept = longest > kEllipsis.size() ? longest - kEllipsis.size() : 0;
  std::optional<std::string> cut;
  std::size_t copied = 0;  // text before this is in `cut` already
  std::size_t stringStart = 0;
  std::size_t fits = 0;  // the last place in the string up to which it may be kept
  bool inString = reading == Reading::plain;
  std::size_t at = 0;
  while (at < text.size()) {
    if (reading == Reading::json && (!inString || text[at] == '"')) {
      if (text[at] == '"') {
        inString = !inString;
        stringStart = fits = at + 1;
      }
      ++at;
      continue;
    }
    const std::size_t end = pieceEnd(text, at, reading);
    if (end - stringStart <= kept) fits = end;
    if (end - stringStart <= longest) {
      at = end;
      continue;
    }
    if (!cut) cut.emplace();
    const std::size_t keep = characterStart(text, stringStart, fits);
    cut->append(text.substr(copied, keep - copied));
    cut->append(kEllipsis);
    // On to the closing quote, which is copied with what follows; a plain text ends here.
    if (reading == Reading::plain) at = text.size();
    while (at < text.size() && text[at] != '"') at = pieceEnd(text, at, reading);
    copied = at;
  }
  if (cut) cut->append(text.substr(copied));
  return cut;
}

}  // namespace

std::optional<std::string> withLongStringsCut(std::string_view text, std::size_t longest) {
  return withStringsCut(text, longest, Reading::json);
}

std::string withLengthCut(std::string_view text, std::size_t longest) {
  std::optional<std::string> cut = withStringsCut(text, longest, Reading::plain);
  return cut ? std::move(*cut) : std::string(text);
}

}  // namespace tessaro::audio_engine::host
