// Streams whose rate or layout changes part way (two recordings joined byte for byte, a chained
// Ogg) and files whose header gives a rate of a few hertz, read by every reader of the engine at
// 44.1 kHz and measured against ffmpeg's own conversion of the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/decoding/audio_stream.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

constexpr int kRate = 44100;
constexpr double kPartSeconds = 3.0;
constexpr double kTone = 330.0;

using Planes = std::vector<std::vector<float>>;

struct JoinCase {
  const char* name;
  const char* ending;
  std::vector<std::string> encode;
  int firstRate;
  int secondRate;
  int firstChannels;
  int secondChannels;
  bool chained;  // an Ogg chain, whose later part counts its time stamps from 0 again
};

// Two click tracks (testing::makeClicks) joined byte for byte.
fs::path makeJoin(const TempFolder& folder, const JoinCase& c) {
  const std::string ending = std::string(".") + c.ending;
  return testing::joinBytes(folder.file(std::string(c.name) + ending),
                            {testing::makeClicks(folder.file("first" + ending), c.firstRate, c.firstChannels, kPartSeconds, c.encode),
                             testing::makeClicks(folder.file("second" + ending), c.secondRate, c.secondChannels, kPartSeconds, c.encode)});
}

Planes deinterleave(const std::vector<float>& samples, std::size_t channels) {
  Planes planes(channels);
  for (std::size_t i = 0; i + channels <= samples.size(); i += channels) {
    for (std::size_t c = 0; c < channels; ++c) planes[c].push_back(samples[i + c]);
  }
  return planes;
}

// The largest difference of `ours` from `theirs` moved by `offset` frames over [from, to).
double worstAt(const Planes& ours, const Planes& theirs, std::int64_t offset, std::int64_t from, std::int64_t to) {
  double worst = 0;
  for (std::size_t c = 0; c < ours.size(); ++c) {
    for (std::int64_t i = from; i < to; ++i) {
      const std::int64_t j = i - offset;
      if (j < 0 || j >= static_cast<std::int64_t>(theirs[c].size()) || i >= static_cast<std::int64_t>(ours[c].size())) {
        return INFINITY;
      }
      worst = std::max(worst, static_cast<double>(std::fabs(ours[c][static_cast<std::size_t>(i)] -
                                                            theirs[c][static_cast<std::size_t>(j)])));
    }
  }
  return worst;
}

// Where the clicks of [from, to) s lie, in frames: the first frame of each half second's click.
std::vector<std::int64_t> clicks(const std::vector<float>& plane, double from, double to) {
  std::vector<std::int64_t> found;
  const auto end = std::min(plane.size(), static_cast<std::size_t>(to * kRate));
  for (auto i = static_cast<std::size_t>(from * kRate); i < end; ++i) {
    if (std::fabs(plane[i]) > 0.3 && (found.empty() || static_cast<std::int64_t>(i) - found.back() > kRate / 4)) {
      found.push_back(static_cast<std::int64_t>(i));
    }
  }
  return found;
}

// The tone's pitch from 0.15 to 0.35 s after each click: rising zero crossings of the tone (each
// after a swing below -0.2, so that a coder's noise does not count), interpolated.
double pitch(const std::vector<float>& plane, const std::vector<std::int64_t>& clickFrames) {
  double cycles = 0, seconds = 0;
  for (const std::int64_t click : clickFrames) {
    const auto begin = static_cast<std::size_t>(click + 3 * kRate / 20);
    const auto end = std::min(plane.size(), static_cast<std::size_t>(click + 7 * kRate / 20));
    double first = -1, last = -1;
    int count = 0;
    bool armed = false;
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (plane[i] < -0.2f) armed = true;
      if (armed && plane[i - 1] < 0 && plane[i] >= 0) {
        const double at = static_cast<double>(i - 1) + plane[i - 1] / (plane[i - 1] - plane[i]);
        if (first < 0) first = at;
        last = at;
        ++count;
        armed = false;
      }
    }
    if (count < 2) continue;
    cycles += count - 1;
    seconds += (last - first) / kRate;
  }
  return seconds > 0 ? cycles / seconds : 0;
}

