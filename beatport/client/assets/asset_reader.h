#pragma once
// One read position on an asset's block file. Its address is the reader handle callers hold; a
// closed reader keeps its memory while its client lives (its file closed), so a handle is never
// given to another reader. Reads never wait and never allocate.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "beatport/client/assets/reader_callback_record.h"

namespace beatport {

inline constexpr std::int32_t kBlockBytes = 1024;

class AssetReader {
 public:
  AssetReader(const std::string& path, const ReaderCallbackRecord& record);
  ~AssetReader();
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;

  // Bytes copied (at most count, up to the downloaded end), 0 for a count of 0, -1 input/output
  // error, -2 not on disk yet (with end-of-data set once the track is complete), -3 bad arguments.
  std::int32_t read(std::uint8_t* destination, std::int32_t offset, std::int32_t count, std::uint8_t* endOfData) noexcept;
  // One report to this reader alone: its count, and its callback with (event, count, count).
  void report(std::int32_t event, std::int32_t count);
  // A progress report of the asset: the downloaded count, and the callback with (event, total,
  // downloaded), run once the calling thread holds none of the library's locks.
  void notify(std::int32_t event, std::int32_t downloaded, std::int32_t total);
  // Closes the file and frees the block; reads give -1 from now on.
  void retire() noexcept;
  // Its owner closed it: reports not yet delivered are dropped.
  void silence() noexcept;

  std::int64_t trackId() const noexcept { return record_.trackId; }
  bool hasCallback() const noexcept { return record_.callback != nullptr; }

  std::atomic<std::int32_t> downloaded{0};
  std::atomic<bool> complete{false};

 private:
  std::atomic<bool> silenced_{false};
  int file_ = -1;
  std::int32_t cachedBlock_ = -1;
  std::unique_ptr<std::uint8_t[]> block_;
  ReaderCallbackRecord record_;
};

}  // namespace beatport
