#pragma once
// The Windows long-path rules, as pure functions: the wide file functions refuse paths of 260 UTF-16
// units or more unless they carry the extended-length prefix, so such paths are made absolute and
// prefixed. Nothing here touches the file system; the current directory is an argument.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaro::paths {

// Paths shorter than this many UTF-16 units are handed to the file functions unchanged.
inline constexpr std::size_t kMaxShortPathUnits = 260;

// Strict UTF-8 to UTF-16: a malformed, overlong, truncated or surrogate sequence throws
// std::system_error (EILSEQ, system category); an input longer than 2147483647 bytes throws
// std::system_error (EINVAL, generic category). An empty input gives an empty result.
std::u16string utf8ToUtf16(std::string_view utf8);

// True when the path begins with "\\?\", "\??\" or "\\.\" (backslashes only).
bool hasExtendedPrefix(std::u16string_view path);

// The absolute form of a Windows path, as the system's full-path resolution gives it: relative paths
// are resolved against currentDirectory (itself absolute, "X:\..." or "\\server\share\..."), forward
// slashes become backslashes, repeated separators collapse, "." and ".." segments are removed
// without climbing above the root (the drive, or the server and share of a network path).
std::u16string windowsFullPathName(std::u16string_view path, std::u16string_view currentDirectory);

// The path that the wide file functions accept at any length: short paths unchanged, paths that
// already carry an extended prefix unchanged, others made absolute and given "\\?\" (or "\\?\UNC\"
// in place of the two leading backslashes of a network path). Throws what utf8ToUtf16 throws.
std::u16string windowsLongPath(std::string_view utf8, std::u16string_view currentDirectory);

}  // namespace tessaro::paths
