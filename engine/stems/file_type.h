#pragma once
// The kinds of stem segment files in the stem cache, and which file and planes a reader's stem
// kind selects.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaro::audio_engine::stems {

enum class FileType : std::int32_t {
  stems = 0,            // the four stems as stereo pairs: vocals, bass, drums, other
  stemsFast = 1,        // the same four stems as mono planes at half the rate
  mdxVocals = 2,        // two stereo pairs: vocals, instrumental
  mdxInstrumental = 3,  // two stereo pairs: vocals, instrumental
};

struct FileTypeInfo {
  std::string_view name;
  std::string_view suffix;  // of the file name, after the key
  std::int32_t planes = 0;
  std::int32_t channels = 0;  // planes per stem
  std::int32_t sampleRate = 0;
  std::int64_t segmentFrames = 0;  // frames of a whole segment: 7 seconds at the type's rate
};

const FileTypeInfo& fileTypeInfo(FileType type);
std::optional<FileType> fileTypeFromName(std::string_view name);

// What a reader's stem kind (0 vocals, 1 bass, 2 drums, 3 other, 4 MDX vocals, 5 MDX
// instrumental) reads with or without the fast flag: the file type and its first plane; a stereo
// selection also reads the plane after it.
struct StemSelection {
  FileType type = FileType::stems;
  std::int32_t firstPlane = 0;
  bool stereo = true;
};
std::optional<StemSelection> selectStem(std::int32_t stemKind, bool fast);

}  // namespace tessaro::audio_engine::stems
