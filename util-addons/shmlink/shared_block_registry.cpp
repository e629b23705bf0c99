#include "util-addons/shmlink/shared_block_registry.h"

#include <utility>

namespace tessaro::shmlink {

SharedBlockRegistry& SharedBlockRegistry::instance() {
  // Destroyed at process exit, which closes the blocks still held and unlinks the names created here.
  static SharedBlockRegistry registry;
  return registry;
}

std::int32_t SharedBlockRegistry::add(SharedBlock block) {
  const std::int32_t id = nextId_++;
  totalBytes_ += block.size;
  block.referenceCount = 1;
  blocks_.emplace(id, std::move(block));
  return id;
}

SharedBlock* SharedBlockRegistry::find(std::int32_t id) noexcept {
  const auto it = blocks_.find(id);
  return it == blocks_.end() ? nullptr : &it->second;
}

std::int32_t SharedBlockRegistry::release(std::int32_t id) {
  const auto it = blocks_.find(id);
  if (it == blocks_.end()) return 0;
  if (--it->second.referenceCount > 0) return it->second.referenceCount;
  totalBytes_ -= it->second.size;
  blocks_.erase(it);
  return 0;
}

}  // namespace tessaro::shmlink
