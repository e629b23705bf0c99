/*
 * Finds file paths in free text by scanning byte by byte, then hashes, classifies or blanks them.
 * pathStartsAt and pathEnd set the bounds of a path for scrubText, fileWhere and fingerprintText
 * alike, so all three agree on what counts as one. The end is a judgement from quotes, brackets,
 * punctuation and known file extensions, because names may contain blanks. fileWhere splits the
 * path it finds into lower-cased folder names and maps them to a fixed set of class words, so no
 * folder name of the user's own appears in its answer.
 */
#include "engine/core/reports/path_scrubbing.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessaro::audio_engine::reports {
namespace {

bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lower(c);
  return result;
}

// Bytes after which a path may start. Beyond blanks, quotes, "(", "=" and ":", a path also starts a
// line and follows "[", "{", "<", "," and ";", as in lists and log records.
bool isDelimiter(char c) {
  switch (c) {
    case ' ': case '\t': case '"': case '\'': case '(': case '=': case ':':
    case '\n': case '[': case '{': case '<': case ',': case ';':
      return true;
    default:
      return false;
  }
}

// Compared with a lower-cased extension without its dot, so entries must be written that way.
constexpr std::array<std::string_view, 35> kKnownExtensions = {
    "aac", "aif", "aifc", "aiff", "alac", "ape", "avi", "caf", "flac", "jpeg", "jpg", "m4a",
    "m4v", "mka", "mkv", "mov", "mp3", "mp4", "mpc", "oga", "ogg", "opus", "png", "wav",
    "wave", "webm", "wma", "wv", "dll", "tso", "dylib", "json", "onnx", "pt", "tmp"};

// The first byte is the last one, or a blank follows it.
bool breakAfter(std::string_view text, std::size_t index) {
  return index + 1 >= text.size() || text[index + 1] == ' ';
}

// A quoted path ends at an apostrophe after which the text has a known extension, else at the last
// such apostrophe on the line; an apostrophe inside a word ("Club's") belongs to the path.
std::optional<std::size_t> quotedEnd(std::string_view text, std::size_t start) {
  std::optional<std::size_t> candidate;
  for (std::size_t i = start; i < text.size() && text[i] != '\n'; ++i) {
    if (text[i] != '\'') continue;
    if (i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // A byte from 0x80 up is part of a non-ASCII UTF-8 character and counts as a letter here, so
      // an apostrophe before it stays inside the word.
      if (isLetter(next) || isDigit(next) || next >= 0x80) continue;
    }
    // In "/m/Rock 'n' Roll.wav' failed" the apostrophe before "n" precedes a letter and is
    // skipped, the one after "n" is only a candidate, and the one after ".wav" ends the path.
    if (hasKnownExtension(text.substr(start, i - start))) return i;
    candidate = i;
  }
  return candidate;
}

// Blanks do not end a path, since folder and file names contain them; without a stopping mark it
// runs to the end of the text.
std::size_t plainEnd(std::string_view text, std::size_t start) {
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    switch (text[i]) {
      case '(': ++depth; break;
      case ')':
        // A closing bracket ends the path only if the path did not open it: in "(/a/b (1).wav)"
        // the one after "1" belongs to the name and the last one ends it.
        if (depth == 0) return i;
        --depth;
        break;
      case '"':
      case '\n': return i;
      case ':':
        // The colon in "C:\a" is followed by a slash and stays in the path, while the one in
        // "/a/b.wav: denied" ends it.
        if (breakAfter(text, i)) return i;
        break;
      case ',':
        // Commas occur in names, so one ends the path only after a known extension: "/a/One,
        // Two.wav, skipped" ends at the second comma.
        if (breakAfter(text, i) && hasKnownExtension(text.substr(start, i - start))) return i;
        break;
      default: break;
    }
  }
  return text.size();
}

// The first path start at or after the index; npos when there is none.
std::size_t nextPathStart(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (pathStartsAt(text, i)) return i;
  }
  return std::string_view::npos;
}

