#pragma once
// The process-wide table of shared blocks under their ids, with the accounting of their sizes.
// Used from the JavaScript thread only, so it holds no lock.
#include <cstdint>
#include <unordered_map>

#include "util-addons/shmlink/shared_block.h"

namespace tessaro::shmlink {

class SharedBlockRegistry {
 public:
  static constexpr std::uint64_t kDefaultMaxBlockBytes = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kDefaultMaxTotalBytes = std::uint64_t{1} << 32;

  static SharedBlockRegistry& instance();

  // Registers the block under the next id (ids are never reused) and counts its size.
  std::int32_t add(SharedBlock block);
  SharedBlock* find(std::int32_t id) noexcept;
  // Drops one reference; at none left the block is closed and removed. Returns the references left.
  std::int32_t release(std::int32_t id);

  // Whether a new block of `bytes` keeps the total within the limit.
  bool fitsTotal(std::uint64_t bytes) const noexcept {
    return totalBytes_ <= maxTotalBytes_ && bytes <= maxTotalBytes_ - totalBytes_;
  }

  std::size_t blockCount() const noexcept { return blocks_.size(); }
  std::uint64_t totalBytes() const noexcept { return totalBytes_; }
  std::uint64_t maxBlockBytes() const noexcept { return maxBlockBytes_; }
  std::uint64_t maxTotalBytes() const noexcept { return maxTotalBytes_; }
  void setMaxBlockBytes(std::uint64_t bytes) noexcept { maxBlockBytes_ = bytes; }
  void setMaxTotalBytes(std::uint64_t bytes) noexcept { maxTotalBytes_ = bytes; }

 private:
  std::unordered_map<std::int32_t, SharedBlock> blocks_;
  std::int32_t nextId_ = 1;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t maxBlockBytes_ = kDefaultMaxBlockBytes;
  std::uint64_t maxTotalBytes_ = kDefaultMaxTotalBytes;
};

}  // namespace tessaro::shmlink
