/*
 * Checks the table that AudioInformation holds of a source's packets and what is built on it:
 * resume points, chunk maps, reduced records and chunk names. The tests of full tables encode
 * short tones into a temporary folder and compare the table with an independent answer, such as
 * AudioDecoder's decode of the whole file or ffprobe's output. The chunk-map tests need no audio:
 * they run on entries made by uniformEntries, with sums that can be done by hand. The
 * reduced-table test fills a FrameTableRecord itself, makes a table of it and asks that table for
 * a record again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/frames/decoder_chunk_name.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/codec/tests/file_byte_source.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// Adds the entries up in 64 bits, apart from the table's own total, so that a total which has
// drifted from its entries shows.
std::int64_t sumOfOutputFrames(const AudioInformation& table) {
  std::int64_t sum = 0;
  for (const FramePacket& entry : table.entries()) sum += entry.outputFrames;
  return sum;
}

TEST(FrameTable, ResumePointsOnlyWhenTheRateChanges) {
  TempFolder folder;
  const auto mp3 = testing::makeTone(folder.file("tone.mp3"), 44100, 2, 1.0, {"-c:a", "libmp3lame"});
  // The source is already at 44100 Hz, so nothing is resampled and there is no resampler state to
  // resume.
  const AudioInformation own(mp3.string(), 44100);
  EXPECT_TRUE(own.resumePoints().empty());
  EXPECT_EQ(own.formatContext(), nullptr);

  const AudioInformation resampled(mp3.string(), 48000);
  std::size_t stamped = 0;
  // Only entries with a time stamp get a resume point, so the number of stamped entries is the
  // number of points expected.
  for (const FramePacket& entry : resampled.entries()) stamped += entry.hasPts ? 1 : 0;
  EXPECT_EQ(resampled.resumePoints().size(), stamped);
  EXPECT_EQ(resampled.resumePoints().begin()->first, 0);
  // An MP3 decoder started mid-source warms up on earlier frames: its points give only where
  // they are in the input, with no carried samples to keep.
  std::int64_t before = 0;
  // `before` is the count of samples decoded from all earlier entries. It is compared first and
  // advanced afterwards, also for entries without a point; otherwise every later position would be
  // off by the entries left out.
  for (std::size_t i = 0; i < resampled.entries().size(); ++i) {
    const auto point = resampled.resumePoints().find(static_cast<std::int32_t>(i));
    if (point != resampled.resumePoints().end()) {
      EXPECT_EQ(point->second.inputPosition, before) << "entry " << i;
      EXPECT_EQ(point->second.sampleCount, 0);
      EXPECT_TRUE(point->second.carriedSamples.empty());
    }
    before += resampled.entries()[i].decodedSamples;
  }

  EXPECT_EQ(resampled.stream().codecName, "mp3");
  EXPECT_EQ(resampled.stream().sampleRate, 44100);
  EXPECT_EQ(resampled.stream().channels, 2);
  EXPECT_FALSE(resampled.stream().uncertainCodec);
  EXPECT_EQ(resampled.stream().timeBaseDenominator, resampled.stream().timeBaseDenominatorAgain);
}

// A point carries the samples decoded just before its entry only for a codec whose chunk decodes
// read them (Opus, WMA); a Vorbis decoder, as an MP3 one, warms its resampler up on earlier frames,
// and its points give where they are in the part's input alone.
struct CarriedCase {
  const char* file;
  std::vector<std::string> encode;
  bool carries;
};

class FrameTableCarried : public ::testing::TestWithParam<CarriedCase> {};

TEST_P(FrameTableCarried, APointCarriesTheSamplesDecodedJustBeforeItsEntryWhereChunkDecodesReadThem) {
  TempFolder folder;
  const CarriedCase& format = GetParam();
  const auto file = testing::makeTone(folder.file(format.file), 48000, 2, 1.0, format.encode);
  // The 48000-Hz source is asked for at 44100 Hz, because a table at the source's own rate would
  // have no resume points to look at.
  const AudioInformation table(file.string(), 44100);
  // At its own rate the decode is the decoder's planar floats themselves.
  const AudioDecoder own(file.string(), 48000, {});
  // Nothing comes before the first entry, so its point has position 0 and no carried samples,
  // whichever codec is used.
  const ResumePoint& first = table.resumePoints().begin()->second;
  EXPECT_EQ(table.resumePoints().begin()->first, 0);
  EXPECT_EQ(first.sampleCount, 0);
  EXPECT_EQ(first.inputPosition, 0);
  std::int64_t before = 0;
  std::size_t checked = 0;
  for (std::size_t i = 0; i < table.entries().size(); ++i) {
    const auto found = table.resumePoints().find(static_cast<std::int32_t>(i));
    // The position is taken before this entry's samples are added, and the sum is advanced before
    // any `continue`, so that entries skipped below still count towards later positions.
    const std::int64_t position = before;
    before += table.entries()[i].decodedSamples;
    if (found == table.resumePoints().end()) continue;
    const ResumePoint& point = found->second;
    ASSERT_EQ(point.inputPosition, position) << format.file << " entry " << i;
    if (!format.carries) {
      EXPECT_EQ(point.sampleCount, 0) << format.file << " entry " << i;
      EXPECT_TRUE(point.carriedSamples.empty()) << format.file << " entry " << i;
      ++checked;
      continue;
    }
    // A point less than 64 samples into the input has no full 64 samples before it, and the
    // comparison below would start ahead of the plane's first sample.
    if (point.inputPosition < 64) continue;
    ASSERT_EQ(point.sampleCount, 64) << format.file << " entry " << i;
    ASSERT_EQ(point.carriedSamples.size(), 2u);
    for (std::size_t channel = 0; channel < 2; ++channel) {
      // Carried samples are kept as raw bytes, one buffer for each channel: 64 floats of 4 bytes
      // make 256. They are copied into floats before comparing, so that values are compared and
      // the byte buffer is never read through a float pointer.
      ASSERT_EQ(point.carriedSamples[channel].size(), 64u * sizeof(float));
      std::vector<float> carried(64);
      std::memcpy(carried.data(), point.carriedSamples[channel].data(), 64 * sizeof(float));
      // The carried samples end right before the entry: a point at input position 960 has to hold
      // samples 896 to 959 of the decode at the source's rate. This works because positions count
      // source samples, not output frames.
      const auto from = own.planes()[channel].begin() + (point.inputPosition - 64);
      EXPECT_EQ(carried, std::vector<float>(from, from + 64)) << format.file << " entry " << i << " channel " << channel;
    }
    ++checked;
  }
  // Entries without a point or too near the start are passed over, so without this bound a table
  // with hardly any points would pass unchecked.
  EXPECT_GT(checked, 10u) << format.file;
}

// A case's name in a test's: its file's name, with '_' for the dot and dashes.
std::string caseName(const char* file) {
  // GoogleTest accepts only letters, digits and underscores in a parameter's name, and no name
  // twice in a suite: "tone.opus" becomes "tone_opus", and the files of one suite must still
  // differ after the replacement.
  std::string name = file;
  for (char& c : name) c = (c == '.' || c == '-') ? '_' : c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameTableCarried,
                         ::testing::Values(CarriedCase{"tone.opus", {"-c:a", "libopus"}, true},
                                           CarriedCase{"tone.wma", {"-c:a", "wmav2"}, true},
                                           CarriedCase{"tone.ogg", {"-c:a", "libvorbis"}, false}),
                         [](const auto& info) { return caseName(info.param.file); });

// `uncertain` is the value expected of the stream's uncertainCodec flag; of the cases below only
// the Ogg Vorbis one sets it.
struct TableCase {
  const char* file;
  int rate;
  std::vector<std::string> encode;
  bool uncertain;
};

class FrameTableTotals : public ::testing::TestWithParam<TableCase> {};

TEST_P(FrameTableTotals, EqualTheWholeFileDecodeAndFfprobesPriming) {
  TempFolder folder;
  const TableCase& format = GetParam();
  const auto file = testing::makeTone(folder.file(format.file), format.rate, 2, 1.1, format.encode);
  // The read interval stops ffprobe after one packet, since the samples to skip at the start are
  // told in the first packet's side data.
  const nlohmann::json probe =
      testing::ffprobe({"-show_entries", "packet=pts:packet_side_data", "-read_intervals", "%+#1", file.string()});
  // Stays 0 when the first packet has no skip_samples entry, and the table then has to report no
  // priming either. The default empty array below covers a packet with no side data at all.
  std::uint32_t skip = 0;
  for (const auto& side : probe["packets"][0].value("side_data_list", nlohmann::json::array())) {
    if (side.contains("skip_samples")) skip = side["skip_samples"].get<std::uint32_t>();
  }
  // The same `skip` is expected at both rates, so priming is counted in source samples and does
  // not scale with the output rate. Frames and duration, in contrast, follow the output rate.
  for (const int rate : {format.rate, 48000}) {
    const AudioInformation table(file.string(), rate);
    const AudioDecoder decoder(file.string(), rate, {});
    // Three counts have to agree: the table's total, the sum over its entries and the length of a
    // real decode. A rounding slip of one frame in a single entry would break the last comparison.
    EXPECT_EQ(table.totalOutputFrames(), sumOfOutputFrames(table));
    EXPECT_EQ(table.totalOutputFrames(), decoder.frames()) << format.file << " at " << rate;
    EXPECT_DOUBLE_EQ(table.duration(), static_cast<double>(table.totalOutputFrames()) / rate);
    EXPECT_EQ(table.primingSamples(), skip) << format.file;
    EXPECT_EQ(table.stream().uncertainCodec, format.uncertain) << format.file;
    // An entry's index must be its place in the list, as chunks and resume points refer to entries
    // by that number.
    for (std::size_t i = 0; i < table.entries().size(); ++i) ASSERT_EQ(table.entries()[i].index, static_cast<int>(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FrameTableTotals,
                         ::testing::Values(TableCase{"a.mp3", 44100, {"-c:a", "libmp3lame"}, false},
                                           TableCase{"a.m4a", 44100, {"-c:a", "aac"}, false},
                                           TableCase{"a.flac", 44100, {"-c:a", "flac"}, false},
                                           TableCase{"a.ogg", 44100, {"-c:a", "libvorbis"}, true},
                                           TableCase{"a.wav", 48000, {"-c:a", "pcm_s16le"}, false}),
                         [](const auto& info) { return caseName(info.param.file); });

// Every entry's output frames are what converting its frame gives within a conversion from the
// start: decoded on its own as a one-entry chunk, each entry comes out at exactly that length, and
// all of them joined are the whole-file decode. The counts are measured, not converted, for the
// usual rates, afresh for each part of a stream that changes its rate part way (also back to an
// earlier part's); a rate whose period is too long to measure and frames of more than a second
// are counted by converting.
struct CountCase {
  const char* file;
  int rate;
  double seconds;
  std::vector<std::string> encode;
  std::vector<int> joinedRates = {};  // later parts of the file at these rates, joined byte for byte
};

// How a decoder started mid-way meets a change of rate is the chunk decoding's own matter; the
// lengths still have to be those of the table.
bool samplesCompared(const CountCase& format) { return format.joinedRates.empty(); }

class FrameTableCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(FrameTableCounts, EachEntryIsAsLongAsItsFrameDecodedWithinTheWholeSource) {
  TempFolder folder;
  const CountCase& format = GetParam();
  auto file = testing::makeTone(folder.file(format.file), format.rate, 2, format.seconds, format.encode);
  // Each part gets its own name from the number of parts so far ("part1-rejoined.mp3",
  // "part2-rejoined.mp3"), and the result gets another prefix, so no input is overwritten while
  // the parts are being joined.
  if (!format.joinedRates.empty()) {
    std::vector<std::filesystem::path> parts = {file};
    for (const int rate : format.joinedRates) {
      parts.push_back(testing::makeTone(folder.file("part" + std::to_string(parts.size()) + "-" + format.file), rate, 2,
                                        format.seconds, format.encode));
    }
    file = testing::joinBytes(folder.file(std::string("joined-") + format.file), parts);
  }
  // Built once and shared: the callback given to decodeChunkByPackets returns this same table for
  // every entry, which saves a new scan of the file for each.
  const auto table = std::make_shared<const AudioInformation>(file.string(), 44100);
  const AudioDecoder whole(file.string(), 44100, {});
  // The totals are compared first, as a wrong total makes the comparison entry by entry pointless.
  ASSERT_EQ(table->totalOutputFrames(), whole.frames());
  std::vector<std::vector<float>> joined(2);
  const auto entries = static_cast<std::int32_t>(table->entries().size());
  for (std::int32_t i = 0; i < entries; ++i) {
    // Decodes a chunk of one entry, starting at i. This is the hardest case for the resampler,
    // which has to be brought to the right state anew for every single frame.
    const ChunkPlanes planes = decodeChunkByPackets(file.string(), i, 1, 44100, [&] { return table; });
    ASSERT_EQ(static_cast<std::int64_t>(planes.planes[0].size()), table->entries()[static_cast<std::size_t>(i)].outputFrames)
        << format.file << " entry " << i << " of " << entries;
    for (std::size_t c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), planes.planes[c].begin(), planes.planes[c].end());
  }
  // The joined chunks must equal the whole decode exactly, float for float, so even a slight
  // difference at a chunk's edge fails. Files with a change of rate have been checked for length
  // only.
  if (samplesCompared(format)) {
    EXPECT_EQ(joined, whole.planes()) << format.file;
  }
}

// The period is the input rate divided by its greatest common divisor with the output rate, 44100.
// For 48000 the divisor is 300, so 160 input samples give 147 output frames and the pattern
// repeats; for 44056 it is 4, which gives 11014; 96001 shares no factor, so its period is the full
// rate.
INSTANTIATE_TEST_SUITE_P(
    Rates, FrameTableCounts,
    ::testing::Values(CountCase{"48k.wav", 48000, 1.0, {"-c:a", "pcm_s16le"}},
                      CountCase{"96k.wav", 96000, 0.5, {"-c:a", "pcm_s24le"}},
                      CountCase{"22k.wav", 22050, 1.0, {"-c:a", "pcm_f32le"}},
                      CountCase{"8k.wav", 8000, 2.0, {"-c:a", "pcm_u8"}},
                      CountCase{"384k.wav", 384000, 0.25, {"-c:a", "pcm_s16le"}},
                      CountCase{"48k.flac", 48000, 1.0, {"-c:a", "flac"}},
                      CountCase{"32k.mp3", 32000, 1.0, {"-c:a", "libmp3lame"}},
                      // Periods of 11014 and 96001 input samples: measured, and too long to measure.
                      CountCase{"44056.wav", 44056, 1.0, {"-c:a", "pcm_s16le"}},
                      CountCase{"96001.wav", 96001, 0.5, {"-c:a", "pcm_s16le"}},
                      // Packets of 1024 samples, more than a second at 1000 Hz.
                      CountCase{"1k.wav", 1000, 4.0, {"-c:a", "pcm_s16le"}},
                      CountCase{"joined.mp3", 44100, 1.0, {"-c:a", "libmp3lame"}, {48000}},
                      CountCase{"rejoined.mp3", 48000, 1.0, {"-c:a", "libmp3lame"}, {32000, 48000}}),
    [](const auto& info) { return caseName(info.param.file); });

TEST(FrameTable, AReadErrorGivesNoTable) {
  TempFolder folder;
  testing::makeTone(folder.file("failing-tone.mp3"), 44100, 2, 1.0, {"-c:a", "libmp3lame"});
  streaming::installProviders(std::make_shared<testing::FolderStreamProvider>(folder.path()));
  // The failure has to come out of the constructor as an exception; a table cut short at the error
  // would pass for that of a shorter file.
  EXPECT_THROW(AudioInformation("tso-stream://test/failing-tone.mp3", 48000), std::runtime_error);
  // Takes the provider out again for the tests that follow. EXPECT_THROW does not leave the test
  // when it fails, so this line is reached in that case too.
  streaming::installProviders(nullptr);
}

// Makes entries that lie back to back in the file, 418 bytes each, with time stamps counted in
// output frames: entry i is stamped i * frames. A stamp is thus also the number of frames before
// its entry.
std::vector<FramePacket> uniformEntries(int count, int frames) {
  std::vector<FramePacket> entries(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    FramePacket& entry = entries[static_cast<std::size_t>(i)];
    entry.index = i;
    entry.position = 1000 + 418 * i;
    entry.size = 418;
    entry.outputFrames = frames;
    entry.decodedSamples = frames;
    entry.pts = std::int64_t{i} * frames;
    entry.hasPts = true;
  }
  return entries;
}

TEST(ChunkMapBuilding, CutsChunksOfAtLeastTheTarget) {
  const auto entries = uniformEntries(200, 1152);
  // 88200 / 1152 is about 76.6, so a chunk closes after 77 entries with 77 * 1152 = 88704 frames.
  // 200 entries give two such chunks and a last one of the 46 left over, which may be shorter than
  // the target.
  const ChunkMap map = buildChunkMap(entries, 200 * 1152, 44100, 88200);
  EXPECT_EQ(map.sampleRate, 44100);
  EXPECT_EQ(map.originalSampleCount, 200 * 1152);
  ASSERT_EQ(map.chunks.size(), 3u);
  // The last two values are the time stamps of the chunk's first and last entries, not an end
  // beyond it: entries 0 to 76 end with 76 * 1152.
  EXPECT_EQ(map.chunks[0], (ChunkMap::Chunk{0, 77, 88704, 0, 76 * 1152}));
  EXPECT_EQ(map.chunks[1], (ChunkMap::Chunk{77, 77, 88704, 77 * 1152, 153 * 1152}));
  EXPECT_EQ(map.chunks[2], (ChunkMap::Chunk{154, 46, 46 * 1152, 154 * 1152, 199 * 1152}));
  EXPECT_TRUE(chunkMapFitsTable(map, entries.size()));
  // The answer holds two numbers for each stamped chunk: its start offset, then the entry found by
  // its start stamp. With stamps that only rise the two are the same.
  EXPECT_EQ(chunkStartEntries(map, entries), (std::vector<std::int32_t>{0, 0, 77, 77, 154, 154}));
}

TEST(ChunkMapBuilding, AnEntryWithoutTimeStampUnstampsEveryChunk) {
  auto entries = uniformEntries(200, 1152);
  entries[77].hasPts = false;
  entries[78].hasPts = false;
  const ChunkMap map = buildChunkMap(entries, 200 * 1152, 44100, 88200);
  ASSERT_EQ(map.chunks.size(), 3u);
  // The target is reached after entry 76, but entries 77 and 78 have no stamp, so the first chunk
  // runs on through them to 79 entries and the next one starts at a stamped entry. The stamps of
  // all chunks are -1 all the same.
  EXPECT_EQ(map.chunks[0], (ChunkMap::Chunk{0, 79, 79 * 1152, -1, -1}));
  EXPECT_EQ(map.chunks[1].startOffset, 79);
  for (const auto& chunk : map.chunks) EXPECT_FALSE(chunk.hasTimeStamps());
  // Without stamps there is only the start offset to go by, so each chunk gives one number: 0, 79
  // and 79 + 77 = 156.
  EXPECT_EQ(chunkStartEntries(map, entries), (std::vector<std::int32_t>{0, 79, 156}));
}

TEST(ChunkMapBuilding, AChunkStartsFromTheFirstEntryStampedAtOrAfterItsStartWhereverStampsRunBack) {
  auto entries = uniformEntries(6, 1000);
  // Stamps that run back, as a stream joined from two parts has them, and an entry without one.
  for (const auto& [index, pts] : std::vector<std::pair<int, std::int64_t>>{{0, 0}, {1, 5000}, {2, 1000}, {3, 2000}, {4, 6000}}) {
    entries[static_cast<std::size_t>(index)].pts = pts;
  }
  entries[5].hasPts = false;
  ChunkMap map;
  for (const std::int64_t start : {0, 1500, 5000, 5500, 7000}) map.chunks.push_back({3, 1, 1000, start, start});
  // The search goes in entry order, not by the nearest stamp: from 1500 it stops at entry 1
  // (5000), although entry 3 (2000) is closer. From 5500 it finds entry 4 (6000), and from 7000
  // nothing, which gives entry 0. The 3 before each is the chunk's start offset.
  EXPECT_EQ(chunkStartEntries(map, entries), (std::vector<std::int32_t>{3, 0, 3, 1, 3, 1, 3, 4, 3, 0}));
  for (const ChunkMap::Chunk& chunk : map.chunks) {
    // A map of a single chunk must give the same entry, so a chunk's start does not depend on the
    // chunks around it.
    EXPECT_EQ(chunkStartEntries({44100, 0, {chunk}}, entries)[1], firstEntryAtOrAfter(entries, chunk.startPts));
  }
}

TEST(ChunkMapBuilding, ChunksOutsideTheTableDoNotFit) {
  const std::size_t entries = 100;
  // A chunk may end exactly at the table's end: 0 + 100 fits in 100 entries, while 95 + 6 = 101
  // below does not. A chunk of no entries or of no frames is refused as well.
  EXPECT_TRUE(chunkFitsTable({0, 100, 10, 0, 0}, entries));
  EXPECT_FALSE(chunkFitsTable({-1, 10, 10, 0, 0}, entries));
  EXPECT_FALSE(chunkFitsTable({95, 6, 10, 0, 0}, entries));
  EXPECT_FALSE(chunkFitsTable({10, 0, 10, 0, 0}, entries));
  EXPECT_FALSE(chunkFitsTable({10, 5, 0, 0, 0}, entries));
  // The sum of start and count is 4294967294, beyond 32 signed bits; wrapped round it would be -2
  // and look as if it fitted.
  EXPECT_FALSE(chunkFitsTable({2147483647, 2147483647, 10, 0, 0}, entries));
}

TEST(ReducedTable, DecodesOnlyChunksWhoseStartsItKept) {
  FrameTableRecord record;
  record.outputRate = 48000;
  record.stream.channels = 2;
  record.stream.sampleRate = 44100;
  record.entries = uniformEntries(231, 1152);
  // The starts of the chunks this table may decode; each has its resume point below. 256 bytes a
  // channel are the 64 carried floats.
  record.selection = {0, 77};
  record.resumePoints[0] = ResumePoint{{{}, {}}, 0, 0};
  record.resumePoints[77] = ResumePoint{{std::vector<std::uint8_t>(256, 1), std::vector<std::uint8_t>(256, 2)}, 64, 77 * 1152};
  const AudioInformation table(std::move(record));
  EXPECT_TRUE(table.reduced());
  EXPECT_TRUE(table.canDecodeChunk({77, 77, 88704, 77 * 1152, 153 * 1152}));
  // The table has all 231 entries, and 154 + 77 = 231 would fit, but 154 is not among the kept
  // starts. The chunk after it starts at a kept entry and fails because 77 + 200 runs past the
  // end.
  EXPECT_FALSE(table.canDecodeChunk({154, 77, 88704, 154 * 1152, 230 * 1152}));
  EXPECT_FALSE(table.canDecodeChunk({77, 200, 88704, 77 * 1152, 153 * 1152}));
  // An entry without a point of its own gets the last one at or before it: 100 goes back to 77,
  // and 76 to 0.
  EXPECT_EQ(table.resumePointFor(100)->inputPosition, 77 * 1152);
  EXPECT_EQ(table.resumePointFor(76)->inputPosition, 0);

  // A reduced table passes on only what it selected, each with its nearest point.
  const FrameTableRecord again = table.toRecord({0, 77, 154});
  // 154 is dropped, since this table never had that start to give.
  EXPECT_EQ(again.selection, (std::vector<std::int32_t>{0, 77}));
  EXPECT_EQ(again.resumePoints.size(), 2u);
  EXPECT_GT(table.memoryBytes(), static_cast<std::int64_t>(231 * sizeof(FramePacket)));
}

TEST(FullTable, RecordsTheNearestResumePointUnderItsOwnIndex) {
  TempFolder folder;
  const auto mp3 = testing::makeTone(folder.file("tone.mp3"), 44100, 1, 1.0, {"-c:a", "libmp3lame"});
  const AudioInformation table(mp3.string(), 48000);
  // Any start within a full table will do, also for a chunk without time stamps; only its range
  // counts. The last case starts at 5 with as many entries as the whole table, so it runs 5 past
  // the end.
  EXPECT_TRUE(table.canDecodeChunk({5, 10, 11520, -1, -1}));
  EXPECT_FALSE(table.canDecodeChunk({-1, 10, 11520, -1, -1}));
  EXPECT_FALSE(table.canDecodeChunk({5, static_cast<std::int32_t>(table.entries().size()), 11520, -1, -1}));
  const FrameTableRecord record = table.toRecord({0, 5, 5});
  // The selection is kept as given, the repeated 5 included, whereas the points are keyed by entry
  // and hold 5 once.
  EXPECT_EQ(record.selection, (std::vector<std::int32_t>{0, 5, 5}));
  ASSERT_EQ(record.resumePoints.size(), 2u);
  EXPECT_EQ(record.resumePoints.at(5), table.resumePoints().at(5));
  EXPECT_EQ(record.entries, table.entries());
}

TEST(DecoderChunkName, PercentEncodesEveryOtherByte) {
  // The prefix is fixed; after it, letters, digits and -_.!~*'() stay as they are, and any other
  // byte becomes % and two upper-case hex digits.
  EXPECT_EQ(decoderChunkName(""), "decoder-chunk-2-2s-");
  EXPECT_EQ(decoderChunkName("a b/c"), "decoder-chunk-2-2s-a%20b%2Fc");
  // Encoding goes by bytes, not characters: one letter of two UTF-8 bytes gives two escapes.
  EXPECT_EQ(decoderChunkName("\xC3\xA9"), "decoder-chunk-2-2s-%C3%A9");
  EXPECT_EQ(decoderChunkName("AZaz09-_.!~*'()"), "decoder-chunk-2-2s-AZaz09-_.!~*'()");
  EXPECT_EQ(decoderChunkName("../x\\y"), "decoder-chunk-2-2s-..%2Fx%5Cy");
  // The length is given because a string made from the literal alone would end at the zero byte
  // and lose the "b".
  EXPECT_EQ(decoderChunkName(std::string("a\0b", 3)), "decoder-chunk-2-2s-a%00b");
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