// Where a path that starts at i ends, never before i + 1, so that scans always move on.
std::size_t endOfPathAt(std::string_view text, std::size_t i) {
  // The index must lie inside the text, otherwise the lower bound would exceed the upper one,
  // which std::clamp does not allow.
  return std::clamp(pathEnd(text, i), i + 1, text.size());
}

// Index k is the "users" or "home" folder, k + 1 the user, and the rest goes to folderClass.
// "/Users/me/Music/a.wav" gives "music", "/Users/me/a.wav" gives "home", and "/Users/a.wav" gives
// "other" as it names no user folder.
std::string homeClass(const std::vector<std::string>& names, std::size_t k) {
  if (names.size() <= k + 1) return "other";
  const std::string& user = names[k + 1];
  if (user == "shared" || user == "public") return "other";
  return folderClass(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(k + 2), names.end()));
}

}  // namespace

bool pathStartsAt(std::string_view text, std::size_t i) {
  if (i >= text.size()) return false;
  // Requiring a delimiter keeps "and/or" from counting as a path, and keeps the inner slashes of a
  // path from starting another one.
  if (i > 0 && !isDelimiter(text[i - 1])) return false;
  const char c = text[i];
  if (c == '/' || c == '\\') return true;
  return i + 2 < text.size() && isLetter(static_cast<unsigned char>(c)) && text[i + 1] == ':' &&
         (text[i + 2] == '\\' || text[i + 2] == '/');
}

std::size_t pathEnd(std::string_view text, std::size_t start) {
  if (start > 0 && text[start - 1] == '\'') {
    // With no fitting closing apostrophe on the line, the rules for unquoted paths apply.
    if (const auto end = quotedEnd(text, start)) return *end;
  }
  return plainEnd(text, start);
}

bool hasKnownExtension(std::string_view text) {
  const std::size_t slash = text.find_last_of("/\\");
  // Looks only behind the last slash, so "/a.wav/b" has no known extension although its folder
  // seems to.
  const std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty()) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
  const std::string extension = lowered(name.substr(dot + 1));
  return std::find(kKnownExtensions.begin(), kKnownExtensions.end(), extension) != kKnownExtensions.end();
}

std::vector<std::string> splitPath(std::string_view path) {
  std::vector<std::string> names;
  std::size_t pieceStart = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '/' && path[i] != '\\') continue;
    // Empty pieces from doubled slashes are skipped. "C:\Music\a.wav" gives "c:" and "music"; the
    // drive counts as a folder name.
    if (i > pieceStart) names.push_back(lowered(path.substr(pieceStart, i - pieceStart)));
    pieceStart = i + 1;
  }
  return names;
}

// Expects lower-cased names that start below the user's folder. A missing level reads as an empty
// name, so short or empty lists need no checks and fall through to "home".
std::string folderClass(const std::vector<std::string>& names) {
  const auto name = [&](std::size_t i) -> std::string_view { return i < names.size() ? std::string_view(names[i]) : ""; };
  const std::string_view c0 = name(0), c1 = name(1), c2 = name(2);
  if (c0 == "library") {
    if (c1 == "mobile documents") return "icloud";
    if (c1 == "cloudstorage") {
      // The provider is the part before the first hyphen: "onedrive-personal" gives "onedrive".
      // One that is not listed becomes "other", so its name is not passed on.
      const std::string_view provider = c2.substr(0, c2.find('-'));
      for (std::string_view known : {"box", "dropbox", "googledrive", "onedrive"}) {
        if (provider == known) return "cloudstorage:" + std::string(provider);
      }
      return "cloudstorage:other";
    }
    return "home";
  }
  if (c0 == "iclouddrive" || c0 == "icloud drive") return "icloud";
  if (c0.starts_with("onedrive")) return "cloudstorage:onedrive";
  if (c0 == "dropbox" || c0.starts_with("dropbox (")) return "cloudstorage:dropbox";
  if (c0 == "google drive") return "cloudstorage:googledrive";
  if (c0 == "desktop" || c0 == "documents" || c0 == "downloads") return std::string(c0);
  if (c0 == "music") return c1 == "music" || c1 == "itunes" ? "music-library" : "music";
  return "home";
}

