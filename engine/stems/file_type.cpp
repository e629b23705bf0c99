/*
 * Looks up the fixed properties of the segment file types and turns a stem kind into the file type
 * and first plane that hold it.
 */
#include "engine/stems/file_type.h"

#include <array>

namespace tessaro::audio_engine::stems {
namespace {

// Rows stand in the order of the enum's values, since both lookups convert between row index and
// FileType by a cast.
constexpr std::array<FileTypeInfo, 4> kTypes{{
    {"stems", "", 8, 2, 44100, 308700},
    {"stems-fast", "-stems-fast", 4, 1, 22050, 154350},
    {"mdx-vocals", "-mdx-vocals", 4, 2, 44100, 308700},
    {"mdx-instrumental", "-mdx-instrumental", 4, 2, 44100, 308700},
}};

}  // namespace

const FileTypeInfo& fileTypeInfo(FileType type) { return kTypes.at(static_cast<std::size_t>(type)); }

std::optional<FileType> fileTypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    if (kTypes[i].name == name) return static_cast<FileType>(i);
  }
  return std::nullopt;
}

std::optional<StemSelection> selectStem(std::int32_t stemKind, bool fast) {
  if (stemKind >= 0 && stemKind <= 3) {
    // A fast file has one plane per stem, so drums, kind 2, are plane 2; in the stereo file they
    // start at plane 4.
    if (fast) return StemSelection{FileType::stemsFast, stemKind, false};
    return StemSelection{FileType::stems, 2 * stemKind, true};
  }
  if (fast) return std::nullopt;
  if (stemKind == 4) return StemSelection{FileType::mdxVocals, 0, true};
  if (stemKind == 5) return StemSelection{FileType::mdxInstrumental, 2, true};
  return std::nullopt;
}

}  // namespace tessaro::audio_engine::stems
