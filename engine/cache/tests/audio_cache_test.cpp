/*
 * Runs live caches on short generated files, compares what they read with a whole decode, and
 * looks inside them for window states, byte counts and decode order. A source is added under a
 * key, opened when something needs it, and split into windows keyed by their first frame. Decoder
 * threads work alongside the tests, so a test waits with eventually for their results and holds
 * impl.mutex while it looks at the sources. Side files go to a folder of the fixture, and a new
 * index over that folder plays the part of the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/tests/audio_cache_test_support.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/frames/decoder_chunk_name.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/system/files.h"
#include "engine/core/trace/trace_recorder.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;
using testing::eventually;
using testing::windowState;
using Impl = AudioCache::Impl;

// Names of the scopes a recording holds, for telling what a cache did.
std::vector<std::string> recordedScopes(const std::function<void()>& work) {
  // Callers build and destroy their cache inside the work, so all it did from opening to shutdown
  // falls between start and stop.
  core::trace::start({});
  work();
  core::trace::stop();
  std::vector<std::string> names;
  core::trace::visit([](const core::trace::RecordedThread&) {},
                     [&](const core::trace::EventView& event) { names.emplace_back(event.name); }, true);
  return names;
}

// The premix face of a cache, whose read takes a channel and a capacity.
PremixInputs& premix(AudioCache& cache) { return cache; }

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Reads the whole source through the engine's exact read, a second at a time.
std::vector<std::vector<float>> readWhole(AudioCache& cache, const std::string& key, std::int64_t frames,
                                          std::int64_t piece) {
  std::vector<std::vector<float>> planes(2, std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int64_t at = 0; at < frames; at += piece) {
    // The last piece is cut to what is left: 110250 frames in pieces of 44100 are read as 44100,
    // 44100 and 22050, so nothing is written past the planes.
    const std::int64_t n = std::min(piece, frames - at);
    EXPECT_TRUE(cache.read(key, at, n, planes[0].data() + at, planes[1].data() + at)) << at;
  }
  return planes;
}

// Gives each test a temporary folder and an index over it. The index is taken when options() runs,
// so a test that wants a new one must assign it before it builds the cache; a cache built earlier
// is not switched over.
class AudioCacheTest : public ::testing::Test {
 protected:
  // The default of 88200 frames is 2 s at 44100 Hz and 4 s at 22050 Hz, and decides how many
  // windows a tone splits into. The tests on side files depend on it, since a cache with other
  // chunk frames writes none.
  AudioCache::Options options(std::uint64_t chunkFrames = 88200) {
    AudioCache::Options result;
    result.sourceIndex = index;
    result.chunkFrames = chunkFrames;
    result.backgroundOpenDelay = -1;
    return result;
  }
  // Each index made here opens the same maps folder, so it finds what earlier caches wrote to disk
  // but nothing an earlier index held in memory. The key "tone" is tied to its decoder chunk name,
  // the name under which tests look up the side files.
  std::shared_ptr<SourceIndex> newIndex() {
    auto made = std::make_shared<SourceIndex>(folder.file("maps"), 1ull << 30);
    made->setName("tone", codec::decoderChunkName("tone"));
    return made;
  }

  // Must stay above index: members are initialized in order of declaration, and the initializer of
  // index calls newIndex, which already uses the folder. It is also destroyed after the index for
  // the same reason.
  fixtures::TempFolder folder;
  std::shared_ptr<SourceIndex> index = newIndex();
};

TEST_F(AudioCacheTest, WindowsJoinedEqualTheWholeDecodeAtTheOwnRateAndResampled) {
  const fs::path mp3 = fixtures::makeTone(folder.file("tone.mp3"), 44100, 2, 7.0, {"-c:a", "libmp3lame", "-b:a", "128k"});
  for (const int rate : {44100, 48000}) {
    index = newIndex();
    AudioCache cache(options());
    codec::AudioDecoder whole(mp3.string(), rate, codec::AudioDecoder::Options{});
    const auto frames = static_cast<std::int64_t>(whole.planes()[0].size());
    // The end passed in is the time of the last frame, not the length: 308700 frames at 44100 Hz
    // would give 308699 / 44100, just under 7 s.
    cache.addSource("tone", mp3, rate, (frames - 1) / double(rate));
    const auto joined = readWhole(cache, "tone", frames, 44100);
    // The comparison only says something if the read crosses joints between windows; 7 s in chunks
    // of about 2 s gives at least three windows.
    EXPECT_GE(testing::windowKeys(cache, "tone", 0).size(), 3u) << rate;
    for (int side = 0; side < 2; ++side) {
      double worst = 0;
      for (std::size_t i = 0; i < joined[side].size(); ++i) {
        worst = std::max(worst, double(std::fabs(joined[side][i] - whole.planes()[side][i])));
      }
      // Exactly equal, with no tolerance: a window whose decoder or resampler started cold would
      // differ in its first frames.
      EXPECT_EQ(worst, 0.0) << "rate " << rate << " side " << side;
    }
    EXPECT_TRUE(cache.messages().empty());
  }
}

TEST_F(AudioCacheTest, DecodedWindowsAreTracedUnderTheirAudioName) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 2.0, {"-c:a", "flac"});
  std::vector<float> left(100), right(100);
  core::trace::start({});
  {
    // The cache lives and ends inside the recording, so its work from start to finish is recorded.
    AudioCache cache(options());
    cache.addSource("tone", flac, 44100, 1.9);
    EXPECT_TRUE(cache.read("tone", 0, 100, left.data(), right.data()));
  }
  core::trace::stop();
  std::vector<std::string> notes;
  core::trace::visit([](const core::trace::RecordedThread&) {},
                     [&](const core::trace::EventView& event) {
                       if (event.name == "decode window") notes.emplace_back(event.notes);
                     },
                     true);
  // Without this, a recording that holds no decoded window would pass the loop below with nothing
  // checked.
  ASSERT_FALSE(notes.empty());
  // Only the first line of the notes has to be the audio name. If there is no newline, find gives
  // npos and substr takes the whole note, so a note of one line is compared as well.
  for (const std::string& note : notes) EXPECT_EQ(note.substr(0, note.find('\n')), "audio:tone");
}

TEST_F(AudioCacheTest, AStoredChunkMapOpensWithoutDecodingAndAnotherRateWritesItsFilesOnce) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 5.0, {"-c:a", "flac"});
  const std::string name = codec::decoderChunkName("tone");
  std::vector<float> left(100), right(100);

  // At its own rate: the map is built once and stored; the next run opens from it without
  // building a frame table or decoding anything.
  const auto built = recordedScopes([&] {
    AudioCache cache(options());
    cache.addSource("tone", flac, 44100, 4.9);
    EXPECT_TRUE(cache.read("tone", 0, 100, left.data(), right.data()));
  });
  EXPECT_EQ(std::count(built.begin(), built.end(), "frame table"), 1);
  EXPECT_TRUE(fs::exists(index->chunkMapPath(name)));
  EXPECT_FALSE(fs::exists(index->frameTablePath(name, 44100)));  // not needed at the own rate
  // The new index has nothing in memory, so the map this run opens from has to come from the file
  // checked above.
  index = newIndex();
  const auto stored = recordedScopes([&] {
    AudioCache cache(options());
    cache.addSource("tone", flac, 44100, 4.9);
    Impl& impl = cache.implForTesting();
    Impl::Lock lock(impl.mutex);
    // Opens the source directly instead of reading from it: a read would decode a window, and the
    // recording could no longer show that opening alone needs no decode.
    EXPECT_NE(impl.open(lock, "tone"), nullptr);
  });
  EXPECT_FALSE(contains(stored, "frame table"));
  EXPECT_FALSE(contains(stored, "decode window"));

  // At another rate: one frame table built, the map and the reduced table written; the next run
  // finds both and builds nothing.
  index = newIndex();
  const auto resampled = recordedScopes([&] {
    AudioCache cache(options());
    cache.addSource("tone", flac, 48000, 4.9);
    EXPECT_TRUE(cache.read("tone", 0, 100, left.data(), right.data()));
    Impl& impl = cache.implForTesting();
    std::lock_guard lock(impl.mutex);
    const auto& frameTable = *impl.sources.at("tone").frameTable;
    // At a converted rate the source keeps its frame table in memory, and in the reduced form. At
    // the file's own rate the table is not held, as the background open test further down checks.
    EXPECT_TRUE(frameTable.held);
    EXPECT_TRUE(frameTable.table->reduced());
  });
  EXPECT_EQ(std::count(resampled.begin(), resampled.end(), "frame table"), 1);
  const fs::path tableFile = index->frameTablePath(name, 48000);
  ASSERT_TRUE(fs::exists(tableFile));
  // Taken before the next run, to compare the file with afterwards.
  const auto bytes = fixtures::readBytes(tableFile);
  index = newIndex();
  const auto again = recordedScopes([&] {
    AudioCache cache(options());
    cache.addSource("tone", flac, 48000, 4.9);
    // Frame 96000 is 2 s into the audio at 48000 Hz, so this run also uses the stored table for a
    // place away from the start of the file.
    EXPECT_TRUE(cache.read("tone", 96000, 100, left.data(), right.data()));
  });
  EXPECT_FALSE(contains(again, "frame table"));
  // The absent frame table scope shows that nothing was built; equal bytes show that the stored
  // table was not replaced by a different one.
  EXPECT_EQ(fixtures::readBytes(tableFile), bytes);
}

// Side files written for another decode rate (a 48-kHz file once decoded at its own rate, a chunk
// map the application gives at 48 kHz) are not read at 44.1 kHz: the source decodes as one
// conversion of the whole file does, and its side files are made anew for 44.1 kHz.
TEST_F(AudioCacheTest, SideFilesOfAnotherDecodeRateAreRebuiltNotRead) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 48000, 2, 5.0, {"-c:a", "flac"});
  const std::string name = codec::decoderChunkName("tone");
  {
    // This cache leaves the 48000 Hz side files behind and is gone before the runs at 44100 Hz
    // begin.
    AudioCache cache(options());
    cache.addSource("tone", flac, 48000, 4.9);
    std::vector<float> left(100), right(100);
    EXPECT_TRUE(cache.read("tone", 0, 100, left.data(), right.data()));
  }
  const std::optional<codec::ChunkMap> atOwnRate = index->chunkMap("tone", 48000);
  ASSERT_TRUE(atOwnRate);
  const codec::AudioDecoder whole(flac.string(), 44100, {});
  const auto frames = static_cast<std::int64_t>(whole.planes()[0].size());
  for (const bool fromApplication : {false, true}) {
    SCOPED_TRACE(fromApplication ? "a chunk map from the application" : "the side files on disk");
    index = newIndex();
    // By the second pass the folder already holds the 44100 Hz files made in the first, so the
    // 48000 Hz map is handed to the index directly. Otherwise that pass would meet no map of
    // another rate.
    if (fromApplication) index->applySourceIndex("tone", name, atOwnRate);
    AudioCache cache(options());
    cache.addSource("tone", flac, 44100, 4.9);
    const auto planes = readWhole(cache, "tone", frames, 44100);
    double worst = 0;
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::int64_t i = 0; i < frames; ++i) {
        const auto at = static_cast<std::size_t>(i);
        worst = std::max(worst, static_cast<double>(std::fabs(planes[c][at] - whole.planes()[c][at])));
      }
    }
    // A small tolerance, unlike the exact match of the joined windows above. A 48000 Hz map taken
    // for a 44100 Hz one would put windows at the wrong frames, and a tone shifted like that is
    // off by far more than 1e-4.
    EXPECT_LE(worst, 1e-4);
    // The map counts frames at the decode rate: 5 s are about 220500 frames here, where the map
    // made at 48000 Hz says about 240000.
    EXPECT_EQ(index->chunkMap("tone", 44100)->originalSampleCount, frames);
  }
  EXPECT_TRUE(fs::exists(index->frameTablePath(name, 44100)));
}

TEST_F(AudioCacheTest, WithOtherChunkFramesNothingIsWrittenBesideTheCache) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  AudioCache cache(options(44100));
  // Decoded at 48000 Hz, a case in which the default chunk size writes both a chunk map and a
  // frame table, so an empty folder afterwards is due to the chunk size.
  cache.addSource("tone", flac, 48000, 2.9);
  std::vector<float> left(100), right(100);
  EXPECT_TRUE(cache.read("tone", 0, 100, left.data(), right.data()));
  EXPECT_GE(testing::windowKeys(cache, "tone", 0).size(), 3u);  // chunks of about a second
  // The folder may be absent or present but empty, and both count as nothing written. It must be
  // asked for first, because is_empty throws on a path that does not exist.
  EXPECT_FALSE(fs::exists(folder.file("maps")) && !fs::is_empty(folder.file("maps")));
}

TEST_F(AudioCacheTest, AFileWithoutAudioIsDecodedWholeAndFailsWithItsNotes) {
  const fs::path text = folder.file("notes.txt");
  fixtures::writeBytes(text, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  AudioCache cache(options());
  cache.addSource("text", text, 44100, 1.0);
  // Filled with 0.5, so that the zeros found afterwards can only have been written by the read.
  std::vector<float> left(10, 0.5f), right(10, 0.5f);
  EXPECT_FALSE(cache.read("text", 0, 10, left.data(), right.data()));
  EXPECT_EQ(left, std::vector<float>(10, 0.0f));  // the engine's read clears first
  const auto notes = cache.messages();
  // Two notes, in the order of the attempts: first no frame table can be built, then the whole
  // decode that is tried instead fails as well.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_TRUE(notes[0].starts_with("no frame table for " + text.string() + " (decoded whole): ")) << notes[0];
  EXPECT_TRUE(notes[1].starts_with("cannot decode " + text.string() + ": ")) << notes[1];
  EXPECT_TRUE(notes[1].ends_with("; its notes and stretcher read silence")) << notes[1];
  // Asking again within 2 s neither decodes nor notes again.
  EXPECT_FALSE(cache.read("text", 0, 10, left.data(), right.data()));
  EXPECT_EQ(cache.messages().size(), 2u);
  // Unknown sources read nothing.
  left.assign(10, 0.5f);
  EXPECT_FALSE(cache.read("unknown", 0, 10, left.data(), right.data()));
  float premixLeft[4] = {9, 9, 9, 9}, premixRight[4] = {9, 9, 9, 9};
  // Frames -10 to -7 lie wholly before zero, which a known source answers with silence. The key is
  // looked up first, so an unknown one returns with the buffers untouched.
  EXPECT_FALSE(premix(cache).read("unknown", 0, -10, 4, premixLeft, premixRight, 4));
  EXPECT_EQ(premixLeft[0], 9.0f);  // not even the zeros of a negative start
}

// What the file decodes to, whatever end the source was added with; nothing for what cannot be known.
TEST_F(AudioCacheTest, DecodedFramesAreTheFilesOwnLength) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  const fs::path text = folder.file("notes.txt");
  fixtures::writeBytes(text, {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  AudioCache cache(options());
  // An end of 1e9 s lies far beyond the file, so the 132300 frames expected below cannot have been
  // derived from it.
  cache.addSource("tone", flac, 44100, 1e9);
  cache.addSource("text", text, 44100, 1.0);
  EXPECT_EQ(cache.decodedFrames("tone"), std::optional<std::int64_t>(3 * 44100));
  // Nothing has read or requested this source, so asking for its length is what opened it.
  EXPECT_TRUE(cache.isOpen("tone"));
  EXPECT_EQ(cache.decodedFrames("text"), std::nullopt);
  EXPECT_EQ(cache.decodedFrames("unknown"), std::nullopt);
}

TEST_F(AudioCacheTest, ReAddingWithTheSameNumbersChangesNothingAndOtherNumbersStartAfresh) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 1, 3.0, {"-c:a", "flac"});
  AudioCache cache(options());
  cache.addSource("tone", flac, 44100, 2.9);
  std::vector<float> left(100), right(100);
  ASSERT_TRUE(cache.read("tone", 0, 100, left.data(), right.data()));
  Impl& impl = cache.implForTesting();
  // Locks only for a single look. The addSource calls on the cache between the looks need the
  // mutex themselves and would block if the test kept it.
  auto generation = [&] {
    std::lock_guard lock(impl.mutex);
    return impl.sources.at("tone").generation;
  };
  const std::uint64_t before = generation();
  cache.addSource("tone", flac, 44100, 2.9);
  EXPECT_EQ(generation(), before);
  EXPECT_TRUE(cache.isOpen("tone"));
  {
    std::lock_guard lock(impl.mutex);
    const Impl::Window& window = impl.sources.at("tone").channels.at(0).at(0);
    EXPECT_EQ(window.state, Impl::decoded);
    EXPECT_EQ(window.left, window.right);  // mono: one vector for both sides
    // Four bytes for each frame, with the shared vector counted once: a mono window of 88200
    // frames is 352800 bytes, not twice that.
    EXPECT_EQ(window.bytes, static_cast<std::uint64_t>(window.frames) * 4);
    // The read of 100 frames decoded only the window that holds them, so the total of the cache is
    // that one window.
    EXPECT_EQ(impl.decodedBytes, window.bytes);
  }
  // Only the end differs, 2.5 instead of 2.9. That is enough to close the source, drop its windows
  // and take their bytes off the total.
  cache.addSource("tone", flac, 44100, 2.5);
  EXPECT_GT(generation(), before);
  EXPECT_FALSE(cache.isOpen("tone"));
  std::lock_guard lock(impl.mutex);
  EXPECT_EQ(impl.decodedBytes, 0u);
  EXPECT_TRUE(impl.sources.at("tone").channels.empty());
}

TEST_F(AudioCacheTest, EvictsTheLeastRecentlyUsedUnpinnedWindowsFirst) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 6.0, {"-c:a", "flac"});
  AudioCache::Options limited = options();
  AudioCache cache(limited);
  // Two keys on one file are two separate sources, each with windows and last uses of its own.
  for (const char* key : {"a", "b"}) cache.addSource(key, flac, 44100, 5.9);
  cache.openReader({"a", "b"});  // keeps reads from dropping what lies behind them
  std::vector<float> left(100), right(100);
  // Windows of "a" at 0 and of "b" at 0 and at the second chunk, used in that order.
  ASSERT_TRUE(cache.read("a", 0, 100, left.data(), right.data()));
  ASSERT_TRUE(cache.read("b", 0, 100, left.data(), right.data()));
  // The first chunk ends near frame 88200, so frame 100000 falls into the second window.
  ASSERT_TRUE(cache.read("b", 100000, 100, left.data(), right.data()));
  Impl& impl = cache.implForTesting();
  // Declared after the cache, so the mutex is released before the cache is destroyed at the end of
  // the test.
  std::lock_guard lock(impl.mutex);
  const std::uint64_t windowBytes = impl.sources.at("a").channels.at(0).at(0).bytes;
  // The three windows have to be equally long, because the limits below are counted in whole
  // windows.
  ASSERT_EQ(impl.decodedBytes, 3 * windowBytes);
  // Trimming goes on until no more than the given bytes are left. From three windows down to two
  // means dropping one, and "a" at 0 was read first.
  impl.trim(nullptr, 2 * windowBytes);
  EXPECT_EQ(impl.sources.at("a").channels.at(0).at(0).state, Impl::idle);
  EXPECT_EQ(impl.sources.at("b").channels.at(0).at(0).state, Impl::decoded);

  // Equal last uses go in key, channel, window key order; pinned windows stay.
  auto& b = impl.sources.at("b").channels.at(0);
  auto second = b.begin();
  ++second;
  // Makes a tie by hand: both windows of "b" now carry the same last use, so only the order of
  // their keys can tell them apart.
  b.at(0).lastUse = second->second.lastUse;
  second->second.pins = 1;
  // A limit of 0 cannot be reached while a window is pinned. The trim drops what it may and stops
  // with the bytes of the pinned window still counted.
  impl.trim(nullptr, 0);
  EXPECT_EQ(b.at(0).state, Impl::idle);
  EXPECT_EQ(second->second.state, Impl::decoded);
  EXPECT_EQ(impl.decodedBytes, windowBytes);
  // The pin was set by hand and no decode stands behind it, so nothing else would take it off.
  second->second.pins = 0;
}

TEST_F(AudioCacheTest, ReadsBeforeFrameZeroAreSilenceAndLoadOnlyWhatTheyNeed) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 5.0, {"-c:a", "flac"});
  AudioCache cache(options());
  cache.addSource("tone", flac, 44100, 4.9);
  std::vector<float> left(150, 9.0f), right(150, 9.0f);
  // Asks for frames -100 to -51 only, but passes a capacity of 150, and it is the capacity that is
  // cleared.
  EXPECT_TRUE(premix(cache).read("tone", 0, -100, 50, left.data(), right.data(), 150));
  EXPECT_EQ(left, std::vector<float>(150, 0.0f));  // the first capacity floats
  // Nothing from frame 0 on was asked for, so the first window is not even queued.
  EXPECT_EQ(windowState(cache, "tone", 0, 0), Impl::idle);

  // Frames -100 to 49: the first 100 floats are silence, and frame 0 lands at index 100, frame 49
  // at index 149.
  ASSERT_TRUE(premix(cache).read("tone", 0, -100, 150, left.data(), right.data(), 150));
  codec::AudioDecoder whole(flac.string(), 44100, codec::AudioDecoder::Options{});
  for (int i = 0; i < 100; ++i) ASSERT_EQ(left[i], 0.0f);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(left[100 + i], whole.planes()[0][i]) << i;
  const auto keys = testing::windowKeys(cache, "tone", 0);
  ASSERT_GE(keys.size(), 2u);
  // The first window covered the 50 real frames, so the second was left alone.
  EXPECT_EQ(windowState(cache, "tone", 0, keys[1]), Impl::idle);
}

TEST_F(AudioCacheTest, AReadPastTheEndIsServedOnlyWhenTheEndIsKnown) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 2.0, {"-c:a", "flac"});
  codec::AudioDecoder whole(flac.string(), 44100, codec::AudioDecoder::Options{});
  const auto frames = static_cast<std::int64_t>(whole.planes()[0].size());
  std::vector<float> left(1000, 9.0f), right(1000, 9.0f);
  {
    AudioCache cache(options());
    cache.addSource("tone", flac, 44100, (frames - 1) / 44100.0);
    // Starts 500 frames before the end and asks for 1000. Index 499 receives the last frame, and
    // from index 500 on there is nothing to give.
    EXPECT_TRUE(premix(cache).read("tone", 0, frames - 500, 1000, left.data(), right.data(), 1000));
    EXPECT_EQ(left[499], whole.planes()[0][frames - 1]);
    EXPECT_EQ(left[500], 9.0f);  // nothing written past the end
    // The engine's exact read says whether every overlapping window was decoded.
    EXPECT_TRUE(cache.read("tone", frames - 500, 1000, left.data(), right.data()));
  }
  AudioCache unknownEnd(options());
  // An end of -1 leaves the end unknown. The 500 frames past the last one then cannot be told from
  // frames still to come, and the same read fails.
  unknownEnd.addSource("tone", flac, 44100, -1);
  EXPECT_FALSE(premix(unknownEnd).read("tone", 0, frames - 500, 1000, left.data(), right.data(), 1000));
}

TEST_F(AudioCacheTest, QueuedWindowsDecodeMostUrgentFirstThenInKeyChannelAndWindowOrder) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  AudioCache::Options single = options();
  // With a single decoder thread the windows are decoded one after another, so their last uses can
  // be compared as an order.
  single.decoderThreads = 1;
  AudioCache cache(single);
  for (const char* key : {"c", "b", "a"}) cache.addSource(key, flac, 44100, 2.9);
  std::vector<float> left(10), right(10);
  // Opens all three sources, so that their windows are known before any are scheduled by hand.
  for (const char* key : {"c", "b", "a"}) ASSERT_TRUE(cache.read(key, 0, 10, left.data(), right.data()));
  Impl& impl = cache.implForTesting();
  {
    // All requests land before the decoder thread can see any of them.
    std::lock_guard lock(impl.mutex);
    for (auto& [key, source] : impl.sources) {
      for (auto& [windowKey, window] : source.channels[0]) {
        // Puts decoded windows back to idle; a window still decoded would not be queued again and
        // would keep its old last use.
        if (window.state == Impl::decoded) impl.dropWindow(key, 0, window);
      }
    }
  }
  {
    Impl::Lock lock(impl.mutex);
    // The range up to 200000 takes in every window of a 3 s file, which has 132300 frames. The
    // keys are scheduled in the order c, b, a, so an order by arrival would fail the checks below.
    for (const char* key : {"c", "b", "a"}) impl.scheduleWindows(impl.sources.at(key), 0, 0, 200000, 5.0);
    // A smaller number is more urgent. Frames 100000 to 100100 touch only the second window of
    // "c", which was already queued at 5.0 and now moves ahead of all the others.
    impl.scheduleWindows(impl.sources.at("c"), 0, 100000, 100100, 1.0);  // more urgent
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(impl.mutex);
    for (const auto& [key, source] : impl.sources) {
      for (const auto& [windowKey, window] : source.channels.at(0)) {
        if (window.state == Impl::queued || window.state == Impl::decoding) return false;
      }
    }
    return true;
  }));
  const std::int64_t second = testing::windowKeys(cache, "a", 0).at(1);
  std::lock_guard lock(impl.mutex);
  auto use = [&](const char* key, std::int64_t window) { return impl.sources.at(key).channels.at(0).at(window).lastUse; };
  // Expected order: second of "c", then "a" at 0, second of "a", "b" at 0, second of "b", and last
  // "c" at 0. The urgent request moved one window of "c", not the whole source.
  EXPECT_LT(use("c", second), use("a", 0));
  EXPECT_LT(use("a", 0), use("a", second));
  EXPECT_LT(use("a", second), use("b", 0));
  EXPECT_LT(use("b", second), use("c", 0));
}

TEST_F(AudioCacheTest, EarlyRequestsKeepTheLatest64AndOpenTheSource) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  AudioCache cache(options());
  Impl& impl = cache.implForTesting();
  {
    // Marked as opening, so that no decoder thread opens it before the requests are counted.
    std::lock_guard lock(impl.mutex);
    // Adding and marking share one lock. With the cache's own addSource the mutex would be free in
    // between, and a decoder thread could start opening.
    impl.addSource("tone", flac, 44100, 2.9);
    impl.sources.at("tone").state = Impl::sourceOpening;
  }
  // Request i starts at frame i * 100. The 65th pushes out request 0, which leaves request 1 at
  // frame 100 in front and request 64 at frame 6400 at the back.
  for (int i = 0; i < 65; ++i) cache.request("tone", 0, {i * 100, i * 100 + 10, double(i)});
  {
    std::lock_guard lock(impl.mutex);
    const auto& early = impl.sources.at("tone").earlyRequests;
    ASSERT_EQ(early.size(), 64u);
    EXPECT_EQ(early.front().first, 100);
    EXPECT_EQ(early.back().first, 6400);
    // Hands the source back to the decoder threads, which can now open it and serve the requests
    // that were kept.
    impl.sources.at("tone").state = Impl::sourceAdded;
  }
  // The state was changed by hand, so the threads waiting on it have to be woken by hand too.
  impl.changed.notify_all();
  ASSERT_TRUE(eventually([&] { return windowState(cache, "tone", 0, 0) == Impl::decoded; }));
  EXPECT_TRUE(cache.isOpen("tone"));
}

TEST_F(AudioCacheTest, AMissingWindowIsTriedAgainOnlyTwoSecondsLater) {
  // The file is not there yet: the source is decoded whole, and its one window goes missing. (A
  // file removed once the source has opened it is still read: the cache holds it open.)
  const fs::path gone = folder.file("gone.flac");
  AudioCache cache(options());
  testing::ManualClock clock;
  clock.install(cache);
  cache.addSource("tone", gone, 44100, 2.9);
  std::vector<float> left(10), right(10);
  EXPECT_FALSE(cache.read("tone", 0, 10, left.data(), right.data()));
  ASSERT_EQ(windowState(cache, "tone", 0, 0), Impl::missing);
  clock.advance(cache, 1.5);
  cache.request("tone", 0, {0, 10, 0.0});
  // Looked at right after the request: one that was accepted would have left the window queued or
  // decoding.
  EXPECT_EQ(windowState(cache, "tone", 0, 0), Impl::missing);
  // The file appears only after the early request was turned down, so that check cannot depend on
  // whether the file is there.
  fixtures::makeTone(gone, 44100, 2, 3.0, {"-c:a", "flac"});
  // 1.5 s and 0.5 s make the full 2 s since the failure, and from then on a request is taken up
  // again.
  clock.advance(cache, 0.5);
  cache.request("tone", 0, {0, 10, 0.0});
  EXPECT_TRUE(eventually([&] { return windowState(cache, "tone", 0, 0) == Impl::decoded; }));
}

// The cache reads the file a source opened: another file renamed into place under the path is not
// read; a file whose audio is rewritten in place is noted, naming the file, and the source is
// opened again, so that the read that met the change, and every later one, reads the file as it is
// now, chunk map and all.
TEST_F(AudioCacheTest, ASourceReadsTheFileItOpenedAndOpensAgainAFileChangedInPlace) {
  const fs::path path = folder.file("tone.flac");
  const fs::path first = fixtures::makeTone(folder.file("first.flac"), 44100, 2, 5.0, {"-c:a", "flac"});
  const fs::path other = folder.file("other.flac");
  // Differs from the first file in pitch and in length, 6 s against 5 s, so both samples and frame
  // counts tell which file was read.
  fixtures::ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*1000*t)|0.5*sin(2*PI*1500*t):s=44100:d=6", "-c:a",
                    "flac", other.string()});
  const std::vector<float> firstFrames = fixtures::ffmpegDecode(first);
  const std::vector<float> otherFrames = fixtures::ffmpegDecode(other);
  const auto matches = [](const std::vector<std::vector<float>>& planes, const std::vector<float>& reference,
                          std::int64_t from) {
    for (std::size_t i = 0; i < planes[0].size(); ++i) {
      // The reference holds left and right interleaved, the planes hold them apart: frame 100000
      // is found at 200000 and 200001.
      const std::size_t at = 2 * (static_cast<std::size_t>(from) + i);
      if (planes[0][i] != reference[at] || planes[1][i] != reference[at + 1]) return false;
    }
    return true;
  };
  // Once no decode of the source runs, every decoded window goes.
  const auto dropWindows = [](AudioCache& cache) {
    Impl& impl = cache.implForTesting();
    // Reads the window states without locking, so the caller must hold the mutex.
    const auto busy = [&] {
      for (const auto& [windowKey, window] : impl.sources.at("tone").channels.at(0)) {
        if (window.state == Impl::queued || window.state == Impl::decoding) return true;
      }
      return false;
    };
    // A decode still under way would finish after the drop and put old audio back. ASSERT_TRUE
    // leaves the enclosing function with a plain return, which is why this lambda returns nothing.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(impl.mutex);
      return !busy();
    }));
    std::lock_guard lock(impl.mutex);
    for (auto& [windowKey, window] : impl.sources.at("tone").channels.at(0)) {
      if (window.state == Impl::decoded) impl.dropWindow("tone", 0, window);
    }
  };
  // Returns the samples, so whether the read was served goes out through the reference; callers
  // look at it after comparing.
  const auto readAt = [](AudioCache& cache, std::int64_t from, bool& served) {
    std::vector<std::vector<float>> planes(2, std::vector<float>(1000));
    served = cache.read("tone", from, 1000, planes[0].data(), planes[1].data());
    return planes;
  };
  bool served = false;
  {
    fs::copy_file(first, path);
    AudioCache cache(options());
    cache.addSource("tone", path, 44100, 4.9);
    ASSERT_TRUE(matches(readAt(cache, 0, served), firstFrames, 0));
    ASSERT_TRUE(served);
    dropWindows(cache);
    fs::copy_file(other, folder.file("renamed.flac"));
    // Renaming changes which file the path leads to and leaves the bytes of the opened one alone.
    // Copying straight onto the path would rewrite those bytes, which is the second case below.
    fs::rename(folder.file("renamed.flac"), path);
    // Frame 100000 lies in a window not held in memory, so this read has to go to the file.
    EXPECT_TRUE(matches(readAt(cache, 100000, served), firstFrames, 100000)) << "the file renamed over is not read";
    EXPECT_TRUE(served);
    EXPECT_TRUE(cache.messages().empty());
  }
  // After the rename the path holds the other tone, so the first one is copied back before the
  // second case starts.
  fs::copy_file(first, path, fs::copy_options::overwrite_existing);
  index = newIndex();
  AudioCache cache(options());
  cache.addSource("tone", path, 44100, 4.9);
  ASSERT_TRUE(matches(readAt(cache, 0, served), firstFrames, 0));
  dropWindows(cache);
  // In place: the same file, with the other file's bytes.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << core::readFile(other);
  // A window decoded from the old bytes since the last drop would be served from memory and hide
  // the change.
  dropWindows(cache);
  // Frame 200000 exists in both files, so the source looks for it by the old map and meets the new
  // bytes there.
  EXPECT_TRUE(matches(readAt(cache, 200000, served), otherFrames, 200000)) << "the read that met the change";
  EXPECT_TRUE(served);
  ASSERT_EQ(cache.messages().size(), 1u);
  EXPECT_TRUE(cache.messages()[0].starts_with("cannot decode " + path.string() + ": ")) << cache.messages()[0];
  // Frame 240000 lies past the 220500 frames of the first file and can only be reached with a map
  // made from the new one.
  EXPECT_TRUE(matches(readAt(cache, 240000, served), otherFrames, 240000)) << "the file as it is now";
  EXPECT_TRUE(served);
  EXPECT_EQ(cache.decodedFrames("tone"), std::optional<std::int64_t>(6 * 44100)) << "its own chunk map";
}

TEST_F(AudioCacheTest, HeldBackgroundWorkWaitsWhileRequestsAreServedAtOnce) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  AudioCache cache(options());
  testing::ManualClock clock;
  clock.install(cache);
  cache.holdBackground(1000000000);
  // Converted from 44100 to 48000 Hz and only prefetched, so opening it counts as background work
  // that the hold keeps back.
  cache.prefetchSource("probe", flac, 48000, 2.9, 1.0);
  cache.addSource("play", flac, 44100, 2.9);
  cache.request("play", 0, {0, 100, 0.0});
  ASSERT_TRUE(eventually([&] { return windowState(cache, "play", 0, 0) == Impl::decoded; }));
  Impl& impl = cache.implForTesting();
  auto probeWanted = [&] {
    std::lock_guard lock(impl.mutex);
    return impl.sources.at("probe").prefetchWanted;
  };
  // Looked at after "play" was decoded. The decoder threads have been at work by then and still
  // left the prefetch waiting.
  EXPECT_TRUE(probeWanted());
  // Ends the hold on the manual clock, so the test does not have to wait in real time.
  clock.advance(cache, 1.0);
  EXPECT_TRUE(eventually([&] { return !probeWanted() && cache.isOpen("probe"); }));  // resampled: opened at once
}

TEST_F(AudioCacheTest, ASourceAtItsOwnRateOpensInTheBackgroundAfterTheDelay) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  AudioCache::Options delayed = options();
  delayed.backgroundOpenDelay = 5.0;
  AudioCache cache(delayed);
  testing::ManualClock clock;
  clock.install(cache);
  Impl& impl = cache.implForTesting();
  cache.prefetchSource("tone", flac, 44100, 2.9, 1.0);
  // The due time can be set from another thread, so the clock may move only once it is there.
  // Moved sooner, the 5 s would count from the later time and the steps below would not add up.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(impl.mutex);
    return impl.sources.at("tone").backgroundOpenDue;
  }));
  EXPECT_FALSE(cache.isOpen("tone"));
  clock.advance(cache, 4.0);
  // Real time, not the manual clock: gives the decoder threads a chance to open the source too
  // early before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cache.isOpen("tone"));
  // 4.0 s and 1.0 s reach the delay of 5.0 s exactly, and a source that is just due is opened.
  clock.advance(cache, 1.0);
  ASSERT_TRUE(eventually([&] { return cache.isOpen("tone"); }));
  std::lock_guard lock(impl.mutex);
  EXPECT_FALSE(impl.sources.at("tone").frameTable->held);  // not kept at its own rate
  EXPECT_TRUE(impl.sources.at("tone").chunkMap);
}

TEST_F(AudioCacheTest, AStoredChunkMapThatDoesNotFitIsRebuilt) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 8.0, {"-c:a", "flac"});
  const std::string name = codec::decoderChunkName("tone");
  // The map the file really has, with its third chunk claiming three times its frames.
  codec::ChunkMap bad;
  {
    AudioCache cache(options());
    cache.addSource("tone", flac, 44100, 7.9);
    std::vector<float> left(10), right(10);
    ASSERT_TRUE(cache.read("tone", 0, 10, left.data(), right.data()));
    bad = *index->chunkMap("tone", 44100);
  }
  ASSERT_GE(bad.chunks.size(), 4u);
  // With chunks of 88200 frames this one now claims 264600. The first two still start and end
  // where they should, and the error shows only once the third is needed.
  bad.chunks[2].sampleLength *= 3;
  // First frame of the third chunk, the sum of the two before it: about 176400.
  const std::int64_t third = bad.chunks[0].sampleLength + bad.chunks[1].sampleLength;

  // decodeFirst chooses when the bad chunk is met: by the read that opens the source, or after the
  // source has already served audio by the bad map. Each case has its own note.
  struct Case {
    bool decodeFirst;
    std::string note;
  };
  for (const Case& c : {Case{false, " did not fit it: rebuilt"}, Case{true, " does not fit it (rebuilt for the next play)"}}) {
    index = newIndex();
    // Goes into a fresh index before the cache is built, so the source opens with the bad map and
    // not with the good one on disk.
    index->applySourceIndex("tone", name, bad);
    AudioCache cache(options());
    cache.addSource("tone", flac, 44100, 7.9);
    std::vector<float> left(10), right(10);
    if (c.decodeFirst) {
      ASSERT_TRUE(cache.read("tone", 0, 10, left.data(), right.data()));
    }
    // The result is left unchecked here, because the two cases part ways: one goes on to serve the
    // chunk, the other fails it.
    cache.read("tone", third + 100, 10, left.data(), right.data());
    const auto notes = cache.messages();
    ASSERT_FALSE(notes.empty()) << c.note;
    EXPECT_EQ(notes[0], "the chunk map of " + flac.string() + c.note);
    if (!c.decodeFirst) {
      // The rebuilt map serves the read.
      EXPECT_TRUE(cache.read("tone", third + 100, 10, left.data(), right.data()));
    } else {
      ASSERT_EQ(notes.size(), 2u);
      // Chunks are numbered from zero in the note, so chunk 2 is the third one, the one that was
      // changed.
      EXPECT_TRUE(notes[1].starts_with("cannot decode " + flac.string() + ": chunk 2 decoded to ")) << notes[1];
    }
    // Holds in both cases. The index may have a new map or none by now, as long as the bad one is
    // gone.
    EXPECT_NE(index->chunkMap("tone", 44100), std::optional<codec::ChunkMap>(bad));
  }
}

TEST_F(AudioCacheTest, ReadersCollectHoldAndPassWindows) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 5.0, {"-c:a", "flac"});
  AudioCache cache(options());
  cache.addSource("tone", flac, 44100, 4.9);
  const std::int32_t reader = cache.openReader({"tone"});
  cache.request("tone", 0, {0, 44100 * 5, 0.0});
  // The windows follow from the chunk map, so their keys can be listed only once the source is
  // open.
  ASSERT_TRUE(eventually([&] { return cache.isOpen("tone"); }));
  const auto keys = testing::windowKeys(cache, "tone", 0);
  ASSERT_GE(keys.size(), 3u);
  ASSERT_TRUE(eventually([&] {
    for (const auto key : keys) {
      if (windowState(cache, "tone", 0, key) != Impl::decoded) return false;
    }
    return true;
  }));
  // Decoded is not yet held: a reader holds a window only after collectDecoded has handed it out.
  EXPECT_FALSE(cache.isRangeHeld(reader, "tone", 0, 10));
  const auto collected = cache.collectDecoded(reader);
  EXPECT_EQ(collected.size(), keys.size());
  EXPECT_TRUE(cache.collectDecoded(reader).empty());  // handed out once
  // The range reaches 10 frames into the third window, so all three have to be held for this to be
  // true.
  EXPECT_TRUE(cache.isRangeHeld(reader, "tone", 0, keys[2] + 10));
  EXPECT_TRUE(cache.isFrameHeld(reader, "tone", keys[1]));
  // A number that no reader was opened under holds nothing, although the windows are decoded.
  EXPECT_FALSE(cache.isRangeHeld(reader + 1, "tone", 0, 10));

  // Passing the second window releases the first.
  EXPECT_EQ(cache.advanceReader(reader, "tone", 0, keys[1] + 5), std::vector<std::int64_t>{0});
  // No other reader holds the window, so passing it also frees its audio.
  EXPECT_EQ(windowState(cache, "tone", 0, 0), Impl::idle);
  EXPECT_FALSE(cache.isFrameHeld(reader, "tone", 5));
  const auto only = cache.releaseReader(reader);
  // Gives back what the reader still held: every window except the first, which it had already
  // passed.
  EXPECT_EQ(only.size(), keys.size() - 1);
  EXPECT_EQ(only.front(), (AudioCache::HeldWindow{"tone", keys[1]}));
}

TEST_F(AudioCacheTest, ClosingAReaderKeepsTenSecondsFromItsPosition) {
  const fs::path flac = fixtures::makeTone(folder.file("tone.flac"), 22050, 2, 20.0, {"-c:a", "flac"});
  AudioCache cache(options());
  cache.addSource("tone", flac, 22050, 19.9);  // chunks of about 4 s
  const std::int32_t reader = cache.openReader({"tone"});
  cache.request("tone", 0, {0, 22050 * 20, 0.0});
  ASSERT_TRUE(eventually([&] { return cache.isOpen("tone"); }));
  const auto keys = testing::windowKeys(cache, "tone", 0);
  // 20 s at 22050 Hz are 441000 frames, which makes five chunks of 88200. The limits worked out
  // below depend on that number.
  ASSERT_EQ(keys.size(), 5u);
  ASSERT_TRUE(eventually([&] {
    for (const auto key : keys) {
      if (windowState(cache, "tone", 0, key) != Impl::decoded) return false;
    }
    return true;
  }));
  const std::int64_t position = keys[1] + 100;
  cache.advanceReader(reader, "tone", 0, position);  // drops the first window, passed
  cache.closeReader(reader);
  // Kept: the windows that end after the position and start before it + 10 s (220500 frames).
  for (std::size_t i = 1; i < keys.size(); ++i) {
    // With windows about 88200 frames apart, the position is near 88300 and the limit near 308800.
    // The windows at 88200, 176400 and 264600 start before it and stay; the one at 352800 goes.
    const bool kept = keys[i] < position + 220500;
    EXPECT_EQ(windowState(cache, "tone", 0, keys[i]), kept ? Impl::decoded : Impl::idle) << i;
  }
  // Named outright, so that the test fails if the limit ever lies behind the last window and the
  // loop above expects nothing to be dropped.
  EXPECT_EQ(windowState(cache, "tone", 0, keys[4]), Impl::idle);
}

TEST_F(AudioCacheTest, NotesAndSourcesStayBounded) {
  AudioCache cache(options());
  Impl& impl = cache.implForTesting();
  // Held for the whole test, so no decoder thread can take up a source while they are being
  // counted.
  std::lock_guard lock(impl.mutex);
  for (int i = 0; i < 1100; ++i) impl.noteMessage("note " + std::to_string(i));
  // Repeats a text noted before, and the count stays at the limit with it as well.
  impl.noteMessage("note 1");
  EXPECT_EQ(impl.notes.size(), 1000u);
  // 4100 sources against a limit of 4096 means four have to go, and by the order of adding these
  // are k0 to k3. The file need not exist, since nothing is opened here.
  for (int i = 0; i < 4100; ++i) impl.addSource("k" + std::to_string(i), folder.file("x.flac"), 44100, 1);
  EXPECT_EQ(impl.sources.size(), 4096u);
  EXPECT_FALSE(impl.sources.contains("k0"));  // the least recently added idle ones went
  EXPECT_TRUE(impl.sources.contains("k4099"));
}

}  // namespace
}  // namespace tessaro::audio_engine::render
