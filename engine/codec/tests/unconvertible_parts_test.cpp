// Streams whose later part no reader can convert (a chained Ogg whose second part gives a rate of a
// megahertz or more, or holds 100 channels): every reader ends its decode with an error that names
// the file, on the thread that asked for it, instead of ending the process from one of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/decoding/audio_stream.h"
#include "engine/codec/ffmpeg/audio_context_exception.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::codec {
namespace {

using testing::TempFolder;

struct LaterPart {
  const char* name;
  std::uint32_t rate;
  int channels;
};

// What the read failed with; "no failure" when it did not.
std::string failureOf(const std::function<void()>& read) {
  try {
    read();
  } catch (const AudioContextException& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("another failure than the resampler's: ") + error.what();
  }
  return "no failure";
}

void readToTheEnd(AudioStream& stream) {
  std::vector<float> frames(2 * 4096);
  while (stream.read(frames.data(), 4096) > 0) {
  }
}

class UnconvertibleLaterPart : public ::testing::TestWithParam<LaterPart> {};

TEST_P(UnconvertibleLaterPart, EndsEveryReadersDecodeWithAnErrorNamingTheFile) {
  TempFolder folder;
  const LaterPart& part = GetParam();
  const std::string file =
      testing::makeChainWithLaterPart(folder.file(std::string(part.name) + ".ogg"), part.rate, part.channels).string();
  const std::vector<std::pair<const char*, std::function<void()>>> readers = {
      {"whole decode", [&] { const AudioDecoder decoder(file, 44100, {}); }},
      {"incremental decode",
       [&] {
         AudioDecoder decoder(file, 44100);
         decoder.decodeUntil(std::numeric_limits<std::int64_t>::max());
       }},
      {"stream",
       [&] {
         AudioStream stream(file, 44100);
         readToTheEnd(stream);
       }},
      {"frame table", [&] { const AudioInformation table(file, 44100); }},
      // At the first part's rate a chunk decodes by time stamps, without a frame table.
      {"chunk", [&] { decodeChunkByPts(file, 0, 96000, 48000, {}, nullptr); }},
  };
  for (const auto& [reader, read] : readers) {
    const std::string failure = failureOf(read);
    // "Could not initialize resampler (...)" for a rate out of range, "Could not allocate resampler
    // options: ..." for more channels than it mixes.
    EXPECT_EQ(failure.rfind("Could not ", 0), 0u) << reader << ": " << failure;
    EXPECT_NE(failure.find(" resampler "), std::string::npos) << reader << ": " << failure;
    EXPECT_NE(failure.find(": " + file), std::string::npos) << reader << ": " << failure;
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, UnconvertibleLaterPart,
                         ::testing::Values(LaterPart{"megahertz", 1000000, 2},
                                           LaterPart{"highest-rate", std::numeric_limits<std::int32_t>::max(), 2},
                                           LaterPart{"hundred-channels", 48000, 100}),
                         [](const ::testing::TestParamInfo<LaterPart>& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

// Audio of more channels than a resampler mixes down fails every reader as it opens, with the
// resampler's own text; FFmpeg frees the context whose options it refused, which the reader must
// not free again.
TEST(UnconvertibleStream, FailsEveryReaderAsItOpens) {
  TempFolder folder;
  const std::string file = testing::makeVorbis(folder.file("hundred-channels.ogg"), 48000, 100).string();
  const std::vector<std::pair<const char*, std::function<void()>>> readers = {
      {"whole decode", [&] { const AudioDecoder decoder(file, 44100, {}); }},
      {"incremental decode", [&] { const AudioDecoder decoder(file, 44100); }},
      {"stream", [&] { const AudioStream stream(file, 44100); }},
      {"frame table", [&] { const AudioInformation table(file, 44100); }},
      {"chunk", [&] { decodeChunkByPts(file, 0, 12000, 48000, {}, nullptr); }},
  };
  for (const auto& [reader, read] : readers) {
    EXPECT_EQ(failureOf(read), "Could not allocate resampler options: Invalid argument") << reader;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
