/*
 * Turns a UTF-8 path into UTF-16 text for the Windows file functions, and gives long paths the
 * absolute, prefixed form. windowsLongPath decodes the text and returns short or already prefixed
 * paths as they are; the rest go through windowsFullPathName, which splits a path into root and
 * segments, resolves the dots and joins the parts with backslashes. The work is purely on text:
 * the caller passes in the current directory, and no file system is asked. Segments are views into
 * the text they were cut from, so that text must outlive them.
 */
#include "common/long-paths/long_path.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>
#include <vector>

namespace tessaro::paths {
namespace {

constexpr char16_t kBackslash = u'\\';

[[noreturn]] void throwInvalidSequence() { throw std::system_error(EILSEQ, std::system_category()); }

bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool isDriveLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

char16_t upperAscii(char16_t unit) { return (unit >= u'a' && unit <= u'z') ? char16_t(unit - u'a' + u'A') : unit; }

bool hasDrive(std::u16string_view path) { return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == u':'; }

bool isNetworkPath(std::u16string_view path) {
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

// Splits at separators, dropping empty segments.
std::vector<std::u16string_view> segmentsOf(std::u16string_view path) {
  std::vector<std::u16string_view> segments;
  std::size_t start = 0;
  // Runs one step past the end so that a last segment without a separator after it is stored too.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      if (i > start) segments.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return segments;
}

// Root and the rest of an absolute path: "X:" for a drive, "\\server\share" for a network path.
struct RootedPath {
  std::u16string root;
  // Views into the split text, unlike root, which is a copy because it is rebuilt or put in upper
  // case.
  std::vector<std::u16string_view> segments;
};

RootedPath splitAbsolute(std::u16string_view path) {
  RootedPath result;
  if (isNetworkPath(path)) {
    std::vector<std::u16string_view> segments = segmentsOf(path.substr(2));
    result.root = u"\\\\";
    // Server and share both belong to the root, so a later ".." cannot climb out of the share:
    // "//srv/share/a" gives the root "\\srv\share" and the segment "a".
    for (std::size_t i = 0; i < segments.size() && i < 2; ++i) {
      if (i == 1) result.root += kBackslash;
      result.root += segments[i];
    }
    if (segments.size() > 2) result.segments.assign(segments.begin() + 2, segments.end());
    return result;
  }
  if (hasDrive(path)) {
    result.root = {upperAscii(path[0]), u':'};
    result.segments = segmentsOf(path.substr(2));
    return result;
  }
  // Neither drive nor server: the root stays empty.
  result.segments = segmentsOf(path);
  return result;
}

// Resolves dots only in the relative part, so the base must already be normalised. "C:" with
// segments a and b, joined with "..\c", gives "C:\a\c"; a ".." at the root is dropped.
std::u16string join(const RootedPath& base, std::u16string_view relative, bool keepTrailingSeparator) {
  std::vector<std::u16string_view> segments = base.segments;
  for (std::u16string_view segment : segmentsOf(relative)) {
    if (segment == u".") continue;
    if (segment == u"..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  std::u16string result = base.root;
  for (std::u16string_view segment : segments) {
    result += kBackslash;
    result += segment;
  }
  // A bare root needs its backslash, because "C:" alone means the current directory of that drive.
  // Splitting loses a trailing separator, so the flag brings it back.
  if (segments.empty() || keepTrailingSeparator) result += kBackslash;
  return result;
}

// Resolves "." and ".." in the segments of an absolute path, keeping its root.
RootedPath normalised(std::u16string_view absolute) {
  RootedPath split = splitAbsolute(absolute);
  RootedPath result{split.root, {}};
  for (std::u16string_view segment : split.segments) {
    if (segment == u".") continue;
    if (segment == u"..") {
      if (!result.segments.empty()) result.segments.pop_back();
      continue;
    }
    result.segments.push_back(segment);
  }
  return result;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
  if (utf8.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::system_error(EINVAL, std::generic_category());
  }
  std::u16string result;
  // Enough for any input: sequences of one to three bytes give one unit, and four bytes give two.
  result.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      result.push_back(lead);
      ++i;
      continue;
    }
    std::size_t length;
    char32_t codePoint;
    char32_t minimum;
    // The gaps between these ranges are refused: 0x80 to 0xBF are continuation bytes, 0xC0 and
    // 0xC1 could only begin overlong forms, and leads from 0xF5 up lie beyond Unicode.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
      throwInvalidSequence();
    }
    // Must come before the loop, which reads the continuation bytes without checking the end
    // again.
    if (i + length > utf8.size()) throwInvalidSequence();
    for (std::size_t k = 1; k < length; ++k) {
      const auto continuation = static_cast<unsigned char>(utf8[i + k]);
      if ((continuation & 0xC0) != 0x80) throwInvalidSequence();
      codePoint = (codePoint << 6) | (continuation & 0x3F);
    }
    // The minimum refuses overlong forms: E0 80 AF decodes to 0x2F, a slash, which is below 0x800.
    // ED A0 80 gives 0xD800, a lone surrogate, and F4 90 80 80 gives 0x110000; both are refused as
    // well.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      throwInvalidSequence();
    }
    if (codePoint >= 0x10000) {
      // U+1F600 becomes 0xF600 here; its upper ten bits give 0xD83D and its lower ten 0xDE00.
      codePoint -= 0x10000;
      result.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(codePoint));
    }
    i += length;
  }
  return result;
}

