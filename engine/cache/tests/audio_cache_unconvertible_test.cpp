// A live source whose later part no resampler converts (a chained Ogg whose second part gives a
// rate of a megahertz or more, or holds 100 channels): the cache notes that it cannot decode it,
// naming the file, and goes on reading its other sources, on its own threads and on the caller's.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/cache/tests/audio_cache_test_support.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::render {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;
using testing::eventually;

// One chained file to build: rate and channels describe its second part, and name serves both as
// the file's name and, without hyphens, as the test's suffix.
struct LaterPart {
  const char* name;
  std::uint32_t rate;
  int channels;
};

// Three seconds at 44.1 kHz, 132300 frames, the length of the tone that both caches read.
constexpr std::int64_t kToneFrames = 3 * 44100;

class AudioCacheUnconvertiblePart : public ::testing::TestWithParam<LaterPart> {
 protected:
  AudioCache::Options options() {
    AudioCache::Options result;
    result.backgroundOpenDelay = -1;
    return result;
  }
  // A fixture member outlives the test body, so each cache, local to a block there, is gone before
  // the folder that holds its files.
  fixtures::TempFolder folder;
};

TEST_P(AudioCacheUnconvertiblePart, NotesThatSourceAndReadsTheOthers) {
  const LaterPart& part = GetParam();
  const fs::path chain =
      fixtures::makeChainWithLaterPart(folder.file(std::string(part.name) + ".ogg"), part.rate, part.channels);
  const fs::path tone = fixtures::makeTone(folder.file("tone.flac"), 44100, 2, 3.0, {"-c:a", "flac"});
  const std::vector<float> toneDecoded = fixtures::ffmpegDecode(tone);
  // Matches the start and the word resampler but not what lies between, so any failing step of the
  // resampler counts. The full path in the prefix ties the note to the chain and not to the tone.
  const auto noted = [&](AudioCache& cache) {
    for (const std::string& note : cache.messages()) {
      if (note.starts_with("cannot decode " + chain.string() + ": Could not ") &&
          note.find(" resampler ") != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  const auto notes = [](AudioCache& cache) {
    std::string all;
    for (const std::string& note : cache.messages()) all += "\n" + note;
    return all;
  };

  {
    SCOPED_TRACE("the decoder threads, for a reader");
    AudioCache cache(options());
    cache.addSource("chain", chain, 44100, 1.2);
    cache.addSource("tone", tone, 44100, 3.0 - 1.0 / 44100);
    const std::int32_t reader = cache.openReader({"chain", "tone"});
    cache.request("chain", 0, {0, 44100, 0.0});
    cache.request("tone", 0, {0, kToneFrames, 0.0});
    // 7.0 lies far outside the tone's samples, so a frame that no window fills fails the
    // comparison below.
    std::vector<float> left(kToneFrames, 7.0f);
    std::int64_t collected = 0;
    // The chain's note and the tone's last window can come in either order, so each poll gathers
    // what is new and ends once both are there. The note is looked for after 132300 frames have
    // been collected.
    EXPECT_TRUE(eventually([&] {
      for (const AudioCache::DecodedWindow& window : cache.collectDecoded(reader)) {
        if (window.key != "tone") continue;
        // Each window is placed by its own start, so the order in which windows arrive does not
        // matter.
        std::copy(window.left->begin(), window.left->end(), left.begin() + window.start);
        collected += window.frames;
      }
      return collected >= kToneFrames && noted(cache);
    })) << collected << " frames of the tone; notes:" << notes(cache);
    // A step of 997 checks 133 frames spread over the tone. The reference is interleaved stereo:
    // left frame 997 is compared with toneDecoded[1994].
    for (std::int64_t i = 0; i < kToneFrames; i += 997) {
      ASSERT_NEAR(left[static_cast<std::size_t>(i)], toneDecoded[2 * static_cast<std::size_t>(i)], 1e-4) << i;
    }
    cache.closeReader(reader);
  }
  {
    SCOPED_TRACE("the engine's read, on the caller's thread");
    // A new cache starts without the first one's notes, so the note found below must come from its
    // own read.
    AudioCache cache(options());
    cache.addSource("chain", chain, 44100, 1.2);
    cache.addSource("tone", tone, 44100, 3.0 - 1.0 / 44100);
    std::vector<float> left(100), right(100);
    // The read is refused even for the chain's first 100 frames. The note is checked without
    // polling, so it has to be there when read returns.
    EXPECT_FALSE(cache.read("chain", 0, 100, left.data(), right.data()));
    EXPECT_TRUE(noted(cache)) << notes(cache);
    EXPECT_TRUE(cache.read("tone", 0, 100, left.data(), right.data()));
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, AudioCacheUnconvertiblePart,
                         ::testing::Values(LaterPart{"megahertz", 1000000, 2},
                                           LaterPart{"highest-rate", std::numeric_limits<std::int32_t>::max(), 2},
                                           LaterPart{"hundred-channels", 48000, 100}),
                         [](const ::testing::TestParamInfo<LaterPart>& info) {
                           // GoogleTest does not accept hyphens in parameter names, so
                           // "highest-rate" becomes "highestrate"; the chain's file keeps the
                           // hyphen.
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace tessaro::audio_engine::render
