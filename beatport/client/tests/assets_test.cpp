// Assets, block files and readers, downloads, the streaming cache and the locker, against the
// scripted service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "beatport/client/assets/asset_reader.h"
#include "beatport/client/assets/asset_store.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/python_check.h"

namespace beatport {
namespace {

using testing::ReaderLog;
using testing::ServiceHarness;
using testing::SignedInClient;

// Runs one query through Python's sqlite3 on a connection of its own, so it sees what the client
// has committed to the file. The result is Python's printed list of tuples, and expectations must
// match that text exactly: "[(5000,)]\n" for one value, "[(None,)]\n" for a NULL, "[]\n" for no
// rows. The query is pasted into a triple-quoted Python string, so string literals in it use
// single quotes.
std::string sql(const std::string& database, const std::string& query) {
  return testing::runPython("import sqlite3\ndb = sqlite3.connect('" + database + "')\n"
                            "print(db.execute(\"\"\"" + query + "\"\"\").fetchall())\n");
}

// Uses executescript because callers pass several statements joined by semicolons, which Python's
// plain execute refuses. It writes behind the client's back, so a test must know which client
// state the change can contradict.
void execute(const std::string& database, const std::string& statements) {
  testing::runPython("import sqlite3\ndb = sqlite3.connect('" + database + "')\ndb.executescript(\"\"\"" + statements +
                     "\"\"\")\ndb.commit()\n");
}

// Drives the reader without a client: the test sets downloaded and complete by hand, in the role a
// download otherwise has. The results expected here are the byte count, -1 for a file that does
// not exist, -2 for bytes that cannot be served and -3 for bad arguments.
TEST(AssetReader, ReadsServeWholeBlocksOnly) {
  testing::TempFolder folder;
  const std::string path = folder.file("1.trk");
  std::string bytes(2048, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
  std::ofstream(path, std::ios::binary) << bytes;  // blocks 0 and 1 on disk
  AssetReader reader(path, ReaderCallbackRecord{});
  // With 3000 bytes reported but 2048 on disk, the reader cannot rely on the counter alone: a read
  // may lie below 3000 and still have no block behind it.
  reader.downloaded.store(3000);  // the download is further than the file
  std::string out(5000, '\0');
  auto* into = reinterpret_cast<std::uint8_t*>(out.data());
  std::uint8_t end = 0;
  struct Case {
    std::int32_t offset;
    std::int32_t count;
    std::int32_t result;
  };
  // The read 1000+1000 starts in block 0 and ends at byte 1999 in block 1, so both blocks on disk
  // are needed. 1000+5000 gets -2 and not a short count, because the track is not complete.
  // 3000+10 starts just where the downloaded bytes stop. 2047+1 is the last byte on disk. A count
  // of 0 succeeds with 0, while a negative offset or count is an argument error.
  for (const Case& item : {Case{1000, 1000, 1000}, Case{0, 0, 0}, Case{-1, 10, -3}, Case{0, -1, -3}, Case{1000, 5000, -2},
                           Case{3000, 10, -2}, Case{2047, 1, 1}}) {
    EXPECT_EQ(reader.read(into, item.offset, item.count, &end), item.result) << item.offset << "+" << item.count;
    EXPECT_EQ(end, 0) << item.offset;
  }
  EXPECT_EQ(reader.read(nullptr, 0, 10, &end), -3);
  // Read again before comparing, because the loop's last case, 2047+1, has overwritten the first
  // byte of the buffer.
  ASSERT_EQ(reader.read(into, 1000, 1000, &end), 1000);
  EXPECT_EQ(out.substr(0, 1000), bytes.substr(1000, 1000));
  // Complete: the end of the data is told by the read past it.
  reader.downloaded.store(2048);
  // Set after downloaded has been lowered to 2048, so that complete goes with the true size. From
  // here a read past the data can tell the end, where before it could just mean that the bytes had
  // not arrived.
  reader.complete.store(true);
  // A read that stops exactly at the last byte leaves the end flag at 0. A caller has to ask once
  // more, at offset 2048, to get -2 together with the flag.
  EXPECT_EQ(reader.read(into, 0, 2048, &end), 2048);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(reader.read(into, 2048, 10, &end), -2);
  EXPECT_EQ(end, 1);
  AssetReader missing(folder.file("none.trk"), ReaderCallbackRecord{});
  EXPECT_EQ(missing.read(into, 0, 10, &end), -1);
}

// Checks that the block kept from one read does not spoil the next. One reader serves all the
// cases in turn, so their order matters: each read meets the state its predecessor left behind.
TEST(AssetReader, RunsOfBlocksReadWholeInAnyOrder) {
  testing::TempFolder folder;
  const std::string path = folder.file("2.trk");
  std::string bytes(10 * 1024, '\0');
  // The term i / 1024 makes the blocks differ. i * 31 alone repeats every 256 bytes, so a read
  // from the wrong block would return the right bytes. With it, byte 0 is 0 and byte 1024 is 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 1024);
  std::ofstream(path, std::ios::binary) << bytes;
  AssetReader reader(path, ReaderCallbackRecord{});
  // The file holds 10240 bytes, but the track ends at 10000. The last 240 bytes are on disk and
  // still must not be handed out.
  reader.downloaded.store(10000);
  reader.complete.store(true);
  std::string out(12000, '\0');
  auto* into = reinterpret_cast<std::uint8_t*>(out.data());
  // In the cases below, 200+3000 ends at byte 3199 in block 3, and 3100+50 goes back into that
  // same block. 1023+2 takes one byte from block 0 and one from block 1. 9000+5000 is cut to 1000,
  // since a complete track ends at 10000.
  struct Case {
    std::int32_t offset;
    std::int32_t count;
    std::int32_t result;
  };
  // Sequential small reads, a read from inside the kept block into the next ones, long runs, and
  // runs cut at the downloaded end.
  for (const Case& item : {Case{0, 100, 100}, Case{100, 100, 100}, Case{200, 3000, 3000}, Case{3100, 50, 50},
                           Case{1023, 2, 2}, Case{5, 9990, 9990}, Case{9000, 5000, 1000}, Case{4096, 1024, 1024},
                           Case{0, 10000, 10000}}) {
    std::uint8_t end = 0;
    ASSERT_EQ(reader.read(into, item.offset, item.count, &end), item.result) << item.offset << "+" << item.count;
    EXPECT_EQ(out.substr(0, static_cast<std::size_t>(item.result)), bytes.substr(static_cast<std::size_t>(item.offset), static_cast<std::size_t>(item.result)))
        << item.offset << "+" << item.count;
    // Holds for the cut read 9000+5000 as well: a short count is no end signal by itself.
    EXPECT_EQ(end, 0);
  }
}

// GoogleTest builds a new fixture for each test, so no test sees another's requests, routes or
// user folder state in its harness object. A SignedInClient keeps a reference to the harness; as a
// local of the test body it is destroyed before the harness member is.
class Assets : public ::testing::Test {
 protected:
  ServiceHarness harness;
};

TEST_F(Assets, AStreamedTrackIsReadWhileItArrivesAndKeptWhole) {
  SignedInClient user(harness);
  user.serveTrack(1500, 1500);
  // Ten pieces of 7000 bytes with a pause of 10 ms make the download slow enough for several
  // progress reports, and for reads that overtake the data.
  user.serveTrack(70000, 70000, {}, {{"chunkBytes", 7000}, {"chunkDelayMs", 10}});
  ReaderLog small;
  AssetReader* reader = user.owner().openTrackReader(&ReaderLog::callback, &small, 1500);
  ASSERT_NE(reader, nullptr);
  // The final report has to be in before the file and the database are looked at, since the
  // download runs while the test goes on.
  const auto done = small.final();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->event, toInt(LoadStatus::FullyLoaded));
  EXPECT_EQ(done->total, 1500);
  EXPECT_EQ(done->downloaded, 1500);
  EXPECT_EQ(done->reader, reader);
  EXPECT_TRUE(user.readAll(reader) == SignedInClient::bytesOf(1500, 1500));
  const std::string file = *readWholeFile(user.tracksFolder() + "/1500.trk");
  // Blocks are 1024 bytes, so 1500 bytes take two of them and the file grows to 2048. The
  // remaining 548 bytes are zeros, and the size column below keeps the real 1500.
  EXPECT_EQ(file.size(), 2048u);
  EXPECT_TRUE(file.substr(0, 1500) == SignedInClient::bytesOf(1500, 1500));
  EXPECT_EQ(file.substr(1500), std::string(548, '\0'));
  struct stat status {};
  ASSERT_EQ(::stat((user.tracksFolder() + "/1500.trk").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(sql(user.database(), "SELECT size, num_plays, artists, bpm, key, genre, stream_quality FROM tracks WHERE id = 1500"),
            "[(1500, 1, 'A,B', 124, 'A minor', 'House', '.128k.aac')]\n");
  // SQLite's instr gives 0 when the text does not occur, so the stored metadata holds no download
  // address. One row is expected because track 70000 has not been opened yet.
  EXPECT_EQ(sql(user.database(), "SELECT instr(json, 'location') FROM tracks"), "[(0,)]\n");
  const auto metadata = harness.service().requestsTo("GET", "/v4/catalog/tracks/1500/download/");
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0]["query"]["meta"], "true");
  // The file request must go out without the user's authorization header, unlike calls to the
  // service's own interface.
  EXPECT_FALSE(harness.service().requestsTo("GET", "/files/1500").at(0)["headers"].contains("authorization"));

  // Progress arrives while the slow track downloads, and the reader follows it.
  ReaderLog slow;
  AssetReader* streaming = user.owner().openTrackReader(&ReaderLog::callback, &slow, 70000);
  ASSERT_NE(streaming, nullptr);
  EXPECT_TRUE(user.readAll(streaming, 1000) == SignedInClient::bytesOf(70000, 70000));
  const auto reports = slow.all();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().event, toInt(LoadStatus::DownloadProgress));
  EXPECT_EQ(reports.front().total, 70000);
  EXPECT_EQ(reports.back().event, toInt(LoadStatus::FullyLoaded));
  EXPECT_EQ(user.owner().readerStatusText(streaming), "Downloaded");

