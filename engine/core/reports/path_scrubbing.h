#pragma once
// File paths inside texts written for people (error messages, log lines, exception texts): found,
// replaced by a token that stays the same for the same path without revealing it, classified by
// the kind of place they lie in, and left out of a message's shape. Pure functions over bytes;
// only ASCII letters and digits count as letters and digits.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::reports {

// The text with every path replaced by "<path:" + pathHash(path) + ">".
std::string scrubText(std::string_view text);
// The place class of the text's first path ("volumes", "other", "home", "desktop", "documents",
// "downloads", "music", "music-library", "icloud", "cloudstorage:..."); none without a path.
std::optional<std::string> fileWhere(std::string_view text);
// The message's shape: paths as "<path>", double-quoted texts as "\"<text>\"", numbers, dates,
// versions and hexadecimal identifiers as "#".
std::string fingerprintText(std::string_view text);
// FNV-1a 64 of the bytes as 16 lower-case hexadecimal digits.
std::string pathHash(std::string_view text);

// Whether a path starts at the index: after the text's start or a delimiter, a "/" or "\" or a
// drive letter with ":" and a slash.
bool pathStartsAt(std::string_view text, std::size_t index);
// The index just past the path that starts at the index.
std::size_t pathEnd(std::string_view text, std::size_t start);
// Whether the file name after the last slash has one of the media, library, model or data
// extensions that paths in messages carry.
bool hasKnownExtension(std::string_view text);
// The lower-cased folder names of a path, the file name after the last slash left out.
std::vector<std::string> splitPath(std::string_view path);
// The class of the folders under a user's home folder.
std::string folderClass(const std::vector<std::string>& names);

}  // namespace tessaro::audio_engine::reports
