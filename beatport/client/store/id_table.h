#pragma once
// One id list ("track_cache" or "track_locker") and its mirror in memory. add does not check the
// capacity; load cuts the table to it.
#include <cstdint>
#include <set>
#include <string>

#include "beatport/client/store/data_store.h"

namespace beatport {

class IdTable {
 public:
  IdTable(DataStore& store, std::uint64_t capacity, const std::string& table);
  IdTable(const IdTable&) = delete;
  IdTable& operator=(const IdTable&) = delete;

  bool load();
  bool add(std::int64_t id);
  bool contains(std::int64_t id) const;
  bool remove(std::int64_t id);

  std::uint64_t capacity() const noexcept { return capacity_; }
  std::size_t size() const;
  bool full() const { return size() >= capacity_; }
  // A copy of the ids, in ascending order.
  std::set<std::int64_t> ids() const;

 private:
  DataStore& store_;
  std::uint64_t capacity_;
  Statement select_;
  Statement insert_;
  Statement remove_;
  // The mirror is read from several threads; its lock is taken last and alone.
  mutable std::mutex idsLock_;
  std::set<std::int64_t> ids_;
};

}  // namespace beatport