// What is wrong with `ours` against ffmpeg's conversion of the same join, empty when nothing is: the
// first part as ffmpeg has it, the second at one offset of at most 50 ms (ffmpeg drops what the
// first part's resampler still holds at the change, and a packet it refuses, where the engine
// keeps that tail and puts silence), each part at the tone's pitch with its clicks half a second
// apart.
std::string againstFfmpeg(const Planes& ours, const Planes& theirs) {
  const auto split = static_cast<std::int64_t>(kPartSeconds * kRate);
  const std::int64_t margin = kRate / 10;
  const double first = worstAt(ours, theirs, 0, margin, split - margin);
  if (first > 1e-6) return "the first part differs by " + std::to_string(first);
  std::int64_t offset = 0;
  double second = INFINITY;
  for (std::int64_t candidate = -kRate / 20; candidate <= kRate / 20 && second > 1e-6; ++candidate) {
    second = std::min(second, worstAt(ours, theirs, candidate, split + margin, split + 3 * margin));
    offset = candidate;
  }
  if (second > 1e-6) return "the second part's start differs by " + std::to_string(second) + " at every offset";
  second = worstAt(ours, theirs, offset, split + margin, 2 * split - margin);
  if (second > 1e-6) {
    return "the second part differs by " + std::to_string(second) + " at offset " + std::to_string(offset);
  }
  const std::vector<float>& right = ours.back();
  const struct {
    const char* name;
    double from;
    double to;
  } parts[] = {{"first", 0.0, kPartSeconds}, {"second", kPartSeconds + 0.5, 2 * kPartSeconds}};
  for (const auto& [name, from, to] : parts) {
    const std::vector<std::int64_t> at = clicks(ours.front(), from, to);
    if (at.size() < 4) return std::string("the ") + name + " part has " + std::to_string(at.size()) + " clicks";
    for (std::size_t k = 1; k < at.size(); ++k) {
      if (std::llabs(at[k] - at[k - 1] - kRate / 2) > 1) {
        return std::string("the ") + name + " part's clicks " + std::to_string(at[k] - at[k - 1]) + " frames apart";
      }
    }
    const double heard = pitch(right, at);
    if (std::fabs(heard / kTone - 1) > 0.001) {
      return std::string("the ") + name + " part's tone at " + std::to_string(heard) + " Hz";
    }
  }
  return {};
}

// The incremental decode taken in pieces of 30,000 frames, as an export's streamed source reads it.
Planes incrementally(const fs::path& file) {
  AudioDecoder decoder(file.string(), kRate);
  Planes planes(static_cast<std::size_t>(decoder.channels()));
  std::int64_t taken = 0;
  while (true) {
    decoder.decodeUntil(taken + 30000);
    const Planes piece = decoder.take(30000);
    if (piece[0].empty()) break;
    for (std::size_t c = 0; c < planes.size(); ++c) planes[c].insert(planes[c].end(), piece[c].begin(), piece[c].end());
    taken += static_cast<std::int64_t>(piece[0].size());
  }
  return planes;
}

// The stream read from its start to its end, as stereo.
Planes streamed(const fs::path& file) {
  AudioStream stream(file.string(), kRate);
  std::vector<float> samples;
  std::vector<float> block(2 * 4096);
  while (const std::uint64_t read = stream.read(block.data(), 4096)) {
    samples.insert(samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * read));
  }
  return deinterleave(samples, 2);
}

// The chunks of the source as the audio cache cuts and keeps them (a reduced frame table), decoded
// one by one in a shuffled order, as seeks ask for them, and put in their places; empty when the
// source has no chunks.
Planes chunkByChunk(const fs::path& file, std::size_t channels) {
  const auto built = std::make_shared<const AudioInformation>(file.string(), kRate);
  const ChunkMap map = chunkMapOf(*built, kRate, kRate / 2);
  const auto reduced = std::make_shared<const AudioInformation>(built->toRecord(chunkStartEntries(map, built->entries())));
  std::vector<std::size_t> order(map.chunks.size());
  std::vector<std::int64_t> starts(map.chunks.size());
  std::int64_t total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
    starts[i] = total;
    total += map.chunks[i].sampleLength;
  }
  std::shuffle(order.begin(), order.end(), std::mt19937(86));
  Planes planes(channels, std::vector<float>(static_cast<std::size_t>(total)));
  DecoderPool pool(64);
  for (const std::size_t i : order) {
    bool isShort = false;
    const ChunkPlanes chunk = decodeChunk(file.string(), map.chunks[i], kRate, [&] { return reduced; }, &pool, &isShort);
    EXPECT_EQ(static_cast<std::int64_t>(chunk.planes[0].size()), map.chunks[i].sampleLength) << "chunk " << i;
    for (std::size_t c = 0; c < channels; ++c) {
      const std::size_t frames = std::min<std::size_t>(chunk.planes[c].size(), static_cast<std::size_t>(map.chunks[i].sampleLength));
      std::copy_n(chunk.planes[c].begin(), frames, planes[c].begin() + starts[i]);
    }
  }
  return planes;
}

