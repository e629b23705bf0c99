/*
 * Holds the blocks, the next id, the byte total and both limits under one mutex, so the total
 * stays equal to the sizes of the registered blocks. Adding a block raises the total and removing
 * it lowers it by the same size, while retains leave it alone.
 */
#include "util-addons/shmlink/shared_block_registry.h"

#include <utility>
#include <vector>

namespace tessaro::shmlink {

SharedBlockRegistry& SharedBlockRegistry::instance() {
  // Destroyed at process exit, which closes the blocks still held and unlinks the names created here.
  static SharedBlockRegistry registry;
  return registry;
}

// The limit is tested under the same lock that raises the total, so two environments cannot both
// claim the last free bytes. A refused block uses up no id.
std::optional<std::int32_t> SharedBlockRegistry::add(napi_env owner, SharedBlock block, bool withinTotal) {
  std::lock_guard lock(mutex_);
  if (withinTotal && !fitsTotalLocked(block.size)) return std::nullopt;
  const std::int32_t id = nextId_++;
  totalBytes_ += block.size;
  block.referenceCount = 1;
  blocks_.emplace(id, Entry{owner, std::move(block)});
  return id;
}

SharedBlock* SharedBlockRegistry::find(napi_env owner, std::int32_t id) {
  std::lock_guard lock(mutex_);
  const auto it = blocks_.find(id);
  return it == blocks_.end() || it->second.owner != owner ? nullptr : &it->second.block;
}

std::int32_t SharedBlockRegistry::release(napi_env owner, std::int32_t id) {
  SharedBlock closing;
  {
    std::lock_guard lock(mutex_);
    const auto it = blocks_.find(id);
    if (it == blocks_.end() || it->second.owner != owner) return 0;
    // From 2 references this returns 1 and keeps the block; the next release goes on to remove it.
    if (--it->second.block.referenceCount > 0) return it->second.block.referenceCount;
    totalBytes_ -= it->second.block.size;
    closing = std::move(it->second.block);
    blocks_.erase(it);
  }
  return 0;  // `closing` closes the block outside the lock
}

void SharedBlockRegistry::releaseAll(napi_env owner) {
  // Declared before the lock, so the blocks close after it is released, whatever their reference
  // counts were.
  std::vector<SharedBlock> closing;
  std::lock_guard lock(mutex_);
  for (auto it = blocks_.begin(); it != blocks_.end();) {
    if (it->second.owner == owner) {
      totalBytes_ -= it->second.block.size;
      closing.push_back(std::move(it->second.block));
      it = blocks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool SharedBlockRegistry::fitsTotal(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  return fitsTotalLocked(bytes);
}

SharedBlockRegistry::Stats SharedBlockRegistry::stats() {
  std::lock_guard lock(mutex_);
  return Stats{blocks_.size(), totalBytes_, maxBlockBytes_, maxTotalBytes_};
}

void SharedBlockRegistry::setMaxBlockBytes(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  maxBlockBytes_ = bytes;
}

void SharedBlockRegistry::setMaxTotalBytes(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  maxTotalBytes_ = bytes;
}

}  // namespace tessaro::shmlink
