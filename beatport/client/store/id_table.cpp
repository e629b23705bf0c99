/*
 * Mirrors one id table in a set, so that lookups need no SQL. Changes go to the table under the
 * store's lock and then to the set under idsLock_, always in that order. load fills the set from
 * the table and should run before the mirror is relied on.
 */
#include "beatport/client/store/id_table.h"

#include <fmt/format.h>

#include <vector>

namespace beatport {

IdTable::IdTable(DataStore& store, std::uint64_t capacity, const std::string& table)
    : store_(store),
      capacity_(capacity),
      select_(store.prepare(fmt::format("SELECT id FROM {}", table))),
      insert_(store.prepare(fmt::format("INSERT INTO {} VALUES (?)", table))),
      remove_(store.prepare(fmt::format("DELETE FROM {} WHERE id = ?", table))) {}

bool IdTable::load() {
  std::lock_guard<std::mutex> guard(store_.lock());
  // Surplus ids are collected first and deleted once the SELECT is reset, so the table does not
  // change under the open cursor. With capacity 2 and rows 5, 9, 12 read in that order, 12 is
  // deleted.
  std::vector<std::int64_t> surplus;
  while (sqlite3_step(select_.get()) == SQLITE_ROW) {
    const std::int64_t id = sqlite3_column_int64(select_.get(), 0);
    std::lock_guard<std::mutex> mirror(idsLock_);
    if (ids_.size() < capacity_) {
      ids_.insert(id);
    } else {
      surplus.push_back(id);
    }
  }
  sqlite3_reset(select_.get());
  for (const std::int64_t id : surplus) {
    if (sqlite3_bind_int64(remove_.get(), 1, id) == SQLITE_OK) sqlite3_step(remove_.get());
    sqlite3_reset(remove_.get());
  }
  return true;
}

bool IdTable::add(std::int64_t id) {
  if (contains(id)) return true;
  std::lock_guard<std::mutex> guard(store_.lock());
  sqlite3_bind_int64(insert_.get(), 1, id);
  // The id enters the mirror only once the row is written, so the final contains reports whether
  // the insert worked. The inner scope must release idsLock_ before that call, which takes it
  // again.
  if (sqlite3_step(insert_.get()) == SQLITE_DONE) {
    std::lock_guard<std::mutex> mirror(idsLock_);
    ids_.insert(id);
  }
  sqlite3_reset(insert_.get());
  return contains(id);
}

bool IdTable::remove(std::int64_t id) {
  if (!contains(id)) return false;
  std::lock_guard<std::mutex> guard(store_.lock());
  if (sqlite3_bind_int64(remove_.get(), 1, id) == SQLITE_OK) sqlite3_step(remove_.get());
  sqlite3_reset(remove_.get());
  std::lock_guard<std::mutex> mirror(idsLock_);
  ids_.erase(id);
  return true;
}

bool IdTable::contains(std::int64_t id) const {
  std::lock_guard<std::mutex> mirror(idsLock_);
  return ids_.count(id) != 0;
}

std::size_t IdTable::size() const {
  std::lock_guard<std::mutex> mirror(idsLock_);
  return ids_.size();
}

std::set<std::int64_t> IdTable::ids() const {
  std::lock_guard<std::mutex> mirror(idsLock_);
  return ids_;
}

}  // namespace beatport
