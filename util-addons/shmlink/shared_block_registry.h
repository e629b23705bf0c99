#pragma once
// The process-wide table of shared blocks under their ids, with the accounting of their sizes. Every
// JavaScript environment of the process sees only the blocks it allocated or opened itself; ids are
// unique in the process and the size limits count every environment's blocks. The table has a
// lock, since environments run on threads of their own; a block is only ever changed or removed by
// its own environment, so a reference that a lookup returns stays valid while that environment
// uses it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <node_api.h>

#include "util-addons/shmlink/shared_block.h"

namespace tessaro::shmlink {

class SharedBlockRegistry {
 public:
  static constexpr std::uint64_t kDefaultMaxBlockBytes = std::uint64_t{1} << 30;
  static constexpr std::uint64_t kDefaultMaxTotalBytes = std::uint64_t{1} << 32;

  struct Stats {
    std::size_t blockCount = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t maxBlockBytes = 0;
    std::uint64_t maxTotalBytes = 0;
  };

  static SharedBlockRegistry& instance();

  // Registers the block for `owner` under the next id (ids are never reused) and counts its size.
  // With `withinTotal`, a block that would take the total past its limit is refused: empty, and the
  // block is closed.
  std::optional<std::int32_t> add(napi_env owner, SharedBlock block, bool withinTotal);
  // Null unless `owner` registered the block.
  SharedBlock* find(napi_env owner, std::int32_t id);
  // Drops one reference; at none left the block is closed and removed. Returns the references left.
  std::int32_t release(napi_env owner, std::int32_t id);
  // Closes every block of an environment that ends.
  void releaseAll(napi_env owner);

  // Whether a new block of `bytes` keeps the total within the limit.
  bool fitsTotal(std::uint64_t bytes);
  Stats stats();
  void setMaxBlockBytes(std::uint64_t bytes);
  void setMaxTotalBytes(std::uint64_t bytes);

 private:
  struct Entry {
    napi_env owner = nullptr;
    SharedBlock block;
  };

  bool fitsTotalLocked(std::uint64_t bytes) const noexcept {
    return totalBytes_ <= maxTotalBytes_ && bytes <= maxTotalBytes_ - totalBytes_;
  }

  std::mutex mutex_;
  std::unordered_map<std::int32_t, Entry> blocks_;
  std::int32_t nextId_ = 1;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t maxBlockBytes_ = kDefaultMaxBlockBytes;
  std::uint64_t maxTotalBytes_ = kDefaultMaxTotalBytes;
};

}  // namespace tessaro::shmlink
