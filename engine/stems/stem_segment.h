#pragma once
// Stem segment files: one file per stem segment of a source and file type, its planes one after
// another as little-endian 32-bit floats, no header (the name carries key, type and index; the
// frame count follows from the size). Files appear only whole, by a move from the temporary
// folder, so one writer and any number of readers share the folder without a lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/stems/file_type.h"

namespace tessaro::audio_engine::stems {

struct StemSegment {
  std::int32_t index = 0;
  std::int64_t startFrame = 0;  // index x the type's segment frames, at its rate
  std::int32_t sampleRate = 0;
  std::vector<float> left, right;
};

// Writes the planes (the type's number, of equal length) as the segment's file, replacing the one
// there. Throws std::invalid_argument for the planes, std::filesystem::filesystem_error for the
// folders and the move, std::runtime_error "cannot create " / "cannot write " with the temporary
// path; a failed write leaves no temporary file and the previous file as it was. A stems file
// replaces the segment's fast and legacy files.
void writeSegmentFile(const std::filesystem::path& cacheDirectory, const std::string& audioKey, FileType type,
                      std::int32_t index, std::span<const std::span<const float>> planes);

// Whether a file is there to read for the stem kind (see selectStem) and segment.
bool segmentFileExists(const std::filesystem::path& cacheDirectory, const std::string& audioKey,
                       std::int32_t stemKind, std::int32_t index, bool fast);

// The stem of the segment, or none when it is absent or cannot be read whole (three attempts,
// 50 ms apart, while the file looks half replaced). Never throws for the file.
std::optional<StemSegment> readStemSegment(const std::filesystem::path& cacheDirectory, const std::string& audioKey,
                                           std::int32_t stemKind, std::int32_t index, bool fast);

}  // namespace tessaro::audio_engine::stems
