#pragma once
// Names in the stem cache folder: "v5_" + the sanitized key + the type's suffix + "_" + the segment
// index, without an extension, for segments of 7 s at 44100 Hz whatever the track's own rate;
// "v4_" names the files of the earlier layout, whose segments counted 308700 frames at the rate a
// track's record gave and so cover another stretch of a track not at 44100 Hz (they carry no rate:
// they are never read, and go as the cache needs room); "v4_" + the sanitized key + "_" + the index
// + ".aac" the legacy container that older caches hold. The sanitized key is the key with "%", "/" and "\" percent-encoded ("%25", "%2F",
// "%5C"), and the dash of a type suffix that ends it too ("%2D"), so that no two keys share a name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/stems/file_type.h"

namespace tessaro::audio_engine::stems {

std::string sanitizeKey(std::string_view audioKey);
std::string segmentFileName(std::string_view audioKey, FileType type, std::int32_t index);
std::string legacySegmentFileName(std::string_view audioKey, std::int32_t index);
// The sanitized key a segment file name was made from (in either layout, or the legacy container),
// or none for a name of another making.
std::optional<std::string> parseSegmentFileName(std::string_view fileName);
// Whether the name is that of a segment file of the earlier layout.
bool isEarlierLayoutFileName(std::string_view fileName);
// The folder's sibling named like it with ".tmp" appended, where files are written before they
// move into the folder.
std::filesystem::path tempDirectory(const std::filesystem::path& cacheDirectory);

}  // namespace tessaro::audio_engine::stems
