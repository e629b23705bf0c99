/*
 * Opens an SQLite database file, checks it, brings its schema up to date and deletes tracks that
 * no other table refers to. The constructor runs these steps in a fixed order, as each needs what
 * the one before leaves behind: trimming, for example, queries tables that the migration creates.
 * A corrupt file is set aside and replaced, while other failures of the check throw. The methods
 * share the handle db_. Here checkIntegrity and setSchemaVersion take lock_ themselves, so neither
 * may be called while it is held.
 */
#include "beatport/client/store/data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "beatport/client/core/support/file_system.h"
#include "beatport/tracks/local_data.h"

namespace beatport {
namespace {

constexpr int kBusyTimeoutMs = 5000;

// id has no declared type, so SQLite keeps a value in the type it was bound with: an id stored as
// the text "5" would not match the integer 5 that rowExists binds. The VARCHAR lengths are not
// enforced.
constexpr const char* kTracksTemplate =
    "CREATE TABLE {} (id PRIMARY KEY,name VARCHAR(200),artists VARCHAR(255),num_plays INTEGER,length_ms INTEGER,"
    "stream_quality VARCHAR(32),bpm INTEGER,notes TEXT,key VARCHAR(32),rating INTEGER,album_artwork VARCHAR(2048),"
    "release_name VARCHAR(200),genre VARCHAR(200),date_added INTEGER,location VARCHAR(2048),json TEXT)";
constexpr const char* kEtagsTemplate = "CREATE TABLE IF NOT EXISTS {} ({} PRIMARY KEY, {} TEXT NOT NULL, {} TEXT NOT NULL)";

// open() turns extended codes on, which keep the primary code in the low byte: 267
// (SQLITE_CORRUPT_VTAB) & 0xFF is 11, SQLITE_CORRUPT.
bool isCorruptionCode(int code) { return (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB; }

}  // namespace

DataStore::DataStore(std::shared_ptr<ILogger> logger, std::string path, std::uint64_t sizeLimit)
    : logger_(std::move(logger)), path_(std::move(path)) {
  // The file holds the user's data: made private before SQLite creates it.
  const int descriptor = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The mode given to open() counts only for a new file, so fchmod covers one that exists already.
  // The descriptor is closed before SQLite opens the file, because closing it later would drop the
  // POSIX locks this process holds there.
  if (descriptor >= 0) {
    ::fchmod(descriptor, 0600);
    ::close(descriptor);
  }
  open();
  checkIntegrity();
  migrate();
  trimToLimit(sizeLimit);
}

DataStore::~DataStore() { close(); }

// Returns no result: a failed open shows up in checkIntegrity, as SQLite reads the file's content
// only with the first statement. The busy timeout lets a statement wait up to five seconds for
// another connection's lock.
void DataStore::open() {
  sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (db_ != nullptr) {
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
}

void DataStore::close() {
  if (db_ == nullptr) return;
  // Refuses with SQLITE_BUSY while statements are still open. Clearing db_ afterwards makes a
  // second close() do nothing.
  const int code = sqlite3_close(db_);
  if (code != SQLITE_OK) {
    logger_->error("Failed to close database {}. Error code: {}, message: '{}'.", fmt::ptr(db_), code, sqlite3_errmsg(db_));
    sqlite3_close_v2(db_);  // freed once its statements are finalized
  }
  db_ = nullptr;
}

// A sound file answers with the single row "ok". Other rows, or a corruption code, lead to
// quarantine and a new database; any other error, such as a lock that outlasts the timeout, throws
// and leaves the file in place.
void DataStore::checkIntegrity() {
  std::unique_lock<std::mutex> guard(lock_);
  int code = SQLITE_CANTOPEN;
  std::vector<std::string> rows;
  if (db_ != nullptr) {
    sqlite3_stmt* check = nullptr;
    code = sqlite3_prepare_v2(db_, "PRAGMA quick_check;", -1, &check, nullptr);
    if (code == SQLITE_OK) {
      while ((code = sqlite3_step(check)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        rows.emplace_back(text != nullptr ? text : "");
      }
    }
    sqlite3_finalize(check);
  }
  if (code == SQLITE_DONE && rows.size() == 1 && rows.front() == "ok") return;
  const bool corrupt = code == SQLITE_DONE || isCorruptionCode(code);
  std::string message = code == SQLITE_DONE ? (rows.empty() ? std::string("no answer") : rows.front()) : errorMessage();
  logger_->error("Failed to check if database is ok: {}", message);
  if (!corrupt) throw std::runtime_error(fmt::format("Failed to check if database is ok: {}", message));
  guard.unlock();
  close();
  std::string error;
  if (!LocalData::quarantine(path_, error)) {
    throw std::runtime_error(fmt::format("Failed to set the corrupt database aside: {}", error));
  }
  const int descriptor = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor >= 0) ::close(descriptor);
  open();
  if (db_ == nullptr || sqlite3_errcode(db_) != SQLITE_OK) {
    throw std::runtime_error(fmt::format("Failed to open database: {}", errorMessage()));
  }
}

// Throws where execute returns false, so callers get a statement that is ready to bind. Only the
// first statement in sql is compiled.
Statement DataStore::prepare(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  const int code = sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw std::runtime_error(fmt::format("Failed to prepare {}: Error code: {}, message: {}", sql, code, errorMessage()));
  }
  return Statement(statement);
}

// SQLite allocates the message, so it is copied out before sqlite3_free. Without error the reason
// is lost, as with the ROLLBACK below.
bool DataStore::execute(const std::string& sql, std::string* error) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (code != SQLITE_OK) {
    if (error != nullptr) *error = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return false;
  }
  return true;
}

std::int32_t DataStore::schemaVersion() {
  Statement statement = prepare("PRAGMA user_version");
  if (sqlite3_step(statement.get()) == SQLITE_ROW) return sqlite3_column_int(statement.get(), 0);
  logger_->error("Failed to get database schema version: {}.", errorMessage());
  return -1;
}

bool DataStore::setSchemaVersion(std::int32_t version) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string error;
  if (!execute(fmt::format("PRAGMA user_version = {}", version), &error)) {
    logger_->error("Failed to updated database schema version: {}.", error);
    return false;
  }
  return true;
}