  // A second open of a complete track reports at once and downloads nothing.
  user.owner().closeReader(reader);
  ReaderLog again;
  AssetReader* second = user.owner().openTrackReader(&ReaderLog::callback, &again, 1500);
  // Read without waiting: the report has to be delivered before openTrackReader returns.
  ASSERT_EQ(again.all().size(), 1u);
  EXPECT_EQ(again.all()[0].event, toInt(LoadStatus::FullyLoaded));
  EXPECT_NE(second, reader);  // a closed reader's handle is never given out again
  EXPECT_EQ(harness.service().requestsTo("GET", "/files/1500").size(), 1u);
}

TEST_F(Assets, TheStoredSizeIsWhatArrivedWhateverWasAnnounced) {
  SignedInClient user(harness);
  user.serveTrack(10, 5000, {}, {{"announcedLength", 10}});  // the HEAD announces less than comes
  // Replaces the GET route that serveTrack set up and leaves the HEAD route, which announces 10
  // bytes. The seed equals the track id, so bytesOf(10, 5000) gives the same content for the
  // comparison.
  harness.service().route("GET", "/files/10", {{"bytes", {{"size", 5000}, {"seed", 10}}}});
  ReaderLog more;
  AssetReader* longer = user.owner().openTrackReader(&ReaderLog::callback, &more, 10);
  const auto complete = more.final();
  ASSERT_TRUE(complete);
  EXPECT_EQ(complete->event, toInt(LoadStatus::FullyLoaded)) << user.owner().readerStatusText(longer);
  EXPECT_EQ(complete->total, 5000);
  EXPECT_TRUE(user.readAll(longer) == SignedInClient::bytesOf(10, 5000));
  EXPECT_EQ(sql(user.database(), "SELECT size FROM tracks WHERE id = 10"), "[(5000,)]\n");
}

TEST_F(Assets, DownloadFailuresReachTheReadersWithTheirStatus) {
  // One failing download. A null file means that the metadata request already fails and no file
  // routes are set. A null head means that HEAD and GET get the same answer.
  struct Case {
    const char* name;
    nlohmann::json metadata;  // answer to the metadata request
    nlohmann::json file;      // answer to the file request
    LoadStatus status;
    const char* text;
    nlohmann::json head = nullptr;  // answer to the HEAD when it is not the file's
  };
  const std::string origin = harness.service().origin();
  // A 404 becomes UnknownTrack whether the metadata or the file is missing, and a 403 becomes
  // LoginRequired. The text comes from "detail" or "error" of a JSON body, or else from the
  // status, as in "Forbidden" for the body "no". Without a length on the GET, the 100000 bytes
  // announced by HEAD are what reveals that 30000 are too few. An empty file fails too, with 0 of
  // 0 bytes.
  const Case cases[] = {
      {"unknown track", {{"status", 404}, {"json", {{"detail", "Track not found"}}}}, {}, LoadStatus::UnknownTrack, "Track not found"},
      {"server error", {{"status", 500}, {"json", {{"error", "boom"}}}}, {}, LoadStatus::DownloadError, "boom"},
      {"forbidden", {{"status", 403}, {"body", "no"}}, {}, LoadStatus::LoginRequired, "Forbidden"},
      {"not json", {{"body", "<html>"}}, {}, LoadStatus::DownloadError, "Failed to parse metadata response"},
      {"no location", {{"json", {{"length_ms", 1}, {"stream_quality", "x"}}}}, {}, LoadStatus::DownloadError, "No 'location'"},
      {"no quality", {{"json", {{"location", origin + "/files/5"}, {"length_ms", 1}}}}, {}, LoadStatus::DownloadError,
       "Not available for streaming"},
      {"plain http", {{"json", {{"location", "http://127.0.0.1:1/x"}, {"length_ms", 1}, {"stream_quality", "x"}}}}, {},
       LoadStatus::DownloadError, "Download location is not an https address"},
      {"relative", {{"json", {{"location", "/catalog/secret/"}, {"length_ms", 1}, {"stream_quality", "x"}}}}, {},
       LoadStatus::DownloadError, "Download location is not an https address"},
      {"file missing",
       {{"json", {{"location", origin + "/files/5"}, {"length_ms", 1}, {"stream_quality", "x"}}}},
       {{"status", 404}, {"json", {{"detail", "gone"}}}},
       LoadStatus::UnknownTrack,
       "gone"},
      {"cut short", {{"json", {{"location", origin + "/files/5"}, {"length_ms", 1}, {"stream_quality", "x"}}}},
       {{"bytes", {{"size", 100000}, {"seed", 5}}}, {"abortAfterBytes", 30000}}, LoadStatus::DownloadError, "18"},
      {"cut short without a length", {{"json", {{"location", origin + "/files/5"}, {"length_ms", 1}, {"stream_quality", "x"}}}},
       {{"bytes", {{"size", 100000}, {"seed", 5}}}, {"noLength", true}, {"endAfterBytes", 30000}}, LoadStatus::DownloadError,
       "The download ended after 30000 of the track's 100000 bytes.", {{"bytes", {{"size", 100000}, {"seed", 5}}}}},
      {"nothing at all", {{"json", {{"location", origin + "/files/5"}, {"length_ms", 1}, {"stream_quality", "x"}}}},
       {{"body", ""}, {"noLength", true}}, LoadStatus::DownloadError, "The download ended after 0 of the track's 0 bytes."},
  };
  // One client serves all the cases with the same track id, so each case must leave nothing behind
  // that the next open could pick up.
  SignedInClient user(harness);
  for (const Case& item : cases) {
    harness.service().route("GET", "/v4/catalog/tracks/5/download/", item.metadata);
    if (!item.file.is_null()) {
      harness.service().route("HEAD", "/files/5", item.head.is_null() ? item.file : item.head);
      harness.service().route("GET", "/files/5", item.file);
    }
    ReaderLog log;
    AssetReader* reader = user.owner().openTrackReader(&ReaderLog::callback, &log, 5);
    ASSERT_NE(reader, nullptr) << item.name;
    const auto done = log.final();
    ASSERT_TRUE(done) << item.name;
    EXPECT_EQ(done->event, toInt(item.status)) << item.name;
    EXPECT_EQ(user.owner().readerStatusText(reader), item.text) << item.name;
    std::uint8_t byte = 0;
    std::uint8_t end = 0;
    // After a failure even the first byte is refused, also where 30000 bytes had arrived before
    // the transfer broke off.
    EXPECT_EQ(user.owner().readAsset(reader, &byte, 0, 1, &end), -2) << item.name;
    EXPECT_FALSE(isRegularFile(user.tracksFolder() + "/5.trk")) << item.name;
    // A second reader of the failed track hears the failure at once.
    ReaderLog second;
    AssetReader* other = user.owner().openTrackReader(&ReaderLog::callback, &second, 5);
    ASSERT_EQ(second.all().size(), 1u) << item.name;
    EXPECT_EQ(second.all()[0].event, toInt(item.status)) << item.name;
    user.owner().closeReader(other);
    // Both readers have to be closed before the next case. While one is open, another open hears
    // the old failure and starts no download, and an open reader also takes up one of the
    // account's two decks.
    user.owner().closeReader(reader);
    EXPECT_EQ(sql(user.database(), "SELECT id FROM track_cache"), "[]\n") << item.name;
  }
  // Once every reader is closed, a new open downloads again.
  user.serveTrack(5, 3000);
  ReaderLog retry;
  user.owner().openTrackReader(&ReaderLog::callback, &retry, 5);
  ASSERT_TRUE(retry.final());
  EXPECT_EQ(retry.final()->event, toInt(LoadStatus::FullyLoaded));
}

TEST_F(Assets, OpenReadersAreBoundedByTheAccountsDecks) {
  // The second argument, 2, is the number of decks: two streaming readers may be open and the
  // third open is refused.
  SignedInClient user(harness, ServiceHarness::account(42, 2, true, true, 3));
  for (std::int64_t id : {1, 2, 3, 4}) user.serveTrack(id, 2000);
  ReaderLog first;
  ReaderLog second;
  ReaderLog third;
  AssetReader* a = user.owner().openTrackReader(&ReaderLog::callback, &first, 1);
  AssetReader* b = user.owner().openTrackReader(&ReaderLog::callback, &second, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Locker readers do not count.
  EXPECT_TRUE(user.owner().openOfflineTrackReader(4, &ReaderLog::callback, &third));
  ReaderLog refused;
  // Refusal by the deck limit gives back no reader at all, so there is nothing to close. The
  // reason reaches the caller through a single report with a total of -1, made before the call
  // returns.
  EXPECT_EQ(user.owner().openTrackReader(&ReaderLog::callback, &refused, 3), nullptr);
  ASSERT_EQ(refused.all().size(), 1u);
  EXPECT_EQ(refused.all()[0].event, toInt(LoadStatus::TooManyTracksOpen));
  EXPECT_EQ(refused.all()[0].total, -1);
  user.owner().closeReader(a);
  ReaderLog now;
  EXPECT_NE(user.owner().openTrackReader(&ReaderLog::callback, &now, 3), nullptr);
}

TEST_F(Assets, TheCacheEvictsTheLeastPlayedClosedTrack) {
  // The cache holds two tracks. Four decks are allowed so that the three readers open together at
  // the end are stopped by the cache and not by the deck limit.
  SignedInClient user(harness, ServiceHarness::account(42, 4, true, true, 3), 2);
  for (std::int64_t id : {1, 2, 3, 4}) user.serveTrack(id, 3000);
  // Opens and closes the track the given number of times; each open counts as a play. The close
  // matters, because an open track cannot be evicted.
  const auto play = [&](std::int64_t id, int times) {
    for (int i = 0; i < times; ++i) {
      ReaderLog log;
      AssetReader* reader = user.owner().openTrackReader(&ReaderLog::callback, &log, id);
      ASSERT_TRUE(log.final());
      user.owner().closeReader(reader);
    }
  };
  // Track 1 gets three plays and track 2 one, which fills the cache. Track 3 then needs a place,
  // and track 2 with its single play has to go.
  play(1, 3);
  play(2, 1);
  play(3, 1);  // track 2 has fewest plays: evicted
  EXPECT_EQ(sql(user.database(), "SELECT id FROM track_cache ORDER BY id"), "[(1,), (3,)]\n");
  // Eviction keeps the row in tracks and clears its size, which marks the file as no longer there.
  // Python prints the NULL as None.
  EXPECT_EQ(sql(user.database(), "SELECT size FROM tracks WHERE id = 2"), "[(None,)]\n");
  EXPECT_EQ(fileSize(user.tracksFolder() + "/2.trk"), 0u);
  // With every cached track open, a new one cannot enter: DiskError, the reader still returned.
  ReaderLog one;
  ReaderLog three;
  AssetReader* keepOne = user.owner().openTrackReader(&ReaderLog::callback, &one, 1);
  AssetReader* keepThree = user.owner().openTrackReader(&ReaderLog::callback, &three, 3);
  ReaderLog refused;
  AssetReader* extra = user.owner().openTrackReader(&ReaderLog::callback, &refused, 4);
  // Unlike a refusal by the deck limit, this failure returns a reader, which the caller still has
  // to close.
  EXPECT_NE(extra, nullptr);
  ASSERT_EQ(refused.all().size(), 1u);
  EXPECT_EQ(refused.all()[0].event, toInt(LoadStatus::DiskError));
  user.owner().closeReader(keepOne);
  user.owner().closeReader(keepThree);
  user.owner().closeReader(extra);
}

TEST_F(Assets, TheLockerKeepsTracksAndGivesThemBackToTheCache) {
  // The last account argument, 2, limits the locker, so the third track is refused. The cache of
  // three leaves room for the track that is moved into it later.
  SignedInClient user(harness, ServiceHarness::account(42, 4, true, true, 2), 3);
  for (std::int64_t id : {1, 2, 3}) user.serveTrack(id, 4000);
  ReaderLog first;
  ASSERT_TRUE(user.owner().openOfflineTrackReader(1, &ReaderLog::callback, &first));
  const auto done = first.final();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->event, toInt(LoadStatus::FullyLoaded));
  ReaderLog second;
  ASSERT_TRUE(user.owner().openOfflineTrackReader(2, &ReaderLog::callback, &second));
  ASSERT_TRUE(second.final());
  ReaderLog full;
  EXPECT_FALSE(user.owner().openOfflineTrackReader(3, &ReaderLog::callback, &full));
  ASSERT_FALSE(full.all().empty());
  EXPECT_EQ(full.all().back().event, toInt(LoadStatus::LockerFull));
  EXPECT_EQ(sql(user.database(), "SELECT id FROM track_locker ORDER BY id"), "[(1,), (2,)]\n");
  // Closing a locker reader's handle as if it were a streaming reader changes nothing.
  user.owner().closeReader(done->reader);
  // Leaving the locker moves the track to the cache and does not delete it. Table rows change
  // while the file stays, so the later open needs no second download.
  user.owner().removeOfflineFile(1);
  EXPECT_EQ(sql(user.database(), "SELECT id FROM track_locker ORDER BY id"), "[(2,)]\n");
  EXPECT_EQ(sql(user.database(), "SELECT id FROM track_cache ORDER BY id"), "[(1,)]\n");
  EXPECT_TRUE(isRegularFile(user.tracksFolder() + "/1.trk"));
  // An already complete cached track opens at once from the locker's former file.
  ReaderLog streamed;
  AssetReader* reader = user.owner().openTrackReader(&ReaderLog::callback, &streamed, 1);
  ASSERT_EQ(streamed.all().size(), 1u);
  EXPECT_EQ(streamed.all()[0].event, toInt(LoadStatus::FullyLoaded));
  EXPECT_TRUE(user.readAll(reader) == SignedInClient::bytesOf(1, 4000));
  // One request covers both uses of the track, first from the locker and then as a stream.
  EXPECT_EQ(harness.service().requestsTo("GET", "/files/1").size(), 1u);
}

TEST_F(Assets, AResetWritesANewFileSoOpenReadersKeepTheirBytes) {
  SignedInClient user(harness);
  user.serveTrack(8, 6000);
  ReaderLog log;
  AssetReader* reader = user.owner().openTrackReader(&ReaderLog::callback, &log, 8);
  ASSERT_TRUE(log.final());
  user.owner().closeReader(reader);
  const std::string path = user.tracksFolder() + "/8.trk";
  // An open descriptor keeps its file alive after the path is removed or points to a new file.
  // Were the old file truncated in place, this descriptor would lose its bytes.
  const int other = ::open(path.c_str(), O_RDONLY);  // another process's reader of the same file
  ASSERT_GE(other, 0);
  // A size of 5000 would fill 5 blocks, 5120 bytes, while 6000 bytes are stored as 6 blocks, 6144
  // bytes.
  execute(user.database(), "UPDATE tracks SET size = 5000 WHERE id = 8");  // no longer matches: downloaded again
  // The delay of 300 ms leaves a gap in which the reset has happened and no new bytes have
  // arrived. The pread below falls into it, when a file emptied in place would give nothing.
  harness.service().route("GET", "/files/8", {{"bytes", {{"size", 6000}, {"seed", 8}}}, {"delayMs", 300}});
  ReaderLog again;
  user.owner().openTrackReader(&ReaderLog::callback, &again, 8);
  std::string kept(6000, '\0');
  ASSERT_EQ(::pread(other, kept.data(), kept.size(), 0), 6000);
  EXPECT_TRUE(kept == SignedInClient::bytesOf(8, 6000));
  ::close(other);
  // The second download must finish here, since its reports go to a log that ends with this test.
  ASSERT_TRUE(again.final());
}

TEST_F(Assets, StartUpReconcilesTablesAndFiles) {
  SignedInClient user(harness, ServiceHarness::account(42, 4, true, true, 5));
  for (std::int64_t id : {1, 2, 3, 4, 77}) user.serveTrack(id, 2500);
  for (std::int64_t id : {1, 3, 77}) {
    ReaderLog log;
    AssetReader* reader = user.owner().openTrackReader(&ReaderLog::callback, &log, id);
    ASSERT_TRUE(log.final());
    user.owner().closeReader(reader);
  }
  ReaderLog locker;
  ASSERT_TRUE(user.owner().openOfflineTrackReader(2, &ReaderLog::callback, &locker));
  ASSERT_TRUE(locker.final());
  // The client has to be gone before its tables and files are changed, so that the changes meet a
  // start-up and not a running client with its own view of them.
  user.pointer().reset();
  // Cached 1 lost its size, locker 2 lost its size, cached 3 is of a higher quality than the
  // account's, locker 4 has no row; a stray file without a number and one of no list lie around.
  execute(user.database(), "UPDATE tracks SET size = NULL WHERE id IN (1, 2);"
                           "UPDATE tracks SET stream_quality = '.256k.aac' WHERE id = 3;"
                           "INSERT INTO track_locker VALUES (4);");
  std::ofstream(user.tracksFolder() + "/abc.trk") << "x";
  std::ofstream(user.tracksFolder() + "/99.trk") << "x";
  harness.service().clearLog();
  user.restart();
  EXPECT_EQ(sql(user.database(), "SELECT id FROM track_cache ORDER BY id"), "[(77,)]\n");
  EXPECT_FALSE(isRegularFile(user.tracksFolder() + "/abc.trk"));
  EXPECT_FALSE(isRegularFile(user.tracksFolder() + "/99.trk"));
  EXPECT_FALSE(isRegularFile(user.tracksFolder() + "/1.trk"));
  EXPECT_FALSE(isRegularFile(user.tracksFolder() + "/3.trk"));
  // Track 77 was left untouched and shows that the start-up removes what is inconsistent and not
  // the whole cache.
  EXPECT_TRUE(isRegularFile(user.tracksFolder() + "/77.trk"));
  // The locker's incomplete and row-less tracks are downloaded again.
  const auto downloaded = [&](std::int64_t id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (sql(user.database(), "SELECT size FROM tracks WHERE id = " + std::to_string(id)) == "[(2500,)]\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  EXPECT_TRUE(downloaded(2));
  EXPECT_TRUE(downloaded(4));
  EXPECT_EQ(sql(user.database(), "SELECT id FROM track_locker ORDER BY id"), "[(2,), (4,)]\n");
}

TEST_F(Assets, OfflineStorageIsRemovedOnlyWithEveryReaderClosed) {
  SignedInClient user(harness);
  user.serveTrack(1, 2000);
  user.serveTrack(2, 2000);
  ReaderLog log;
  AssetReader* reader = user.owner().openTrackReader(&ReaderLog::callback, &log, 1);
  ASSERT_TRUE(log.final());
  ReaderLog locker;
  ASSERT_TRUE(user.owner().openOfflineTrackReader(2, &ReaderLog::callback, &locker));
  ASSERT_TRUE(locker.final());
  std::string text;
  // The streaming reader on track 1 is still open and blocks the removal. After it is closed the
  // removal succeeds, although the test makes no close call for the locker's reader on track 2.
  EXPECT_FALSE(user.owner().removeOfflineStorage(text));
  EXPECT_EQ(text, "Failed to remove offline storage, all readers must be closed!\n");
  user.owner().closeReader(reader);
  text.clear();
  EXPECT_TRUE(user.owner().removeOfflineStorage(text)) << text;
  EXPECT_TRUE(listFolder(user.tracksFolder()).empty());
  EXPECT_EQ(sql(user.database(), "SELECT count(*) FROM tracks"), "[(0,)]\n");
}

// Works on a bare folder tree through static functions. Stored tracks go just from the folder with
// a purely numeric name, "12", and stay in "12a" and "__guest". Sign-in files go from all three
// folders and from the root itself.
TEST_F(Assets, StorageAndSignInFilesOfEveryUserAreRemovedWithoutAClient) {
  namespace fs = std::filesystem;
  const fs::path root = harness.folder();
  for (const char* user : {"12", "12a", "__guest"}) {
    fs::create_directories(root / user / "tr");
    std::ofstream(root / user / "tr" / "5.trk") << "x";
    for (const char* file : {"u.txt", "r.txt", "l.txt"}) std::ofstream(root / user / file) << "x";
  }
  std::ofstream(root / "u.txt") << "x";
  std::string text;
  EXPECT_TRUE(client::removeOfflineStorageForAllUsers(root.c_str(), text)) << text;
  EXPECT_FALSE(fs::exists(root / "12" / "tr" / "5.trk"));
  EXPECT_TRUE(fs::exists(root / "12a" / "tr" / "5.trk"));
  EXPECT_TRUE(fs::exists(root / "__guest" / "tr" / "5.trk"));
  EXPECT_TRUE(client::removeCachedLoginFiles(root.c_str(), text));
  EXPECT_EQ(text, "");
  for (const char* user : {"12", "12a", "__guest"}) {
    for (const char* file : {"u.txt", "r.txt", "l.txt"}) EXPECT_FALSE(fs::exists(root / user / file)) << user << file;
  }
  EXPECT_FALSE(fs::exists(root / "u.txt"));
  // A file that cannot be deleted is named and ends the removal.
  fs::create_directories(root / "13" / "r.txt" / "inside");
  EXPECT_FALSE(client::removeCachedLoginFiles(root.c_str(), text));
  EXPECT_EQ(text, "Failed to delete file: " + (root / "13" / "r.txt").string() + "\n");
}

}  // namespace
}  // namespace beatport
