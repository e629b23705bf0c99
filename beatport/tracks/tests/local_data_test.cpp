// The data-folder upkeep: finding and checking databases, setting corrupt ones aside, and the
// snapshot of saved sign-in files.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "beatport/tracks/local_data.h"

namespace {

namespace fs = std::filesystem;

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("tso-local-data-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path database(const std::string& user, const std::string& sql) {
    fs::create_directories(root / user);
    const fs::path path = root / user / "sqlite3.db";
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
    return path;
  }

  static void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path root;
};

constexpr const char* kHealthy = "CREATE TABLE tracks (id PRIMARY KEY); CREATE TABLE track_cache (id PRIMARY KEY); PRAGMA user_version = 3;";

TEST_F(DataFolder, ReportsEveryUserDatabaseInListingOrder) {
  database("12", kHealthy);
  database("__guest", kHealthy);
  fs::create_directories(root / "13");  // no database
  database("14", "CREATE TABLE tracks (id PRIMARY KEY);");  // the version was never written
  fs::create_directories(root / "15");
  write(root / "15" / "sqlite3.db", std::string(4096, 'x'));
  fs::create_directories(root / "16");
  fs::create_symlink(root / "12" / "sqlite3.db", root / "16" / "sqlite3.db");  // a link does not count
  const auto reports = LocalData::findDatabases(root.string(), 0);
  ASSERT_EQ(reports.size(), 4u);
  int guests = 0;
  int healthy = 0;
  for (const LocalData::DatabaseReport& report : reports) {
    guests += report.guest ? 1 : 0;
    if (report.state == LocalData::Ok) {
      ++healthy;
      EXPECT_EQ(report.result, "ok");
    }
    EXPECT_FALSE(report.quarantined);
  }
  EXPECT_EQ(guests, 1);
  EXPECT_EQ(healthy, 2);
  EXPECT_EQ(LocalData::checkDatabase(root / "14" / "sqlite3.db").result,
            "interrupted migration: user_version 0 with the tracks tables");
  const LocalData::DatabaseReport garbage = LocalData::checkDatabase(root / "15" / "sqlite3.db");
  EXPECT_EQ(garbage.state, LocalData::Corrupt);
  EXPECT_EQ(LocalData::stateName(garbage.state), std::string("corrupt"));
  EXPECT_TRUE(LocalData::findDatabases((root / "missing").string(), 0).empty());
}

TEST_F(DataFolder, SettingAsideMovesSideFilesFirstAndRollsBack) {
  fs::create_directories(root / "12");
  const fs::path path = root / "12" / "sqlite3.db";
  write(path, std::string(4096, 'x'));
  write(path.string() + "-journal", "");  // an empty journal is no hot journal: SQLite leaves it
  const auto reports = LocalData::findDatabases(root.string(), 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].quarantined);
  EXPECT_TRUE(fs::exists(path.string() + ".corrupt"));
  EXPECT_TRUE(fs::exists(path.string() + "-journal.corrupt"));
  EXPECT_FALSE(fs::exists(path));

  // The database cannot be renamed (its name is taken by a folder): the moved "-wal" goes back.
  fs::create_directories(root / "13");
  const fs::path blocked = root / "13" / "sqlite3.db";
  write(blocked, "x");
  write(blocked.string() + "-wal", "w");
  fs::create_directories(blocked.string() + ".corrupt/inside");
  std::string error;
  EXPECT_FALSE(LocalData::quarantine(blocked, error));
  EXPECT_EQ(error.rfind("sqlite3.db: error ", 0), 0u) << error;
  EXPECT_EQ(read(blocked.string() + "-wal"), "w");
  EXPECT_FALSE(fs::exists(blocked.string() + "-wal.corrupt"));
}

TEST_F(DataFolder, ABusyDatabaseReportsBusy) {
  const fs::path path = database("12", kHealthy);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const LocalData::DatabaseReport report = LocalData::checkDatabase(path);
  EXPECT_EQ(report.state, LocalData::Busy) << report.result;
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
}

