/*
 * Keeps a bounded set of valued orders behind one mutex. Publishers wait for the lock, while the
 * reader gives up when it is taken.
 */
#include "harmonize-addon/engine/search/order_pool.h"

namespace tso::harmonize {

void OrderPool::publish(const std::vector<int>& order, double value) {
  const std::lock_guard lock(mutex_);
  if (entries_.size() < capacity) {
    entries_.push_back(PooledOrder{order, value});
    return;
  }
  std::size_t worst = 0;
  for (std::size_t i = 1; i < entries_.size(); ++i) {
    if (entries_[i].value < entries_[worst].value) worst = i;
  }
  // An equal value displaces nothing.
  if (value > entries_[worst].value) entries_[worst] = PooledOrder{order, value};
}

std::optional<PooledOrder> OrderPool::tryBestAbove(double bar) const {
  const std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  const PooledOrder* best = nullptr;
  for (const PooledOrder& entry : entries_) {
    if (entry.value > bar) {
      // Raising bar at each hit leaves the highest value: with bar 5 and values 4, 7, 6 the second
      // entry is returned.
      bar = entry.value;
      best = &entry;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

}  // namespace tso::harmonize
