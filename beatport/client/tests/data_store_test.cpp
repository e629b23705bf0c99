// The local store: opening, the schema and its migrations read back by Python's sqlite3, setting
// a corrupt file aside, trimming, and the id and ETag tables.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "beatport/client/core/support/client_logger.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/data_store.h"
#include "beatport/client/store/etag_table.h"
#include "beatport/client/store/id_table.h"
#include "beatport/client/tests/client_harness.h"
#include "beatport/client/tests/python_check.h"

namespace beatport {
namespace {

using testing::runPython;
using testing::TempFolder;

std::shared_ptr<ILogger> testLogger() { return obtainLogger("beatport-test", Config()); }

std::string schemaOf(const std::string& path) {
  return runPython("import sqlite3\n"
                   "db = sqlite3.connect('" + path + "')\n"
                   "print(db.execute('PRAGMA user_version').fetchone()[0])\n"
                   "for (name,) in db.execute(\"SELECT name FROM sqlite_master WHERE type='table' ORDER BY name\"):\n"
                   "    print(name, ','.join(c[1] for c in db.execute('PRAGMA table_info(' + name + ')')))\n");
}

void makeDatabase(const std::string& path, const std::string& sql) {
  runPython("import sqlite3\ndb = sqlite3.connect('" + path + "')\ndb.executescript('''" + sql + "''')\ndb.commit()\n");
}

constexpr const char* kSchemaOne =
    "CREATE TABLE tracks (id PRIMARY KEY,name VARCHAR(200),artists VARCHAR(255),num_plays INTEGER,length_ms INTEGER,"
    "stream_quality VARCHAR(32),bpm INTEGER,notes TEXT,key VARCHAR(32),rating INTEGER,album_artwork VARCHAR(2048),"
    "release_name VARCHAR(200),genre VARCHAR(200),date_added INTEGER,location VARCHAR(2048),json TEXT);"
    "CREATE TABLE track_cache (id PRIMARY KEY); CREATE TABLE track_locker (id PRIMARY KEY);";

constexpr const char* kFullSchema =
    "3\n"
    "etags id,resource_name,etag\n"
    "track_cache id\n"
    "track_locker id\n"
    "tracks id,name,artists,num_plays,length_ms,stream_quality,bpm,notes,key,rating,album_artwork,release_name,genre,"
    "date_added,location,json,size\n";

TEST(DataStore, NewAndOlderFilesEndAtSchemaThree) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string setup;
    bool migratedTwo;
    bool migratedThree;
  };
  const Case cases[] = {
      {"new", "", true, true},
      {"one", std::string(kSchemaOne) + "PRAGMA user_version = 1;", true, true},
      {"two", std::string(kSchemaOne) + "ALTER TABLE tracks ADD size INTEGER; PRAGMA user_version = 2;", false, true},
  };
  for (const Case& item : cases) {
    const std::string path = folder.file(std::string(item.name) + ".db");
    if (!item.setup.empty()) makeDatabase(path, item.setup);
    {
      DataStore store(testLogger(), path, 52428800);
      EXPECT_EQ(store.schemaVersion(), 3) << item.name;
      EXPECT_EQ(store.hasMigrated(2), item.migratedTwo) << item.name;
      EXPECT_EQ(store.hasMigrated(3), item.migratedThree) << item.name;
    }
    EXPECT_EQ(schemaOf(path), kFullSchema) << item.name;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << item.name;
  }
}

TEST(DataStore, ALaterSchemaIsLeftAlone) {
  TempFolder folder;
  const std::string path = folder.file("four.db");
  makeDatabase(path, "CREATE TABLE future (x); PRAGMA user_version = 4;");
  {
    DataStore store(testLogger(), path, 52428800);
    EXPECT_EQ(store.schemaVersion(), 4);
    EXPECT_FALSE(store.hasMigrated(3));
  }
  EXPECT_EQ(schemaOf(path), "4\nfuture x\n");
}

TEST(DataStore, ACorruptFileIsSetAsideNeverDeleted) {
  TempFolder folder;
  const std::string path = folder.file("sqlite3.db");
  const std::string garbage(8192, 'z');
  std::ofstream(path, std::ios::binary) << garbage;
  {
    DataStore store(testLogger(), path, 52428800);
    EXPECT_EQ(store.schemaVersion(), 3);
  }
  EXPECT_EQ(readWholeFile(path + ".corrupt"), garbage);
  EXPECT_EQ(schemaOf(path), kFullSchema);
}

TEST(DataStore, AnOversizedFileLosesUnlistedTracksOnly) {
  TempFolder folder;
  const std::string path = folder.file("big.db");
  {
    DataStore store(testLogger(), path, 52428800);
  }
  runPython("import sqlite3\ndb = sqlite3.connect('" + path + "')\n"
            "for i in range(1, 41):\n"
            "    db.execute('INSERT INTO tracks (id, name, json) VALUES (?, ?, ?)', (i, 'n', 'x' * 4000))\n"
            "db.execute('INSERT INTO track_cache VALUES (1)')\n"
            "db.execute('INSERT INTO track_locker VALUES (2)')\n"
            "db.commit()\n");
  {
    DataStore store(testLogger(), path, 4096);
  }
  EXPECT_EQ(runPython("import sqlite3\nprint(sorted(r[0] for r in sqlite3.connect('" + path + "').execute('SELECT id FROM tracks')))\n"),
            "[1, 2]\n");
}

TEST(IdTable, LoadCutsTheTableToItsCapacity) {
  TempFolder folder;
  const std::string path = folder.file("ids.db");
  DataStore store(testLogger(), path, 52428800);
  {
    IdTable cache(store, 100, "track_cache");
    for (std::int64_t id = 1; id <= 25; ++id) ASSERT_TRUE(cache.add(id));
    EXPECT_TRUE(cache.add(3));
    EXPECT_TRUE(cache.remove(25));
    EXPECT_FALSE(cache.remove(25));
  }
  IdTable small(store, 20, "track_cache");
  ASSERT_TRUE(small.load());
  EXPECT_EQ(small.size(), 20u);
  EXPECT_TRUE(small.full());
  EXPECT_EQ(runPython("import sqlite3\nprint(sqlite3.connect('" + path + "').execute('SELECT count(*) FROM track_cache').fetchone()[0])\n"),
            "20\n");
}

TEST(EtagTable, AnIdKeepsOneEtagWhateverItsResource) {
  TempFolder folder;
  DataStore store(testLogger(), folder.file("etags.db"), 52428800);
  EtagTable etags(store);
  const std::int64_t large = 5000000000;  // ids beyond 32 bits stay apart
  ASSERT_TRUE(etags.store(large, "playlist", "\"a\""));
  ASSERT_TRUE(etags.store(large + 1, "playlist", "\"b\""));
  EXPECT_EQ(etags.find(large, "playlist"), "\"a\"");
  ASSERT_TRUE(etags.store(large, "other", "\"c\""));
  EXPECT_EQ(etags.find(large, "playlist"), std::nullopt);
  EXPECT_EQ(etags.find(large, "other"), "\"c\"");
  ASSERT_TRUE(etags.forget(large, "other"));
  EXPECT_EQ(etags.find(large, "other"), std::nullopt);
  EXPECT_EQ(etags.find(large + 1, "playlist"), "\"b\"");
}

}  // namespace
}  // namespace beatport