TEST_F(DataFolder, IntegrityProblemsAreReportedOneALine) {
  const fs::path path = database("12", "PRAGMA page_size = 512; CREATE TABLE t (a TEXT); CREATE INDEX ta ON t(a);"
                                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                                        "INSERT INTO t SELECT printf('%050d', i) FROM n; PRAGMA user_version = 3;");
  // Damage the index's pages: the table stays readable, the check lists the missing entries.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'ta'", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  const int rootPage = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(rootPage - 1) * 512 + 8);
    const std::string zeros(400, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  const LocalData::DatabaseReport report = LocalData::checkDatabase(path);
  EXPECT_EQ(report.state, LocalData::Corrupt);
  EXPECT_NE(report.result.find('\n'), std::string::npos) << report.result;
}

TEST_F(DataFolder, ASnapshotWritesBackOnlyTheFilesThatWent) {
  fs::create_directories(root / "12");
  fs::create_directories(root / "13");
  write(root / "12" / "u.txt", "account");
  write(root / "12" / "r.txt", "token");
  write(root / "12" / "l.txt", "record");
  write(root / "13" / "u.txt", "other");
  const LocalData::LoginSnapshot snapshot = LocalData::snapshotLoginFiles(root.string());
  EXPECT_EQ(snapshot.size(), 4u);
  EXPECT_EQ(LocalData::restoreMissing(snapshot), 0);
  fs::remove(root / "12" / "r.txt");
  fs::remove(root / "12" / "l.txt");
  write(root / "12" / "r.txt.restore", "stale");
  fs::remove_all(root / "13");
  EXPECT_EQ(LocalData::restoreMissing(snapshot), 2);
  EXPECT_EQ(read(root / "12" / "r.txt"), "token");
  EXPECT_EQ(read(root / "12" / "l.txt"), "record");
  EXPECT_FALSE(fs::exists(root / "12" / "r.txt.restore"));
  EXPECT_FALSE(fs::exists(root / "13"));
  struct stat status {};
  ASSERT_EQ(::stat((root / "12" / "r.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// Links left at the names a write-back could use, the old ".restore" names included, lead nowhere:
// the files they name keep their bytes and the sign-in files come back as files of their own.
TEST_F(DataFolder, AWriteBackNeverWritesThroughALinkLeftBesideTheFile) {
  fs::create_directories(root / "12");
  write(root / "12" / "r.txt", "token");
  write(root / "12" / "l.txt", "record");
  const LocalData::LoginSnapshot snapshot = LocalData::snapshotLoginFiles(root.string());
  fs::remove(root / "12" / "r.txt");
  fs::remove(root / "12" / "l.txt");
  const fs::path victim = root / "victim.txt";
  write(victim, "not yours");
  fs::create_symlink(victim, root / "12" / "r.txt.restore");
  fs::create_hard_link(victim, root / "12" / "l.txt.restore");
  for (const char* name : {"r.txt", "l.txt"}) {
    for (int number = 0; number < 16; ++number) {
      const fs::path link = root / "12" / (std::string(name) + "." + std::to_string(::getpid()) + "-" +
                                           std::to_string(number) + ".partial");
      if (number % 2 == 0) {
        fs::create_symlink(victim, link);
      } else {
        fs::create_hard_link(victim, link);
      }
    }
  }
  EXPECT_EQ(LocalData::restoreMissing(snapshot), 2);
  EXPECT_EQ(read(root / "12" / "r.txt"), "token");
  EXPECT_EQ(read(root / "12" / "l.txt"), "record");
  EXPECT_EQ(read(victim), "not yours");
  for (const char* name : {"r.txt", "l.txt"}) {
    EXPECT_EQ(fs::symlink_status(root / "12" / name).type(), fs::file_type::regular) << name;
    EXPECT_EQ(fs::hard_link_count(root / "12" / name), 1u) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "12" / (std::string(name) + ".restore")))) << name;
  }
}

// A write-back killed part way leaves its temporary beside the file; the next write-back of that
// file removes it, and leaves another file's temporary alone.
TEST_F(DataFolder, AWriteBackRemovesWhatAKilledWriteBackLeftBesideTheFile) {
  fs::create_directories(root / "12");
  write(root / "12" / "r.txt", "token");
  const LocalData::LoginSnapshot snapshot = LocalData::snapshotLoginFiles(root.string());
  fs::remove(root / "12" / "r.txt");
  const fs::path left = root / "12" / ("r.txt." + std::to_string(::getpid() + 1) + "-0.partial");
  const fs::path other = root / "12" / ("u.txt." + std::to_string(::getpid() + 1) + "-0.partial");
  write(left, "half a token");
  write(other, "half an account");
  EXPECT_EQ(LocalData::restoreMissing(snapshot), 1);
  EXPECT_EQ(read(root / "12" / "r.txt"), "token");
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(read(other), "half an account");
}

TEST_F(DataFolder, ASavedLoginIsCompleteWithItsAccountRecord) {
  EXPECT_TRUE(LocalData::isSavedLoginComplete(root.string()));
  fs::create_directories(root / "12");
  write(root / "12" / "u.txt", "a");
  write(root / "12" / "r.txt", "t");
  EXPECT_FALSE(LocalData::isSavedLoginComplete(root.string()));
  write(root / "12" / "l.txt", "r");
  EXPECT_TRUE(LocalData::isSavedLoginComplete(root.string()));
  EXPECT_TRUE(LocalData::isSavedLoginComplete((root / "missing").string()));
}

}  // namespace
