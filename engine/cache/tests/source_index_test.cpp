/*
 * Checks how SourceIndex keeps chunk maps and frame tables as side files in one directory, and
 * what it does when that directory is absent, cannot be written or is too full. Most tests follow
 * one path: a key gets a name, a map or table is stored under the key, and a lookup by key and
 * rate follows, often through a second index on the same folder so that the answer has to come
 * from disk. File ages are set by hand, because pruning goes by modification time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "engine/cache/side_files/chunk_map_json.h"
#include "engine/cache/side_files/frame_table_file.h"
#include "engine/cache/side_files/source_index.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/frames/decoder_chunk_name.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/system/files.h"

namespace tessaro::audio_engine::render {
namespace {

using codec::testing::TempFolder;
namespace fs = std::filesystem;

// Builds a small map whose values follow from the chunk number, so that two calls with equal
// arguments compare equal. With two chunks the second is {10, 10, 1000, 1000, 1900} and the sample
// count is 2000; with zero chunks the list is empty and the count 0.
codec::ChunkMap mapAt(std::int32_t rate, int chunks = 2) {
  codec::ChunkMap map;
  map.sampleRate = rate;
  map.originalSampleCount = 1000 * chunks;
  for (int i = 0; i < chunks; ++i) map.chunks.push_back({i * 10, 10, 1000, i * 1000, i * 1000 + 900});
  return map;
}

// Moves a file's modification time into the past, so that behaviour that depends on age can be
// tested without waiting.
void ageFile(const fs::path& path, int secondsAgo) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

TEST(SourceIndex, WithoutADirectoryEverythingStaysInMemory) {
  // An empty path stands for no directory: chunkMapPath then returns an empty path too, while
  // stored and applied maps are still found by key.
  SourceIndex index({}, 1 << 20);
  index.setName("k", "decoder-chunk-2-2s-k");
  EXPECT_TRUE(index.chunkMapPath("decoder-chunk-2-2s-k").empty());
  index.storeChunkMap("k", mapAt(44100));
  EXPECT_EQ(index.chunkMap("k", 44100), mapAt(44100));
  index.applySourceIndex("app", "name", mapAt(48000));
  EXPECT_EQ(index.chunkMap("app", 48000), mapAt(48000));
  EXPECT_FALSE(index.chunkMap("unknown", 44100));
}

TEST(SourceIndex, StoresReadsAndDropsChunkMapFiles) {
  TempFolder folder;
  const std::string name = codec::decoderChunkName("track 1");
  {
    // The writer is gone before the reader below starts, so whatever the reader finds has come
    // from the files.
    SourceIndex writer(folder.path(), 1 << 20);
    writer.setName("k", name);
    writer.storeChunkMap("k", mapAt(44100));
    // A map without chunks gets no file, although its key has a name.
    writer.setName("empty", "empty-map");
    writer.storeChunkMap("empty", mapAt(44100, 0));
  }
  EXPECT_TRUE(fs::exists(folder.file("decoder-chunk-2-2s-track%201.json")));
  EXPECT_FALSE(fs::exists(folder.file("empty-map.json")));
  EXPECT_EQ(core::readFile(folder.file(name + ".json")), chunkMapText(mapAt(44100), name));

  SourceIndex reader(folder.path(), 1 << 20);
  EXPECT_FALSE(reader.chunkMap("k", 44100));  // no operation has named the key
  reader.setName("k", name);
  // Ages the file by an hour, so that the time check below can tell a refreshed time from the one
  // the write left.
  ageFile(folder.file(name + ".json"), 3600);
  // A file for 44100 does not answer a request for 48000, and this miss must not spoil the next
  // lookup at the right rate.
  EXPECT_FALSE(reader.chunkMap("k", 48000));
  EXPECT_EQ(reader.chunkMap("k", 44100), mapAt(44100));
  // A load counts as a use for pruning.
  EXPECT_GT(fs::last_write_time(folder.file(name + ".json")), fs::file_time_type::clock::now() - std::chrono::minutes(1));

  // Dropping has to clear the copy in memory as well as the file, or the lookup after it would
  // still succeed.
  reader.dropChunkMap("k");
  EXPECT_FALSE(fs::exists(folder.file(name + ".json")));
  EXPECT_FALSE(reader.chunkMap("k", 44100));
}

TEST(SourceIndex, AFileThatDoesNotReadIsTriedOncePerName) {
  TempFolder folder;
  SourceIndex index(folder.path(), 1 << 20);
  // Well-formed JSON that is not accepted as a chunk map, which makes the first lookup under this
  // name fail.
  core::writeFileAtomically(folder.file("old.json"), "{\"chunkVersion\":1,\"chunks\":[],\"originalSampleCount\":5}");
  index.setName("k", "old");
  EXPECT_FALSE(index.chunkMap("k", 44100));
  // The file is good from here on, yet the key still misses: the failed try is remembered and the
  // file is not read again under the same name.
  core::writeFileAtomically(folder.file("old.json"), chunkMapText(mapAt(44100), "old"));
  EXPECT_FALSE(index.chunkMap("k", 44100));
  core::writeFileAtomically(folder.file("new.json"), chunkMapText(mapAt(44100), "new") + " x");
  index.setName("k", "new");
  EXPECT_FALSE(index.chunkMap("k", 44100));  // not strictly one JSON text
  // Changing the name forgets the earlier failure, so going back to "old" reads the file rewritten
  // above.
  index.setName("k", "old");
  EXPECT_EQ(index.chunkMap("k", 44100), mapAt(44100));
}

TEST(SourceIndex, TheApplicationsNameWins) {
  TempFolder folder;
  SourceIndex index(folder.path(), 1 << 20);
  core::writeFileAtomically(folder.file("app-name.json"), chunkMapText(mapAt(44100), "app-name"));
  // Without a map, the application supplies just the name, and the lookup reads the map from the
  // file of that name.
  index.applySourceIndex("k", "app-name", std::nullopt);
  // If this replaced the application's name, the lookup would go to project-name.json, which does
  // not exist.
  index.setName("k", "project-name");
  EXPECT_EQ(index.nameOf("k"), "app-name");
  EXPECT_EQ(index.chunkMap("k", 44100), mapAt(44100));
  // Applying the same name again without a map must not lose the map already found.
  index.applySourceIndex("k", "app-name", std::nullopt);
  EXPECT_EQ(index.chunkMap("k", 44100), mapAt(44100));

  // A map whose chunks cannot index a frame table is not taken.
  codec::ChunkMap broken = mapAt(44100);
  broken.chunks[1].startOffset = -1;
  index.applySourceIndex("other", "other", broken);
  EXPECT_FALSE(index.chunkMap("other", 44100));
}

TEST(SourceIndex, NamesNeverLeaveTheDirectory) {
  TempFolder folder;
  // The index's directory lies one level below the temporary folder, so a name that climbed out of
  // it would leave escape.json in the folder itself, where the last check looks.
  const fs::path inside = folder.file("maps");
  SourceIndex index(inside, 1 << 20);
  // The dots stay as they are; with the slash encoded, the name is a single path component and
  // cannot climb.
  EXPECT_EQ(index.chunkMapPath("../escape"), inside / "..%2Fescape.json");
  EXPECT_EQ(index.chunkMapPath("a\\b"), inside / "a%5Cb.json");
  // decoderChunkName has already encoded the slash, and the path does not encode it a second time:
  // the result holds %2F, not %252F.
  EXPECT_EQ(index.chunkMapPath(codec::decoderChunkName("x/y")), inside / "decoder-chunk-2-2s-x%2Fy.json");
  EXPECT_EQ(index.frameTablePath("/etc/passwd", 48000), inside / "%2Fetc%2Fpasswd.48000.frames");
  EXPECT_EQ(index.frameTablePath("n", -1), inside / "n.-1.frames");
  index.applySourceIndex("k", "../escape", std::nullopt);
  index.storeChunkMap("k", mapAt(44100));
  EXPECT_TRUE(fs::exists(inside / "..%2Fescape.json"));
  EXPECT_FALSE(fs::exists(folder.file("escape.json")));
}

TEST(SourceIndex, NamesThatDifferOnlyInPercentSignsKeepTheirOwnFiles) {
  TempFolder folder;
  const fs::path inside = folder.file("maps");
  SourceIndex index(inside, 1 << 20);
  // Names without "%" and the engine's own names keep the files they always had.
  EXPECT_EQ(index.chunkMapPath("a/b"), inside / "a%2Fb.json");
  EXPECT_EQ(index.chunkMapPath(codec::decoderChunkName("50%/x")), inside / "decoder-chunk-2-2s-50%25%2Fx.json");
  // An application's name that holds "%" itself is not taken for an encoded one.
  EXPECT_EQ(index.chunkMapPath("a%2Fb"), inside / "a%252Fb.json");
  EXPECT_EQ(index.frameTablePath("100%", 48000), inside / "100%25.48000.frames");

  index.applySourceIndex("encoded", "a%2Fb", std::nullopt);
  // Three chunks here against one under "a/b" tell the two maps apart. If both names shared a
  // file, the lookup for "plain" would find this map, and its store and drop would overwrite and
  // delete it.
  index.storeChunkMap("encoded", mapAt(44100, 3));
  index.applySourceIndex("plain", "a/b", std::nullopt);
  EXPECT_FALSE(index.chunkMap("plain", 44100));
  index.storeChunkMap("plain", mapAt(44100, 1));
  index.dropChunkMap("plain");
  EXPECT_TRUE(fs::exists(inside / "a%252Fb.json"));
  // A fresh index has nothing in memory, so the three chunks must come from the file.
  SourceIndex reread(inside, 1 << 20);
  reread.applySourceIndex("encoded", "a%2Fb", std::nullopt);
  ASSERT_TRUE(reread.chunkMap("encoded", 44100));
  EXPECT_EQ(reread.chunkMap("encoded", 44100)->chunks.size(), 3u);
}

TEST(SourceIndex, AWriteThatFailsKeepsTheMapInMemory) {
  TempFolder folder;
  // A regular file stands where the directory should be, so no side file can be created below it.
  core::writeFileAtomically(folder.file("not-a-folder"), "x");
  SourceIndex index(folder.file("not-a-folder"), 100);
  index.setName("k", "name");
  EXPECT_NO_THROW(index.storeChunkMap("k", mapAt(44100)));
  EXPECT_EQ(index.chunkMap("k", 44100), mapAt(44100));
}

// Side-file names are capped at 200 bytes, so that a long key (and the temporary name of its
// write) stays within the file system's 255 bytes: such sources keep their maps across loads.
TEST(SourceIndex, LongNamesKeepAReadablePrefixAndAHashAndStillStore) {
  TempFolder folder;
  std::string cyrillic;
  for (int i = 0; i < 44; ++i) cyrillic += "\xD0\x96";
  // The engine's prefix adds 19 bytes: 181 + 19 is exactly the cap of 200, while 211 + 19 is 230
  // and gets shortened. The 44 two-byte letters take 88 bytes as a key but 264 once
  // percent-encoded. The last two keys differ in their final byte alone, far beyond the cut, so a
  // shared prefix cannot tell them apart.
  const std::string keys[] = {std::string(181, 'k'), std::string(211, 'k'), cyrillic, std::string(300, 'x') + "1",
                              std::string(300, 'x') + "2"};
  std::set<fs::path> files;
  {
    SourceIndex writer(folder.path(), 1 << 20);
    for (const std::string& key : keys) {
      const std::string name = codec::decoderChunkName(key);
      writer.setName(key, name);
      writer.storeChunkMap(key, mapAt(44100));
      const fs::path path = writer.chunkMapPath(name);
      const std::string stem = path.stem().string();
      EXPECT_LE(stem.size(), 200u) << key.size();
      EXPECT_EQ(stem.substr(0, 100), name.substr(0, 100)) << "a readable prefix";
      // Shortening must not cut through an escape: each "%" left in the stem still needs its two
      // hex digits.
      for (std::size_t at = stem.find('%'); at != std::string::npos; at = stem.find('%', at + 1)) {
        EXPECT_TRUE(at + 2 < stem.size() && std::isxdigit(stem[at + 1]) && std::isxdigit(stem[at + 2])) << stem;
      }
      // The largest 32-bit rate gives the longest ending, ".2147483647.frames" with 18 bytes, so a
      // stem of 200 bytes makes 218.
      EXPECT_LE(writer.frameTablePath(name, 2147483647).filename().string().size(), 255u);
      EXPECT_TRUE(fs::exists(path)) << key.size() << " bytes of key";
      files.insert(path);
    }
  }
  EXPECT_EQ(files.size(), std::size(keys)) << "keys that share a long prefix keep files of their own";
  EXPECT_EQ(SourceIndex(folder.path(), 1 << 20).chunkMapPath(codec::decoderChunkName(keys[0])).filename(),
            codec::decoderChunkName(keys[0]) + ".json")
      << "a name of 200 bytes stays whole";
  // A second index must shorten the names to the same files as the writer did, or long keys would
  // lose their maps between runs.
  SourceIndex reader(folder.path(), 1 << 20);
  for (const std::string& key : keys) {
    reader.setName(key, codec::decoderChunkName(key));
    EXPECT_EQ(reader.chunkMap(key, 44100), mapAt(44100)) << key.size() << " bytes of key";
  }
}

TEST(SourceIndex, AStoreThatFailsIsLoggedOnce) {
  TempFolder folder;
  core::writeFileAtomically(folder.file("not-a-folder"), "x");
  SourceIndex index(folder.file("not-a-folder"), 1 << 20);
  index.setName("k", "name");
  index.setName("other", "other");
  ::testing::internal::CaptureStderr();
  // Three stores fail, over two keys and two rates, yet one line is expected for them together,
  // and it names the path of the first.
  index.storeChunkMap("k", mapAt(44100));
  index.storeChunkMap("other", mapAt(44100));
  index.storeChunkMap("k", mapAt(48000));
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_NE(logged.find("cannot store the side file " + (folder.file("not-a-folder") / "name.json").string()),
            std::string::npos)
      << logged;
}

// Sets up four files of known age order and equal size, so that limits can be written as multiples
// of one file's size. The names are equally long because chunkMapText is given the name as well.
class Pruning : public ::testing::Test {
 protected:
  // Four sources' chunk maps, a the oldest and d the newest, all of one size.
  void SetUp() override {
    // The limit of 1 GiB leaves no cause for pruning while the files are being set up.
    SourceIndex writer(folder.path(), 1 << 30);
    int age = 400;
    for (const char* key : {"a", "b", "c", "d"}) {
      writer.setName(key, key);
      writer.storeChunkMap(key, mapAt(44100));
      ageFile(folder.file(std::string(key) + ".json"), age);
      age -= 100;
    }
    size = fs::file_size(folder.file("a.json"));
  }

  // Makes a fresh index over the same folder. Live sources are given by key while files carry
  // names, so the keys are named before anything is pruned.
  std::unique_ptr<SourceIndex> indexWith(std::uint64_t limit, std::set<std::string> live) {
    auto index = std::make_unique<SourceIndex>(folder.path(), limit);
    for (const char* key : {"a", "b", "c", "d"}) index->setName(key, key);
    index->setLiveKeys(std::move(live));
    return index;
  }

  bool present(const std::string& file) { return fs::exists(folder.file(file)); }

  TempFolder folder;
  std::uintmax_t size = 0;
};

TEST_F(Pruning, RemovesTheOldestFilesOutsideTheProjectDownToNinetyPercent) {
  // Four sizes stand against a limit of 3.5, ninety percent of which is 3.15. Removing a leaves
  // three, so pruning stops there and b stays although it is not live.
  indexWith(size * 7 / 2, {"c"})->prune();
  EXPECT_FALSE(present("a.json"));
  EXPECT_TRUE(present("b.json"));
  EXPECT_TRUE(present("c.json"));
  EXPECT_TRUE(present("d.json"));

  // Three files over a limit of one and a half: c goes, then d; b is live.
  indexWith(size * 3 / 2, {"b"})->prune();
  EXPECT_TRUE(present("b.json"));
  EXPECT_FALSE(present("c.json"));
  EXPECT_FALSE(present("d.json"));
}

TEST_F(Pruning, LiveSourcesKeepTheirFilesEvenAboveTheLimit) {
  // Ten bytes is less than a single file, so the limit cannot be met without deleting live files,
  // and they stay.
  indexWith(10, {"a", "b", "c", "d"})->prune();
  for (const char* file : {"a.json", "b.json", "c.json", "d.json"}) EXPECT_TRUE(present(file)) << file;
}

TEST_F(Pruning, TouchesOnlyFilesItWroteAndReadsFrameTableNamesWhole) {
  // Foreign files under familiar endings: notes.json holds no chunk map and z.44100.frames does
  // not begin with the magic. Both must survive, even though notes.json is the oldest file here.
  core::writeFileAtomically(folder.file("notes.json"), std::string(5000, 'n'));
  core::writeFileAtomically(folder.file("z.44100.frames"), std::string(5000, 'f'));
  core::writeFileAtomically(folder.file("readme.txt"), std::string(5000, 't'));
  // The magic at the start is enough for the file to count as a frame table; the rest is zero
  // bytes, making it slightly larger than one chunk map.
  core::writeFileAtomically(folder.file("a.b.44100.frames"), std::string(kFrameTableMagic) + std::string(size, 0));
  ageFile(folder.file("a.b.44100.frames"), 1000);
  ageFile(folder.file("notes.json"), 2000);
  // The foreign files are not counted: only a.b's table, a and b need to go for the limit.
  SourceIndex index(folder.path(), size * 7 / 2);
  for (const char* key : {"a", "b", "c", "d"}) index.setName(key, key);
  index.setName("ab", "a.b");
  // With a and a.b live, b and c are the oldest files that may go. The five counted files come to
  // a little over five sizes, and removing two leaves a little over three against the limit of
  // 3.5, so d stays.
  index.setLiveKeys({"a", "ab"});
  index.prune();
  EXPECT_TRUE(present("notes.json"));
  EXPECT_TRUE(present("z.44100.frames"));
  EXPECT_TRUE(present("readme.txt"));
  EXPECT_TRUE(present("a.b.44100.frames"));  // a.b is live, whatever a is
  EXPECT_TRUE(present("a.json"));
  EXPECT_FALSE(present("b.json"));
  EXPECT_FALSE(present("c.json"));
  EXPECT_TRUE(present("d.json"));
}

// Temporary files of writers that died are this index's to remove once they are an hour old,
// whatever the limit; fresh ones (a write under way) and anything not of its naming stay.
TEST_F(Pruning, RemovesTemporaryFilesOfWritersThatDied) {
  // Ages are in seconds: 7200 and 4000 are past the hour, 600 is not. The last two are old enough
  // but do not fit the naming: notes.txt is not a side file, and d.json.partial lacks the pair of
  // numbers before its ending.
  const std::pair<std::string, int> files[] = {{"a.json.1234-5.partial", 7200},
                                              {"b.44100.frames.77-0.partial", 4000},
                                              {"c.json.1234-6.partial", 600},
                                              {"notes.txt.1234-7.partial", 7200},
                                              {"d.json.partial", 7200}};
  for (const auto& [name, age] : files) {
    core::writeFileAtomically(folder.file(name), "half");
    ageFile(folder.file(name), age);
  }
  // The limit is far above the folder's contents, so age and naming alone decide; the four chunk
  // maps stay although no key is live.
  indexWith(1 << 30, {})->prune();
  EXPECT_FALSE(present("a.json.1234-5.partial"));
  EXPECT_FALSE(present("b.44100.frames.77-0.partial"));
  EXPECT_TRUE(present("c.json.1234-6.partial"));
  EXPECT_TRUE(present("notes.txt.1234-7.partial"));
  EXPECT_TRUE(present("d.json.partial"));
  for (const char* file : {"a.json", "b.json", "c.json", "d.json"}) EXPECT_TRUE(present(file)) << file;
}

// Provides a one-second stereo MP3 tone at 44100 Hz and an index whose key "k" already has its
// engine name, so the tests can go straight to storing tables.
class FrameTables : public ::testing::Test {
 protected:
  void SetUp() override {
    source = codec::testing::makeTone(folder.file("tone.mp3"), 44100, 2, 1.0, {"-c:a", "libmp3lame"});
    index.setName("k", codec::decoderChunkName("k"));
  }

  TempFolder folder;
  fs::path source;
  // Has to be declared after folder, since members are initialised in declaration order and this
  // one needs the folder's path.
  SourceIndex index{folder.file("maps"), 1 << 20};
};

TEST_F(FrameTables, StoresTablesOnlyAtAnotherRateAndTrustsThemWhileTheSourceIsUnchanged) {
  const codec::AudioInformation own(source.string(), 44100);
  // 44100 is the source's own rate, and at that rate no table is written.
  index.storeFrameTable("k", source, own, codec::chunkMapOf(own, 44100, 11025));
  EXPECT_FALSE(fs::exists(index.frameTablePath(index.nameOf("k"), 44100)));

  const codec::AudioInformation built(source.string(), 88200);
  const codec::ChunkMap map = codec::chunkMapOf(built, 88200, 22050);
  index.storeFrameTable("k", source, built, map);
  const fs::path stored = index.frameTablePath(index.nameOf("k"), 88200);
  ASSERT_TRUE(fs::exists(stored));
  EXPECT_EQ(stored.filename().string(), "decoder-chunk-2-2s-k.88200.frames");
  // The rate is part of the table's file name, so the table stored for 88200 does not answer for
  // 48000.
  EXPECT_FALSE(index.frameTable("k", source, 48000));

  // Ten minutes back, so that the check after the load shows that reading a table refreshes its
  // time, as it does for chunk maps.
  ageFile(stored, 600);
  const auto loaded = index.frameTable("k", source, 88200);
  ASSERT_TRUE(loaded);
  EXPECT_GT(fs::last_write_time(stored), fs::file_time_type::clock::now() - std::chrono::minutes(1));
  EXPECT_TRUE(loaded->reduced());
  EXPECT_EQ(loaded->entries(), built.entries());
  EXPECT_EQ(loaded->totalOutputFrames(), built.totalOutputFrames());
  EXPECT_EQ(loaded->stream(), built.stream());
  for (const auto& chunk : map.chunks) EXPECT_TRUE(loaded->canDecodeChunk(chunk));

  // The loaded table decodes a chunk exactly as the built one does.
  const auto& middle = map.chunks[map.chunks.size() / 2];
  // The callback hands the decoder the loaded table, while the second decode builds its table from
  // the source; the samples are compared for exact equality.
  const auto fromLoaded = codec::decodeChunkByPackets(source.string(), middle.startOffset, middle.endOffset, 88200,
                                                      [&] { return loaded; });
  const auto fromBuilt = codec::decodeChunkByPackets(
      source.string(), middle.startOffset, middle.endOffset, 88200,
      [&] { return std::make_shared<const codec::AudioInformation>(source.string(), 88200); });
  EXPECT_EQ(fromLoaded.planes, fromBuilt.planes);

  const auto time = fs::last_write_time(source);
  // A moved modification time is enough to refuse the table, though the audio is the same. Putting
  // the time back makes it valid again, so a refusal does not discard the table for good.
  fs::last_write_time(source, time + std::chrono::seconds(3));
  EXPECT_FALSE(index.frameTable("k", source, 88200));
  fs::last_write_time(source, time);
  EXPECT_TRUE(index.frameTable("k", source, 88200));
}

TEST_F(FrameTables, AnEmptyOrMissingSourceGetsNoTable) {
  // 48000 differs from the tone's 44100 and the table itself is sound, so the rate is no reason to
  // skip storing; the missing or empty source file is.
  const codec::AudioInformation built(source.string(), 48000);
  index.storeFrameTable("k", folder.file("missing.mp3"), built, codec::chunkMapOf(built, 48000, 12000));
  core::writeFileAtomically(folder.file("empty.mp3"), "");
  index.storeFrameTable("k", folder.file("empty.mp3"), built, codec::chunkMapOf(built, 48000, 12000));
  EXPECT_FALSE(fs::exists(index.frameTablePath(index.nameOf("k"), 48000)));
}

}  // namespace
}  // namespace tessaro::audio_engine::render