class RateChange : public ::testing::TestWithParam<JoinCase> {};

TEST_P(RateChange, EveryReaderConvertsEachPartFromItsOwnRateAndLayout) {
  TempFolder folder;
  const JoinCase& c = GetParam();
  const fs::path file = makeJoin(folder, c);
  const auto channels = static_cast<std::size_t>(c.firstChannels);
  const Planes theirs = deinterleave(testing::ffmpegDecode(file, kRate), channels);

  const AudioDecoder whole(file.string(), kRate, {});
  ASSERT_EQ(static_cast<std::size_t>(whole.channels()), channels);
  EXPECT_EQ(againstFfmpeg(whole.planes(), theirs), "") << "whole decode";
  const Planes pieces = incrementally(file);
  EXPECT_EQ(pieces, whole.planes()) << "incremental decode";
  const Planes stereo = channels == 2 ? whole.planes() : Planes{whole.planes()[0], whole.planes()[0]};
  const Planes read = streamed(file);
  EXPECT_EQ(worstAt(read, stereo, 0, 0, static_cast<std::int64_t>(stereo[0].size())), 0.0) << "stream";

  const AudioInformation table(file.string(), kRate);
  EXPECT_EQ(table.totalOutputFrames(), whole.frames());
  EXPECT_EQ(table.resamples(), c.firstRate != kRate || c.secondRate != kRate);
  const Planes chunks = chunkByChunk(file, channels);
  if (c.chained) {
    // Its later part's time stamps repeat the first part's: no chunk could be found again by them,
    // and the source is decoded whole.
    EXPECT_TRUE(chunks[0].empty());
  } else {
    EXPECT_EQ(chunks, whole.planes()) << "chunk by chunk";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Joins, RateChange,
    ::testing::Values(JoinCase{"mp3-44100-48000", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 44100, 48000, 2, 2, false},
                      JoinCase{"mp3-48000-44100", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 48000, 44100, 2, 2, false},
                      JoinCase{"mp3-stereo-mono", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, 44100, 44100, 2, 1, false},
                      JoinCase{"ogg-44100-48000", "ogg", {"-c:a", "libvorbis"}, 44100, 48000, 2, 2, true},
                      JoinCase{"ogg-48000-44100", "ogg", {"-c:a", "libvorbis"}, 48000, 44100, 2, 2, true},
                      JoinCase{"ogg-stereo-mono-48000", "ogg", {"-c:a", "libvorbis"}, 44100, 48000, 2, 1, true}),
    [](const ::testing::TestParamInfo<JoinCase>& info) {
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// A WAV whose header gives a rate of a few hertz converts as ffmpeg converts it, in every reader:
// one frame of such a file lasts seconds to minutes at 44.1 kHz.
TEST(LowHeaderRates, ConvertAsFfmpegConvertsThem) {
  TempFolder folder;
  for (const int rate : {1, 8, 50, 100}) {
    SCOPED_TRACE(std::to_string(rate) + " Hz");
    const fs::path file = folder.file(std::to_string(rate) + ".wav");
    testing::ffmpeg({"-f", "lavfi", "-i",
                     "aevalsrc=0.5*sin(2*PI*0.3*t)|0.4*cos(2*PI*0.2*t):s=" + std::to_string(rate) + ":d=40", "-c:a",
                     "pcm_s16le", file.string()});
    const Planes theirs = deinterleave(testing::ffmpegDecode(file, kRate), 2);
    ASSERT_GT(theirs[0].size(), static_cast<std::size_t>(38 * kRate));
    const AudioDecoder whole(file.string(), kRate, {});
    ASSERT_EQ(whole.planes()[0].size(), theirs[0].size());
    EXPECT_EQ(worstAt(whole.planes(), theirs, 0, 0, static_cast<std::int64_t>(theirs[0].size())), 0.0) << "whole decode";
    EXPECT_EQ(incrementally(file), whole.planes()) << "incremental decode";
    EXPECT_EQ(chunkByChunk(file, 2), whole.planes()) << "chunk by chunk";
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
