/*
 * Reads a file's size and last-write time into one comparable stamp, with the time rebased from
 * the Unix epoch to 1601.
 */
#include "engine/codec/file_stamp.h"

#include <chrono>
#include <system_error>

namespace tessaro::audio_engine::codec {
namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr std::int64_t kTicksFrom1601To1970 = 116444736000000000;

}  // namespace

std::uint64_t fileTimeTicks(std::filesystem::file_time_type time) noexcept {
  const auto sinceUnixEpoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  // Flooring rounds down before 1970 too; 150 ns after the epoch is 1 tick, giving
  // 116444736000000001.
  const std::int64_t ticks = std::chrono::floor<Ticks>(sinceUnixEpoch).count() + kTicksFrom1601To1970;
  // A time before 1601 would wrap to a huge unsigned value.
  return ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
}

FileStamp fileStamp(const std::filesystem::path& path) noexcept {
  FileStamp stamp;
  std::error_code sizeError;
  std::error_code timeError;
  const std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  const std::filesystem::file_time_type time = std::filesystem::last_write_time(path, timeError);
  // One failed read discards the other's result as well.
  if (sizeError || timeError) return stamp;
  stamp.size = size;
  stamp.lastWriteTime = fileTimeTicks(time);
  stamp.valid = true;
  return stamp;
}

}  // namespace tessaro::audio_engine::codec