std::string pathHash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (char c : text) {
    // The cast keeps bytes from 0x80 up from being sign-extended, which would make the hash depend
    // on whether char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3u;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits(16, '0');
  // Fills the digits from the right, four bits at a time, so leading zeros remain and the length
  // is always 16.
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[static_cast<std::size_t>(i)] = kHex[hash & 15];
  return digits;
}

std::string scrubText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (pathStartsAt(text, i)) {
      const std::size_t end = endOfPathAt(text, i);
      out.append("<path:").append(pathHash(text.substr(i, end - i))).push_back('>');
      // Goes on at the byte that ended the path, so the mark itself is kept: "open /a/b.wav:
      // denied" becomes "open <path:...>: denied".
      i = end;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::optional<std::string> fileWhere(std::string_view text) {
  const std::size_t start = nextPathStart(text, 0);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view path = text.substr(start, endOfPathAt(text, start) - start);
  // Must come before the test for a double slash below, which would otherwise class a local
  // "\\?\C:\..." path as "volumes".
  if (path.size() > 3 && path.starts_with("\\\\?\\")) path.remove_prefix(4);
  // Only a path that just lost its prefix can begin like this: "\\?\UNC\server\share\a.wav" is a
  // network share.
  if (lowered(path.substr(0, 4)) == "unc\\") return "volumes";
  if (path.size() > 1 && (path.starts_with("\\\\") || path.starts_with("//"))) return "volumes";
  const std::vector<std::string> names = splitPath(path);
  const bool drive = !names.empty() && names[0].size() == 2 && names[0][1] == ':';
  // Skips the drive, so "C:\Users\me\Desktop\a.wav" and "/Users/me/Desktop/a.wav" both give
  // "desktop".
  const std::size_t k = drive ? 1 : 0;
  // Tested before the drive letter, so a user folder on another drive is still classed by its
  // folders.
  if (names.size() > k && names[k] == "users") return homeClass(names, k);
  if (drive) return names[0] == "c:" ? "other" : "volumes";
  const std::string_view first = names.empty() ? "" : std::string_view(names[0]);
  if (first == "home") return homeClass(names, 0);
  if (first == "volumes" || first == "media" || first == "mnt") return "volumes";
  if (first == "run" && names.size() > 1 && names[1] == "media") return "volumes";
  return "other";
}

std::string fingerprintText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (pathStartsAt(text, i)) {
      out.append("<path>");
      i = endOfPathAt(text, i);
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    // A quoted text is replaced whole, including a path inside it. A quote that is never closed is
    // copied as it is.
    if (c == '"') {
      if (const std::size_t close = text.find('"', i + 1); close != std::string_view::npos) {
        out.append("\"<text>\"");
        i = close + 1;
        continue;
      }
    }
    // A run may start with a letter only if eight bytes are left, the least such a run needs to be
    // accepted.
    if (isDigit(c) || (isHexDigit(c) && i + 8 <= text.size())) {
      std::size_t end = i;
      bool decimal = false;
      while (end < text.size()) {
        const auto b = static_cast<unsigned char>(text[end]);
        if (!isHexDigit(b) && b != '-' && b != '.') break;
        decimal = decimal || isDigit(b);
        ++end;
      }
      // The run needs a decimal digit, so plain words made of a to f survive. "1.2.3" and
      // "3f2a91bc" each become "#", while "a1b2" is too short for a letter start and becomes "a#".
      if (decimal && (isDigit(c) || end - i >= 8)) {
        out.push_back('#');
        i = end;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace tessaro::audio_engine::reports
