/*
 * Checks that an audio file decoded chunk by chunk gives the samples of one decode of the whole
 * file, within a tolerance set for each encoding. The decoding tests make a short tone, build a
 * frame table from it, cut the table into a chunk map and pass the chunks to the decode functions,
 * which reach the table through a getter and can borrow decoders from a pool. Table, map and
 * decode have to be given the same output rate, because a chunk's length counts frames at that
 * rate. The other tests pin down the refusals, what the pool keeps and drops, and the packet count
 * for each codec.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

// One encoding to try. The rate is that of the file made, while the test derives the output rates
// from it. The tolerance bounds the absolute difference of a single sample and holds at both
// output rates.
struct JoinCase {
  const char* file;
  int rate;
  std::vector<std::string> encode;
  double tolerance;  // 0: bit for bit
};

class ChunkJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(ChunkJoin, JoinedChunksEqualTheWholeDecode) {
  TempFolder folder;
  const JoinCase& format = GetParam();
  const auto file = testing::makeTone(folder.file(format.file), format.rate, 2, 2.0, format.encode);
  // At the file's own rate and at another: 44100 Hz, the engine's, for a file at any other rate.
  for (const int rate : {format.rate, format.rate == 44100 ? 48000 : 44100}) {
    const auto built = std::make_shared<const AudioInformation>(file.string(), rate);
    const AudioDecoder whole(file.string(), rate, {});
    // A quarter of a second in output frames, 12000 at 48000 Hz, against a tone of two seconds.
    const ChunkMap map = chunkMapOf(*built, rate, rate / 4);
    // With a single chunk the comparison below would pass without a join ever being tested.
    ASSERT_GT(map.chunks.size(), 4u);
    // The table as a side file would give it back: resume points only where chunks start.
    const auto reduced =
        std::make_shared<const AudioInformation>(built->toRecord(chunkStartEntries(map, built->entries())));
    // Only the pass by pts borrows from this pool. It lives for one output rate, so no decoder
    // carries over from the other rate.
    DecoderPool pool(64);
    // The first pass uses the full table through decodeChunk, the second the reduced one through
    // decodeChunkByPackets. Both walk the same map, cut from the full table, so its offsets have
    // to hold in the reduced table too.
    for (const bool byPackets : {false, true}) {
      const auto& table = byPackets ? reduced : built;
      std::vector<std::vector<float>> joined(2);
      for (const ChunkMap::Chunk& chunk : map.chunks) {
        // Starts as true so that the check below also proves that decodeChunk wrote the flag.
        bool isShort = true;
        ChunkPlanes planes = byPackets ? decodeChunkByPackets(file.string(), chunk.startOffset, chunk.endOffset, rate,
                                                              [&] { return table; })
                                       : decodeChunk(file.string(), chunk, rate, [&] { return table; }, &pool, &isShort);
        if (!byPackets) {
          EXPECT_FALSE(isShort);
        }
        EXPECT_TRUE(table->canDecodeChunk(chunk));
        // Checked for each chunk, since one that is too long and a neighbour that is too short
        // would cancel out in the total length.
        EXPECT_EQ(static_cast<std::int64_t>(planes.planes[0].size()), chunk.sampleLength)
            << format.file << " at " << rate << " chunk " << chunk.startOffset << (byPackets ? " by entries" : "");
        for (std::size_t c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), planes.planes[c].begin(), planes.planes[c].end());
      }
      // Has to stop the test on a mismatch: the loop below indexes the whole decode by the joined
      // length and could run past its end.
      ASSERT_EQ(joined[0].size(), whole.planes()[0].size()) << format.file << " at " << rate;
      double worst = 0;
      std::size_t worstAt = 0;
      for (std::size_t i = 0; i < joined[0].size(); ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
          const double difference = std::fabs(joined[c][i] - whole.planes()[c][i]);
          // The strict comparison keeps the first frame at which the largest difference occurs, in
          // either channel. Divided by the output rate, that index gives the time to look at.
          if (difference > worst) {
            worst = difference;
            worstAt = i;
          }
        }
      }
      EXPECT_LE(worst, format.tolerance) << format.file << " at " << rate << (byPackets ? " by entries" : " by pts") << " worst at "
                             << worstAt;
    }
  }
}

// A tolerance of 1e-4 is 20 * log10(1e-4) = -80 dB of full scale, and 5e-5 is about -86 dB. With 0
// a single differing sample fails the case. Each case runs at its file's own rate too, so
// "96k.flac" is compared at 96000 and at 44100 Hz.
INSTANTIATE_TEST_SUITE_P(Codecs, ChunkJoin,
                         ::testing::Values(JoinCase{"cbr.mp3", 44100, {"-c:a", "libmp3lame"}, 0},
                                           JoinCase{"vbr.mp3", 44100, {"-c:a", "libmp3lame", "-q:a", "2"}, 0},
                                           JoinCase{"a.m4a", 44100, {"-c:a", "aac"}, 5e-5},
                                           JoinCase{"a.flac", 44100, {"-c:a", "flac"}, 0},
                                           JoinCase{"a.ogg", 44100, {"-c:a", "libvorbis"}, 0},
                                           JoinCase{"a.wav", 48000, {"-c:a", "pcm_s16le"}, 0},
                                           // Files at other rates, whose chunks resample to 44100 Hz:
                                           // within -80 dB of one conversion of the whole file.
                                           JoinCase{"48k.mp3", 48000, {"-c:a", "libmp3lame"}, 1e-4},
                                           // Without the encoder's noise substitution, whose noise
                                           // a decoder draws from a generator that only a decode
                                           // from the start of the file reproduces.
                                           JoinCase{"48k.m4a", 48000, {"-c:a", "aac", "-aac_pns", "0"}, 1e-4},
                                           JoinCase{"48k.flac", 48000, {"-c:a", "flac"}, 1e-4},
                                           JoinCase{"48k.opus", 48000, {"-c:a", "libopus"}, 1e-4},
                                           JoinCase{"96k.flac", 96000, {"-c:a", "flac"}, 1e-4},
                                           JoinCase{"22k.mp3", 22050, {"-c:a", "libmp3lame"}, 1e-4},
                                           JoinCase{"32k.m4a", 32000, {"-c:a", "aac", "-aac_pns", "0"}, 1e-4},
                                           JoinCase{"192k.wav", 192000, {"-c:a", "pcm_s24le"}, 1e-4},
                                           // Vorbis, whose resampler the frames before a chunk warm up:
                                           // at 88.2 and 96 kHz its filter takes in more than the 64
                                           // samples a resume point carries. Sample for sample.
                                           JoinCase{"96k-q2.ogg", 96000, {"-c:a", "libvorbis", "-q:a", "2"}, 0},
                                           JoinCase{"96k-q6.ogg", 96000, {"-c:a", "libvorbis", "-q:a", "6"}, 0},
                                           JoinCase{"88k.ogg", 88200, {"-c:a", "libvorbis"}, 0},
                                           JoinCase{"48k.ogg", 48000, {"-c:a", "libvorbis"}, 0}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           // GoogleTest does not accept dots or dashes in a test name, so
                           // "96k-q2.ogg" becomes "96k_q2_ogg". Names have to stay distinct after
                           // this replacement.
                           for (char& c : name) c = (c == '.' || c == '-') ? '_' : c;
                           return name;
                         });

TEST(ChunkDecoding, RefusesWhatItCannotDecode) {
  TempFolder folder;
  const auto file = testing::makeTone(folder.file("tone.mp3"), 44100, 2, 0.5, {"-c:a", "libmp3lame"});
  // The table is for 48000 Hz and the file is at 44100 Hz, so the decodes at 48000 Hz below
  // involve a rate conversion.
  const auto table = std::make_shared<const AudioInformation>(file.string(), 48000);
  const FrameTableGetter none = [] { return std::shared_ptr<const AudioInformation>(); };
  // Turns the outcome into a string: the error's text, or "decoded" if nothing was thrown. Only
  // std::runtime_error is caught, so an exception of another kind ends the test as a failure.
  auto message = [](auto&& decode) {
    try {
      decode();
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string("decoded");
  };
  EXPECT_EQ(message([&] { decodeChunkByPackets(file.string(), 0, 3, 48000, none); }), "no frame table");
  // This call and the next differ only in the rate. Converting to 48000 Hz needs the table, while
  // at the file's own 44100 Hz a decode by pts does without one, so an empty getter is accepted
  // there.
  EXPECT_EQ(message([&] { decodeChunkByPts(file.string(), 0, 5000, 48000, {}, nullptr); }), "no frame table");
  EXPECT_EQ(message([&] { decodeChunkByPts(file.string(), 0, 5000, 44100, {}, nullptr); }), "decoded");
  const FrameTableGetter getter = [&] { return table; };
  EXPECT_EQ(message([&] { decodeChunkByPackets(file.string(), -3, 3, 48000, getter); }),
            "the chunk lies outside the frame table");
  bool isShort = false;
  // A negative start is refused with the same text whether the chunk comes in as two offsets or as
  // a map entry.
  EXPECT_EQ(message([&] { decodeChunk(file.string(), {-3, 3, 3000, -1, -1}, 48000, getter, nullptr, &isShort); }),
            "the chunk lies outside the frame table");

  // A run that starts at or beyond the table's end decodes nothing, with a plane per channel.
  AudioPacketDecoder decoder(file.string(), 48000, 1);
  // Entries are numbered from 0, so the table's size is the first index past the last entry.
  decoder.decodePackets(static_cast<std::int32_t>(table->entries().size()), 5, table->entries(), nullptr);
  EXPECT_EQ(decoder.frames(), 0);
  EXPECT_EQ(decoder.planes().size(), 2u);
  const ChunkPlanes nothing = decodeChunk(file.string(), {static_cast<std::int32_t>(table->entries().size()), 4, 4608, -1, -1},
                                          48000, getter, nullptr, &isShort);
  // Unlike a negative start, a start at the table's end does not throw: the caller learns of it
  // through the flag and gets planes without samples.
  EXPECT_TRUE(isShort);
  EXPECT_TRUE(nothing.planes[0].empty());
}

TEST(ChunkDecoding, RefusedPacketsStayInTheirPlaceChunkByChunk) {
  TempFolder folder;
  const auto good = testing::makeTone(folder.file("good.m4a"), 44100, 2, 2.0, {"-c:a", "aac"});
  const nlohmann::json packets = testing::ffprobe({"-show_entries", "packet=pos,size", good.string()});
  std::vector<std::uint8_t> bytes = testing::readBytes(good);
  // Two neighbouring packets and a single one, all well inside the file: two seconds at 44100 Hz
  // make about 86 AAC packets of 1024 samples.
  for (const int damaged : {30, 31, 50}) {
    const auto position = std::stoll(packets["packets"][damaged]["pos"].get<std::string>());
    const auto size = std::stoll(packets["packets"][damaged]["size"].get<std::string>());
    // Overwritten in place, so the file keeps its size and the positions of all the other packets
    // stay valid.
    std::fill(bytes.begin() + position, bytes.begin() + position + size, 0xFF);
  }
  const auto bad = folder.file("bad.m4a");
  testing::writeBytes(bad, bytes);
  const AudioDecoder whole(bad.string(), 48000, {});
  const AudioDecoder undamaged(good.string(), 48000, {});
  // A refused packet has to keep its share of the time. Dropping the three would lose 3072
  // samples, about 3344 frames at 48000 Hz, and move everything behind them forward.
  EXPECT_EQ(whole.frames(), undamaged.frames());
  const auto table = std::make_shared<const AudioInformation>(bad.string(), 48000);
  EXPECT_EQ(table->totalOutputFrames(), whole.frames());
  const ChunkMap map = chunkMapOf(*table, 48000, 12000);
  std::vector<float> joined;
  for (const ChunkMap::Chunk& chunk : map.chunks) {
    // Both the pool and the short flag are optional, and null is passed for each here.
    const ChunkPlanes planes = decodeChunk(bad.string(), chunk, 48000, [&] { return table; }, nullptr, nullptr);
    joined.insert(joined.end(), planes.planes[0].begin(), planes.planes[0].end());
  }
  ASSERT_EQ(joined.size(), whole.planes()[0].size());
  double worst = 0;
  for (std::size_t i = 0; i < joined.size(); ++i) worst = std::max(worst, double(std::fabs(joined[i] - whole.planes()[0][i])));
  // This allows -60 dB of full scale, more than the 5e-5 that the undamaged AAC case is held to.
  EXPECT_LT(worst, 1e-3);
}

TEST(DecoderPool, ParksPcmDecodersAtTheirOwnRateAndEvictsTheOldest) {
  TempFolder folder;
  const auto wav = testing::makeTone(folder.file("tone.wav"), 44100, 2, 1.0, {"-c:a", "pcm_s16le"});
  const auto mp3 = testing::makeTone(folder.file("tone.mp3"), 44100, 2, 0.3, {"-c:a", "libmp3lame"});
  DecoderPool pool(2);
  // The call answers with the file's own rate, not the 48000 Hz asked for, and nothing is parked
  // under 48000.
  EXPECT_EQ(pool.warm(wav.string(), 48000), 44100);
  EXPECT_EQ(pool.take(wav.string(), 48000), nullptr);
  // For the MP3 the rate is reported as well, but no decoder is parked, even under the file's own
  // rate.
  EXPECT_EQ(pool.warm(mp3.string(), 44100), 44100);
  EXPECT_EQ(pool.take(mp3.string(), 44100), nullptr);

  const auto table = std::make_shared<const AudioInformation>(wav.string(), 44100);
  const ChunkMap map = chunkMapOf(*table, 44100, 8192);
  // The steps below index chunks 0, 1 and 2.
  ASSERT_GE(map.chunks.size(), 3u);
  decodeChunkByPts(wav.string(), map.chunks[0].startPts, map.chunks[0].lastPts, 44100, {}, &pool);
  EXPECT_EQ(pool.take(wav.string(), 44100), nullptr);  // the first chunk's decoder is not kept
  decodeChunkByPts(wav.string(), map.chunks[1].startPts, map.chunks[1].lastPts, 44100, {}, &pool);
  // Taking a decoder moves its ownership out of the pool, so it has to be put back for the next
  // chunk to find it.
  auto parked = pool.take(wav.string(), 44100);
  ASSERT_NE(parked, nullptr);
  pool.put(wav.string(), 44100, std::move(parked));
  // Continues with the decoder that chunk 1 left behind. The exact length shows that its earlier
  // use neither adds nor loses samples.
  const ChunkPlanes reused = decodeChunkByPts(wav.string(), map.chunks[2].startPts, map.chunks[2].lastPts, 44100, {}, &pool);
  EXPECT_EQ(static_cast<std::int64_t>(reused.planes[0].size()), map.chunks[2].sampleLength);

  // The pool finds decoders by the name and rate given to it, so any string will do as a key. With
  // the WAV's decoder back from chunk 2, "other-1" fills both places and "other-2" pushes out the
  // WAV's, the oldest.
  pool.put("other-1", 44100, std::make_unique<AudioPacketDecoder>(wav.string(), 44100, 1));
  pool.put("other-2", 44100, std::make_unique<AudioPacketDecoder>(wav.string(), 44100, 1));
  EXPECT_EQ(pool.take(wav.string(), 44100), nullptr);
  // Still there, so the eviction took the oldest entry and only that one.
  EXPECT_NE(pool.take("other-1", 44100), nullptr);
}

// FLAC frames decode on their own, hence 0, while an MP3 frame may draw on bits stored in earlier
// ones, and AAC and Vorbis overlap neighbouring blocks. ADPCM does not count as PCM here: it gets
// 4, not 0.
TEST(PrerollPackets, FollowsTheCodec) {
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_PCM_S24BE), 0);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_FLAC), 0);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_MP3), 2);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_ADPCM_MS), 4);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_OPUS), 4);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_AAC), 5);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_VORBIS), 8);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_WMAV2), 16);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_ALAC), 0);
  EXPECT_EQ(prerollPackets(AV_CODEC_ID_APE), 10);
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
