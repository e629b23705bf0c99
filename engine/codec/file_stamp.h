#pragma once
// A file's size and last-write time, the pair by which the engine recognises an unchanged file.
#include <cstdint>
#include <filesystem>

namespace tessaro::audio_engine::codec {

struct FileStamp {
  std::uint64_t size = 0;
  // 100-nanosecond intervals since 1 January 1601 (the file-time unit that side files store).
  std::uint64_t lastWriteTime = 0;
  // Both reads succeeded; size and time mean nothing otherwise.
  bool valid = false;
};

// Reads both through the file system's status, following links. Never throws.
FileStamp fileStamp(const std::filesystem::path& path) noexcept;

// A file-system time as 100-nanosecond intervals since 1601.
std::uint64_t fileTimeTicks(std::filesystem::file_time_type time) noexcept;

}  // namespace tessaro::audio_engine::codec
