#pragma once
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace tso::harmonize {

struct PooledOrder {
  std::vector<int> order;
  double value = 0.0;
};

// Orders published by the search's worker threads: at most `capacity` entries; when full, a new order
// displaces the worst one only if it is better.
class OrderPool {
 public:
  static constexpr std::size_t capacity = 256;

  void publish(const std::vector<int>& order, double value);

  // The best entry whose value is above `bar`, if the pool can be read without waiting.
  std::optional<PooledOrder> tryBestAbove(double bar) const;

  // The entries in pool order; only once every publisher has ended.
  const std::vector<PooledOrder>& entries() const { return entries_; }

 private:
  mutable std::mutex mutex_;
  std::vector<PooledOrder> entries_;
};

}  // namespace tso::harmonize