// Each step raises the schema by one, and later steps build on earlier ones. From version 1, steps
// 1 and 2 run and migrated_ receives 2 and 3; a new database has version 0 and runs all three.
void DataStore::migrate() {
  const std::int32_t version = schemaVersion();
  if (version != -1) logger_->debug("Database schema version: {}", version);
  if (version == kSchemaVersion) return;
  logger_->info("Migrating database from schema {} to {}.", version, kSchemaVersion);
  if (version < 0 || version > 2) return;
  for (std::int32_t step = version; step <= 2; ++step) {
    migrated_.insert(step + 1);
    std::string error;
    if (step == 0) {
      migrateToSchemaOne();
    } else if (step == 1) {
      if (!execute(fmt::format("ALTER TABLE {} ADD size INTEGER", "tracks"), &error)) {
        throw std::runtime_error(fmt::format("Failed to migrate to db schema 2: {}", error));
      }
    } else {
      logger_->debug("No track migrations found upgrading from version {}.", step);
      if (!execute(fmt::format(kEtagsTemplate, "etags", "id", "resource_name", "etag"), &error)) {
        throw std::runtime_error(fmt::format("Failed to create table {}: {}", "etags", error));
      }
    }
  }
  if (setSchemaVersion(kSchemaVersion)) {
    logger_->debug("Database migration successful.");
  } else {
    logger_->error("Database migration unsuccessful.");
  }
}

// SQLite's CREATE TABLE is transactional, so other connections see the three tables together, once
// COMMIT succeeds.
void DataStore::migrateToSchemaOne() {
  std::string error;
  if (!execute("BEGIN", &error)) throw std::runtime_error("Failed to begin migrating to schema 1");
  if (!execute(fmt::format(kTracksTemplate, "tracks"), &error)) {
    throw std::runtime_error(fmt::format("Failed to create table {}: {}", "tracks", error));
  }
  if (!execute(fmt::format("CREATE TABLE {} (id PRIMARY KEY)", "track_cache"), &error)) {
    throw std::runtime_error(fmt::format("Failed to create cache table: {}", error));
  }
  if (!execute(fmt::format("CREATE TABLE {} (id PRIMARY KEY)", "track_locker"), &error)) {
    throw std::runtime_error(fmt::format("Failed to create locker table: {}", error));
  }
  if (!execute("COMMIT", &error)) {
    execute("ROLLBACK");
    throw std::runtime_error(fmt::format("Failed to commit schema 1 migration: {}", error));
  }
}

// Deleted rows leave free pages inside the file; only the vacuum makes it smaller. The size is not
// measured again, so a file full of tracks still in use stays above the limit.
void DataStore::trimToLimit(std::uint64_t sizeLimit) {
  const std::uint64_t size = fileSize(path_).value_or(0);
  if (size <= sizeLimit) return;
  logger_->info("Database oversized ({} > {}). Cleaning.", size, sizeLimit);
  cleanUp();
  std::string error;
  if (!execute("vacuum", &error)) logger_->error("Failed to vacuum database: {}.", error);
}

// A table name cannot be bound, so it goes into the SQL as it stands: pass a fixed name. A failed
// step also gives false.
bool DataStore::rowExists(const std::string& table, std::int64_t id) {
  Statement statement = prepare(fmt::format("SELECT id FROM {} WHERE id = ?", table));
  if (sqlite3_bind_int64(statement.get(), 1, id) != SQLITE_OK) {
    logger_->debug("Exception occurred during DB row query: {}.", errorMessage());
    return false;
  }
  return sqlite3_step(statement.get()) == SQLITE_ROW;
}

// A track goes when neither track_cache nor track_locker has its id: with tracks 1, 2 and 3, 1
// cached and 3 in the locker, only 2 is deleted. If reading the ids fails, nothing is.
bool DataStore::cleanUp() {
  Statement select = prepare(fmt::format(
      "SELECT t.id FROM {} t LEFT JOIN {} cache on cache.id = t.id LEFT JOIN {} locker on locker.id = t.id WHERE "
      "cache.id is null AND locker.id is null",
      "tracks", "track_cache", "track_locker"));
  std::vector<std::int64_t> ids;
  int code = SQLITE_OK;
  while ((code = sqlite3_step(select.get())) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(select.get(), 0));
  if (code != SQLITE_DONE) return true;
  Statement remove = prepare(fmt::format("DELETE FROM {} WHERE id = ?", "tracks"));
  for (const std::int64_t id : ids) {
    if (sqlite3_bind_int64(remove.get(), 1, id) == SQLITE_OK && sqlite3_step(remove.get()) != SQLITE_DONE) {
      throw std::runtime_error(fmt::format("Failed to clean up {} table: {}.", "tracks", errorMessage()));
    }
    // A statement that has been stepped must be reset before the next id can be bound.
    sqlite3_reset(remove.get());
  }
  return true;
}

}  // namespace beatport
