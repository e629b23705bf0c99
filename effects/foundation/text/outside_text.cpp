#include "effects/foundation/text/outside_text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/canonical_utf8.h"

namespace tessaro {

std::optional<juce::String> utf8Text(std::string_view bytes) {
  if (!isCanonicalUtf8(bytes)) return std::nullopt;
  // JUCE looks at the first byte even of an empty range, which may lie past the bytes' end.
  if (bytes.empty()) return juce::String();
  // Canonical bytes are kept as they are: every later count and copy agrees with them.
  return juce::String(juce::CharPointer_UTF8(bytes.data()), juce::CharPointer_UTF8(bytes.data() + bytes.size()));
}

juce::String requireUtf8Text(std::string_view bytes, std::string_view what) {
  std::optional<juce::String> text = utf8Text(bytes);
  if (!text) throw OutsideTextError(what);
  return std::move(*text);
}

juce::String loggableText(std::string_view bytes) {
  if (std::optional<juce::String> text = utf8Text(bytes)) return std::move(*text);
  std::string escaped;
  escaped.reserve(bytes.size() * 4);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      escaped += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      escaped += hex;
    }
  }
  return juce::String(escaped);
}

std::optional<juce::String> dataText(const void* data, std::size_t size) {
  if (data == nullptr || size == 0) return juce::String();
  if (size > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // UTF-16 behind its byte-order mark: JUCE decodes it into UTF-8 of its own writing, but passes a lone
  // surrogate on as it is and writes a null unit into the middle of the text.
  if (size >= 2 && ((bytes[0] == 0xfe && bytes[1] == 0xff) || (bytes[0] == 0xff && bytes[1] == 0xfe))) {
    for (std::size_t unit = 2; unit + 1 < size; unit += 2) {
      if (bytes[unit] == 0 && bytes[unit + 1] == 0) return std::nullopt;
    }
    // JUCE reads the units as 16-bit words in place: a copy of its own keeps them aligned.
    const juce::MemoryBlock aligned(data, size);
    juce::String text = juce::String::createStringFromData(aligned.getData(), static_cast<int>(size));
    if (!isCanonicalUtf8(std::string_view(text.toRawUTF8(), text.getNumBytesAsUTF8()))) return std::nullopt;
    return text;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  if (text.size() >= 3 && bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf) text.remove_prefix(3);
  if (std::optional<juce::String> canonical = utf8Text(text)) return canonical;
  // What JUCE's own test passes for UTF-8 it would keep as given: refused. Anything else JUCE reads as
  // Windows-1252, one character per byte, and writes out canonically; it is handed the whole data, on
  // which it takes the same steps as above (what follows a UTF-8 mark is no UTF-16 for it).
  if (juce::CharPointer_UTF8::isValidString(text.data(), static_cast<int>(text.size()))) return std::nullopt;
  return juce::String::createStringFromData(data, static_cast<int>(size));
}

std::optional<juce::String> fileText(const juce::File& file) {
  if (!file.existsAsFile()) return std::nullopt;
  juce::FileInputStream input(file);
  if (!input.openedOk()) return std::nullopt;
  // Read to the end: files of /proc state no size.
  juce::MemoryBlock bytes;
  input.readIntoMemoryBlock(bytes);
  if (input.getStatus().failed()) return std::nullopt;
  return dataText(bytes.getData(), bytes.getSize());
}

std::optional<juce::String> environmentText(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return utf8Text(value);
}

namespace {

// A folder filled into a path: canonical UTF-8 and absolute, or none with why.
std::optional<juce::String> absoluteFolder(std::string_view bytes, const juce::String& what, juce::String& reason) {
  const std::optional<juce::String> folder = utf8Text(bytes);
  if (!folder) {
    reason = what + " \"" + loggableText(bytes) + "\" is not UTF-8 text";
  } else if (!folder->startsWithChar('/')) {
    reason = what + " \"" + *folder + "\" is not an absolute path";
  } else {
    return folder;
  }
  return std::nullopt;
}

// The home folder of a passwd entry: the user's own (no name) or a named user's.
std::optional<juce::String> passwdHome(const juce::String& user, juce::String& reason) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int failed = user.isEmpty() ? ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)
                                      : ::getpwnam_r(user.toRawUTF8(), &entry, buffer.data(), buffer.size(), &found);
    if (failed != ERANGE || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  const juce::String whose = user.isEmpty() ? juce::String("this user") : "the user \"" + user + "\"";
  if (found == nullptr || entry.pw_dir == nullptr) {
    reason = "no home folder is known for " + whose;
    return std::nullopt;
  }
  return absoluteFolder(entry.pw_dir, "the home folder of " + whose, reason);
}

std::optional<juce::String> workingFolderText(juce::String& reason) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) {
    reason = "the working folder cannot be read: " + juce::String(error.message());
    return std::nullopt;
  }
  return absoluteFolder(folder.native(), "the working folder", reason);
}

// An absolute path as juce::File, its "." and ".." taken out first: JUCE's own removal drops a ".."
// above the root together with the root ("/../x" becomes "x"), and would then fill in the working
// folder or a home folder for what is left.
juce::File absoluteFile(const juce::String& path) {
  const std::filesystem::path normal = std::filesystem::path(path.toStdString()).lexically_normal();
  return juce::File(utf8Text(normal.native()).value_or("/"));
}

}  // namespace

std::optional<juce::File> workingFolder() {
  juce::String reason;
  const std::optional<juce::String> folder = workingFolderText(reason);
  if (!folder) return std::nullopt;
  return juce::File(*folder);
}

std::optional<juce::File> pathFile(const juce::String& path, juce::String* reason) {
  if (path.isEmpty()) return juce::File();
  if (path.startsWithChar('/')) return absoluteFile(path);
  juce::String why;
  std::optional<juce::String> base;
  juce::String rest = path;
  if (path.startsWithChar('~')) {
    // "~" or "~/..." for this user, "~name/..." for another, as JUCE reads them.
    const juce::String user = path.substring(1).upToFirstOccurrenceOf("/", false, false);
    rest = path.fromFirstOccurrenceOf("/", false, false);
    if (!user.isEmpty()) {
      base = passwdHome(user, why);
    } else if (const char* home = std::getenv("HOME"); home != nullptr) {
      base = absoluteFolder(home, "HOME", why);
    } else {
      base = passwdHome({}, why);
    }
  } else {
    base = workingFolderText(why);
  }
  if (!base) {
    if (reason != nullptr) *reason = why;
    return std::nullopt;
  }
  // Joined into one absolute text (getChildFile would hand a rest that starts with "~" or "/" back to
  // the constructor).
  return absoluteFile(rest.isEmpty() ? *base : *base + "/" + rest);
}

juce::File pathFileOrMissing(const juce::String& path, const char* what) {
  juce::String reason;
  if (std::optional<juce::File> file = pathFile(path, &reason)) return *file;
  TSO_LOG(LogLevel::Warn, juce::String(what) + ": the path \"" + path + "\" is not used: " + reason);
  // /dev/null is no folder: nothing under it exists or can be made.
  return juce::File("/dev/null/unusable path");
}

std::optional<juce::File> linkTarget(const juce::File& link) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(link.getFullPathName().toStdString(), error);
  if (error) return std::nullopt;
  const std::optional<juce::String> path = utf8Text(target.native());
  if (!path || path->isEmpty()) return std::nullopt;
  // Joined here: getSiblingFile would take a target that starts with "~" for a home folder.
  return absoluteFile(path->startsWithChar('/') ? *path : link.getParentDirectory().getFullPathName() + "/" + *path);
}

}  // namespace tessaro
