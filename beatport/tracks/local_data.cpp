#include "beatport/tracks/local_data.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/atomic-file/atomic_file.h"

namespace LocalData {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLoginFileNames[] = {"u.txt", "r.txt", "l.txt"};

DatabaseState stateOfCode(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Corrupt;
    default:
      return Unreadable;
  }
}

std::string errorText(const fs::path& file, int code) {
  return file.filename().string() + ": error " + std::to_string(code);
}

// A regular file, not a link or anything else, without following the path's last component.
bool isPlainFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && status.type() == fs::file_type::regular;
}

template <typename Visit>
void forEachSubfolder(const std::string& folder, Visit visit) {
  std::error_code error;
  fs::directory_iterator entries(fs::path(folder), error);
  if (error) return;
  for (const fs::directory_iterator end; entries != end;) {
    std::error_code kind;
    if (entries->is_directory(kind)) visit(*entries);
    entries.increment(error);
    if (error) throw fs::filesystem_error("directory_iterator::operator++", fs::path(folder), error);
  }
}

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

struct Statement {
  sqlite3_stmt* statement = nullptr;
  ~Statement() { sqlite3_finalize(statement); }
};

// Moves one file aside; a missing file needs nothing.
bool moveAside(const fs::path& file, bool& moved, std::string& error) {
  moved = false;
  std::error_code status;
  const fs::file_status found = fs::symlink_status(file, status);
  if (found.type() == fs::file_type::not_found) return true;
  if (status) {
    error = errorText(file, status.value());
    return false;
  }
  std::error_code renamed;
  fs::rename(file, fs::path(file.native() + ".corrupt"), renamed);
  if (renamed) {
    error = errorText(file, renamed.value());
    return false;
  }
  moved = true;
  return true;
}

// Through a private temporary file of its own beside the path (never a link or a file that stands
// at a name), flushed to the device, renamed into place, and the folder flushed after the rename,
// so that a power cut leaves the file missing or whole. What a killed write-back left beside it goes.
bool writeBackAtomically(const fs::path& path, const std::string& contents) {
  tessaro::files::removeAbandonedTemporaries(path);
  try {
    tessaro::files::AtomicFile file(path, fs::perms::owner_read | fs::perms::owner_write);
    file.write(contents);
    file.commit();
  } catch (const tessaro::files::AtomicWriteError&) {
    return false;
  }
  // The ".restore" file that earlier versions wrote through is left over from an attempt of theirs.
  std::error_code ignored;
  fs::remove(fs::path(path.native() + ".restore"), ignored);
  return true;
}

}  // namespace

std::vector<DatabaseReport> findDatabases(const std::string& folder, std::int32_t mode) {
  std::vector<DatabaseReport> reports;
  forEachSubfolder(folder, [&](const fs::directory_entry& entry) {
    const fs::path database = entry.path() / "sqlite3.db";
    if (!isPlainFile(database)) return;
    DatabaseReport report = checkDatabase(database);
    report.guest = entry.path().filename() == "__guest";
    if (mode == 1 && report.state == Corrupt) report.quarantined = quarantine(database, report.quarantineError);
    reports.push_back(std::move(report));
  });
  return reports;
}

DatabaseReport checkDatabase(const fs::path& database) {
  DatabaseReport report;
  Connection connection;
  const int opened = sqlite3_open_v2(database.c_str(), &connection.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    report.state = (opened & 0xFF) == SQLITE_BUSY || (opened & 0xFF) == SQLITE_LOCKED ? Busy : Unreadable;
    report.result = connection.db != nullptr ? sqlite3_errmsg(connection.db) : sqlite3_errstr(opened);
    return report;
  }
  sqlite3_extended_result_codes(connection.db, 1);
  sqlite3_busy_timeout(connection.db, 2000);
  std::vector<std::string> rows;
  {
    Statement check;
    int code = sqlite3_prepare_v2(connection.db, "PRAGMA integrity_check(20)", -1, &check.statement, nullptr);
    if (code == SQLITE_OK) {
      while ((code = sqlite3_step(check.statement)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(check.statement, 0));
        rows.emplace_back(text != nullptr ? text : "");
      }
    }
    if (code != SQLITE_DONE) {
      report.state = stateOfCode(code);
      report.result = sqlite3_errmsg(connection.db);
      return report;
    }
  }
  if (rows.size() == 1 && rows.front() == "ok") {
    Statement probe;
    int code = sqlite3_prepare_v2(connection.db,
                                  "SELECT user_version = 0 AND EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                  "name IN ('tracks', 'track_cache', 'track_locker')) FROM pragma_user_version",
                                  -1, &probe.statement, nullptr);
    if (code == SQLITE_OK) code = sqlite3_step(probe.statement);
    if (code == SQLITE_ROW) {
      if (sqlite3_column_int(probe.statement, 0) != 0) {
        report.state = Corrupt;
        report.result = "interrupted migration: user_version 0 with the tracks tables";
      } else {
        report.state = Ok;
        report.result = "ok";
      }
    } else {
      report.state = stateOfCode(code);
      report.result = sqlite3_errmsg(connection.db);
    }
    return report;
  }
  report.state = Corrupt;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) report.result += "\n";
    report.result += rows[i];
  }
  return report;
}

bool quarantine(const fs::path& database, std::string& error) {
  std::vector<fs::path> moved;
  bool ok = true;
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    const fs::path side(database.native() + suffix);
    bool sideMoved = false;
    if (!moveAside(side, sideMoved, error)) {
      ok = false;
      break;
    }
    if (sideMoved) moved.push_back(side);
  }
  if (ok) {
    bool databaseMoved = false;
    ok = moveAside(database, databaseMoved, error);
  }
  if (!ok) {
    for (const fs::path& side : moved) {
      std::error_code ignored;
      fs::rename(fs::path(side.native() + ".corrupt"), side, ignored);
    }
  }
  return ok;
}

const char* stateName(std::int32_t state) noexcept {
  switch (state) {
    case Ok: return "ok";
    case Corrupt: return "corrupt";
    case Busy: return "busy";
    default: return "unreadable";
  }
}

LoginSnapshot snapshotLoginFiles(const std::string& folder) {
  LoginSnapshot snapshot;
  forEachSubfolder(folder, [&](const fs::directory_entry& entry) {
    for (const char* name : kLoginFileNames) {
      const fs::path file = entry.path() / name;
      if (!isPlainFile(file)) continue;
      const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      if (descriptor < 0) continue;
      std::string contents;
      char buffer[4096];
      bool ok = true;
      while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) ok = false;
        if (count <= 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
      }
      ::close(descriptor);
      if (ok) snapshot.push_back({file, std::move(contents)});
    }
  });
  return snapshot;
}

std::int32_t restoreMissing(const LoginSnapshot& snapshot) {
  std::int32_t restored = 0;
  for (const LoginFile& file : snapshot) {
    if (isPlainFile(file.path)) continue;
    std::error_code error;
    if (!fs::is_directory(file.path.parent_path(), error)) continue;
    if (writeBackAtomically(file.path, file.contents)) ++restored;
  }
  return restored;
}

bool isSavedLoginComplete(const std::string& folder) {
  bool complete = true;
  try {
    forEachSubfolder(folder, [&](const fs::directory_entry& entry) {
      if (isPlainFile(entry.path() / "u.txt") && isPlainFile(entry.path() / "r.txt") && !isPlainFile(entry.path() / "l.txt")) {
        complete = false;
      }
    });
  } catch (const fs::filesystem_error&) {
    // A folder that cannot be listed to the end says nothing against the saved login.
  }
  return complete;
}

}  // namespace LocalData
