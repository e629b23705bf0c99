#pragma once
// Upkeep of a service's data folder outside any client: finding and checking the databases of its
// user folders without changing them, setting corrupt ones aside under ".corrupt" names with their
// SQLite side files, and keeping a snapshot of the saved sign-in files so that files deleted during
// a sign-in attempt can be written back. Nothing is remembered between calls.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace LocalData {

enum DatabaseState : std::int32_t { Ok = 0, Corrupt = 1, Busy = 2, Unreadable = 3 };

struct DatabaseReport {
  bool guest = false;  // the database lies in the folder "__guest"
  DatabaseState state = Unreadable;
  std::string result;  // "ok", the integrity messages, the interrupted-migration text or SQLite's message
  bool quarantined = false;
  std::string quarantineError;
};

struct LoginFile {
  std::filesystem::path path;
  std::string contents;
};
using LoginSnapshot = std::vector<LoginFile>;

// One report per user folder holding a regular "sqlite3.db", in listing order; mode 1 also sets
// corrupt databases aside. Throws std::filesystem::filesystem_error when advancing through the folder
// fails; a folder that cannot be opened gives no report.
std::vector<DatabaseReport> findDatabases(const std::string& folder, std::int32_t mode);

// Checks one database (integrity and an interrupted migration) without writing to it.
DatabaseReport checkDatabase(const std::filesystem::path& database);

// Renames "-journal", "-wal", "-shm" and then the database to their names with ".corrupt"; on a
// failure moves back what it moved and names the failing file and its error.
bool quarantine(const std::filesystem::path& database, std::string& error);

// "ok", "corrupt", "busy", and "unreadable" for any other value.
const char* stateName(std::int32_t state) noexcept;

// "u.txt", "r.txt" and "l.txt" of every user folder, with their contents.
LoginSnapshot snapshotLoginFiles(const std::string& folder);

// Writes back the snapshot's files that are gone while their folder still exists (through a private
// temporary file renamed into place, common/atomic-file); the number written back.
std::int32_t restoreMissing(const LoginSnapshot& snapshot);

// False when a user folder holds "u.txt" and "r.txt" but no "l.txt".
bool isSavedLoginComplete(const std::string& folder);

}  // namespace LocalData