bool hasExtendedPrefix(std::u16string_view path) {
  return path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\") || path.starts_with(u"\\\\.\\");
}

// With the current directory "C:\work\a", "..\b" gives "C:\work\b", "\b" gives "C:\b", "c:b" gives
// "C:\work\a\b" and "D:b" gives "D:\b". An empty path gives the current directory itself.
std::u16string windowsFullPathName(std::u16string_view path, std::u16string_view currentDirectory) {
  const bool trailingSeparator = !path.empty() && isSeparator(path.back());
  if (isNetworkPath(path)) {
    return join(normalised(path), u"", trailingSeparator);
  }
  const RootedPath current = normalised(currentDirectory);
  if (hasDrive(path)) {
    const std::u16string_view rest = path.substr(2);
    const bool sameDrive = hasDrive(currentDirectory) && upperAscii(currentDirectory[0]) == upperAscii(path[0]);
    if (!rest.empty() && isSeparator(rest.front())) {
      return join(normalised(path), u"", trailingSeparator);
    }
    // "X:name" is relative to the current directory when X is its drive, else to X's root.
    const RootedPath base = sameDrive ? current : RootedPath{{upperAscii(path[0]), u':'}, {}};
    return join(base, rest, trailingSeparator);
  }
  if (!path.empty() && isSeparator(path.front())) {
    // Keeps only the current root, which may be a share: under "\\srv\share\x", "\b" becomes
    // "\\srv\share\b".
    return join(RootedPath{current.root, {}}, path, trailingSeparator);
  }
  return join(current, path, trailingSeparator);
}

std::u16string windowsLongPath(std::string_view utf8, std::u16string_view currentDirectory) {
  std::u16string wide = utf8ToUtf16(utf8);
  // The length counts UTF-16 units, not UTF-8 bytes. A prefixed path must leave here, since its
  // two leading backslashes would otherwise make it pass for a network path.
  if (wide.size() < kMaxShortPathUnits || hasExtendedPrefix(wide)) return wide;
  // Windows takes text after "\\?\" literally, so dots, forward slashes and relative parts must be
  // resolved before the prefix goes on.
  const std::u16string absolute = windowsFullPathName(wide, currentDirectory);
  // The two leading backslashes give way to the UNC prefix: "\\srv\share\f" becomes
  // "\\?\UNC\srv\share\f".
  if (isNetworkPath(absolute)) return u"\\\\?\\UNC\\" + absolute.substr(2);
  return u"\\\\?\\" + absolute;
}

}  // namespace tessaro::paths
