#pragma once
// One SQLite connection on a data folder's "sqlite3.db", in serialized mode: the file is checked
// (a corrupt one is set aside under ".corrupt" names, never deleted), migrated to schema 3 and
// trimmed to its size limit when it is opened. Statements are fixed templates whose places take only
// table and column names and 64-bit ids; every other value is bound.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "beatport/client/core/support/client_logger.h"
#include "beatport/client/store/statement.h"

namespace beatport {

inline constexpr std::int32_t kSchemaVersion = 3;

class DataStore {
 public:
  // Throws std::runtime_error when the file cannot be checked, set aside or migrated.
  DataStore(std::shared_ptr<ILogger> logger, std::string path, std::uint64_t sizeLimit);
  ~DataStore();
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // Throws std::runtime_error "Failed to prepare {}: Error code: {}, message: {}".
  Statement prepare(const std::string& sql);
  // Runs statements without results; the error text when they fail.
  bool execute(const std::string& sql, std::string* error = nullptr);

  std::int32_t schemaVersion();
  bool setSchemaVersion(std::int32_t version);
  bool hasMigrated(std::int32_t version) const { return migrated_.count(version) != 0; }
  bool rowExists(const std::string& table, std::int64_t id);
  // Deletes the rows of "tracks" that neither list holds.
  bool cleanUp();

  sqlite3* connection() const noexcept { return db_; }
  std::mutex& lock() noexcept { return lock_; }
  const std::string& path() const noexcept { return path_; }
  ILogger& logger() const noexcept { return *logger_; }
  std::string errorMessage() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "no connection"; }

 private:
  void open();
  void close();
  void checkIntegrity();
  void migrate();
  void migrateToSchemaOne();
  void trimToLimit(std::uint64_t sizeLimit);

  std::shared_ptr<ILogger> logger_;
  std::mutex lock_;
  sqlite3* db_ = nullptr;
  std::set<std::int32_t> migrated_;
  std::string path_;
};

}  // namespace beatport
