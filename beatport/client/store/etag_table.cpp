/*
 * Keeps three prepared statements on the "etags" table and runs each as one sequence of bind, step
 * and reset. A single mutex covers that sequence, because a statement holds its bindings and
 * cursor between calls and concurrent callers would mix theirs. Every call ends with the reset,
 * since SQLite refuses new bindings on a statement that is still mid-run.
 */
#include "beatport/client/store/etag_table.h"

#include <fmt/format.h>

namespace beatport {

EtagTable::EtagTable(DataStore& store)
    : find_(store.prepare(fmt::format("SELECT etag FROM {} WHERE {}=? AND {}=?", "etags", "id", "resource_name"))),
      store_(store.prepare(fmt::format("REPLACE INTO {} ({},{},{}) VALUES(?,?,?)", "etags", "id", "resource_name", "etag"))),
      forget_(store.prepare(fmt::format("DELETE FROM {} WHERE {}=? AND {}=?", "etags", "id", "resource_name"))) {}

std::optional<std::string> EtagTable::find(std::int64_t id, const std::string& resource) {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3_stmt* statement = find_.get();
  sqlite3_bind_int64(statement, 1, id);
  sqlite3_bind_text(statement, 2, resource.c_str(), -1, SQLITE_TRANSIENT);
  std::optional<std::string> etag;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    // The text belongs to the statement and is gone after the reset, so it is copied first; a NULL
    // column counts as no ETag.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    if (text != nullptr) etag = text;
  }
  sqlite3_reset(statement);
  return etag;
}

bool EtagTable::store(std::int64_t id, const std::string& resource, const std::string& etag) {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3_stmt* statement = store_.get();
  sqlite3_bind_int64(statement, 1, id);
  sqlite3_bind_text(statement, 2, resource.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 3, etag.c_str(), -1, SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return ok;
}

// A DELETE that matches no row also ends in SQLITE_DONE, so true means the statement ran, not that
// a row was there.
bool EtagTable::forget(std::int64_t id, const std::string& resource) {
  std::lock_guard<std::mutex> guard(lock_);
  sqlite3_stmt* statement = forget_.get();
  sqlite3_bind_int64(statement, 1, id);
  sqlite3_bind_text(statement, 2, resource.c_str(), -1, SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return ok;
}

}  // namespace beatport
