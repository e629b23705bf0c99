/*
 * Checks sources that are converted to 44.1 kHz while they are read, against a decode of the whole
 * file by AudioDecoder. ConvertedFrames gets its planes of samples through a hold function, and
 * HeldCount supplies one that counts their bytes from creation to release. With it the tests show
 * that reads at several places at once stay exact within a memory bound, and that every plane is
 * released with its owner. Read counts and the failure message go to an InPlaceReads shared with
 * the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/cache/exports/converted_frames.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"

namespace tessaro::audio_engine::render::detail {
namespace {

namespace fs = std::filesystem;
namespace fixtures = codec::testing;

// Counts the bytes of the planes held at once, as the source inputs' holding does.
struct HeldCount {
  // now is the total held at the moment and most its highest value; both are atomic because planes
  // may be made and released on different threads.
  std::atomic<std::int64_t> now{0};
  std::atomic<std::int64_t> most{0};

  ConvertedFrames::Hold hold() {
    // The size is taken before the move empties the vector, and the deleter subtracts that same
    // number. The deleter also uses this object, so a HeldCount must outlive every plane; the
    // tests declare it before the frames.
    return [this](std::vector<float> plane) {
      const auto bytes = static_cast<std::int64_t>(plane.capacity() * sizeof(float));
      // fetch_add returns the value before the addition, so bytes is added again to get the total
      // that this plane reached.
      const std::int64_t reached = now.fetch_add(bytes) + bytes;
      // Raises most to reached without a lock. A failed exchange loads the current value into
      // seen, and the loop ends once another thread has stored a total at least as high.
      for (std::int64_t seen = most.load(); reached > seen && !most.compare_exchange_weak(seen, reached);) {
      }
      auto* kept = new std::vector<float>(std::move(plane));
      return ConvertedFrames::SharedPlane(kept, [this, bytes](const std::vector<float>* gone) {
        now.fetch_sub(bytes);
        delete gone;
      });
    };
  }
};

// Gives null when the file cannot be opened for conversion, so callers assert the result before
// using it.
std::unique_ptr<ConvertedFrames> convertedFrames(const fs::path& file, HeldCount& held,
                                                 const std::shared_ptr<InPlaceReads>& statistics) {
  auto pcm = codec::ConvertedPcm::open(file.string(), 44100);
  if (!pcm) return nullptr;
  return std::make_unique<ConvertedFrames>(std::move(pcm), file.string(), held.hold(), statistics);
}

// Lanes reading one source at four places at once, one of them backwards, each in blocks as a
// premix reads: every frame is the whole decode's, and no more than the kept windows are held.
TEST(ConvertedFrames, ReadersAtManyPlacesAtOnceReadTheWholeDecodeHoldingAFewWindows) {
  fixtures::TempFolder folder;
  for (const int channels : {1, 2}) {
    const fs::path wav = fixtures::makeTone(folder.file("tone" + std::to_string(channels) + ".wav"), 48000, channels,
                                            12.0, {"-c:a", "pcm_s16le"});
    const codec::AudioDecoder whole(wav.string(), 44100, {});
    const std::vector<float>& left = whole.planes()[0];
    // A mono source is expected in both outputs, so the right side is compared with plane 0 as
    // well.
    const std::vector<float>& right = whole.planes()[channels == 1 ? 0 : 1];
    HeldCount held;
    auto statistics = std::make_shared<InPlaceReads>();
    {
      const auto frames = convertedFrames(wav, held, statistics);
      ASSERT_TRUE(frames);
      ASSERT_EQ(frames->frames(), whole.frames());
      const std::int64_t length = frames->frames();
      constexpr std::int64_t kBlock = 1024;
      // The lanes count mismatches, and the test checks the sum once after the join instead of
      // reporting each wrong frame from a thread.
      std::atomic<int> wrong{0};
      const auto lane = [&](std::int64_t from, std::int64_t step) {
        std::vector<float> readLeft(kBlock), readRight(kBlock);
        // The lower bound ends the backward lane, and length ends the forward ones. Blocks may
        // cross either end of the source.
        for (std::int64_t at = from; at >= -kBlock && at < length; at += step) {
          std::fill(readLeft.begin(), readLeft.end(), 7.0f);
          std::fill(readRight.begin(), readRight.end(), 7.0f);
          frames->read(at, kBlock, readLeft.data(), readRight.data());
          for (std::int64_t i = 0; i < kBlock; ++i) {
            const std::int64_t frame = at + i;
            const bool inside = frame >= 0 && frame < length;
            // Frames outside the source must keep the 7.0 they were filled with: read leaves them
            // alone and does not write silence.
            const float wantLeft = inside ? left[static_cast<std::size_t>(frame)] : 7.0f;
            const float wantRight = inside ? right[static_cast<std::size_t>(frame)] : 7.0f;
            if (readLeft[static_cast<std::size_t>(i)] != wantLeft || readRight[static_cast<std::size_t>(i)] != wantRight) {
              ++wrong;
            }
          }
        }
      };
      std::vector<std::thread> lanes;
      lanes.emplace_back(lane, 0, kBlock);
      lanes.emplace_back(lane, length / 3 + 17, kBlock);
      // This lane reads one block and skips two, so its places are not contiguous.
      lanes.emplace_back(lane, length / 2, 3 * kBlock);
      // The backward lane starts across the end: 100 frames of its first block are inside and 924
      // must stay untouched.
      lanes.emplace_back(lane, length - 100, -kBlock);
      for (std::thread& thread : lanes) thread.join();
      EXPECT_EQ(wrong.load(), 0) << channels << " channels";
      // The bound allows one window beyond those kept, at 4 bytes a sample for each channel. Bytes
      // are counted by capacity, so a plane that reserves more than it uses counts in full.
      EXPECT_LE(held.most.load(), static_cast<std::int64_t>(ConvertedFrames::kKeptWindows + 1) * channels *
                                      ConvertedFrames::kWindowFrames * static_cast<std::int64_t>(sizeof(float)));
      EXPECT_GT(frames->heldBytes(), 0);
      EXPECT_FALSE(statistics->failed);
      // The four lanes make about 2.8 * length / 1024 calls and the bound is about 1.3 of that,
      // which leaves room for blocks lying outside the source.
      EXPECT_GT(statistics->reads.load(), 4 * length / (3 * kBlock));
    }
    // The frames went away with the block above, so a plane still counted here would have outlived
    // its owner.
    EXPECT_EQ(held.now.load(), 0);
  }
}

TEST(ConvertedFrames, AFileThatLosesItsEndReadsAsSilenceThereAndRecordsOneFailure) {
  fixtures::TempFolder folder;
  const fs::path wav = fixtures::makeTone(folder.file("a.wav"), 48000, 2, 6.0, {"-c:a", "pcm_s16le"});
  const codec::AudioDecoder whole(wav.string(), 44100, {});
  HeldCount held;
  auto statistics = std::make_shared<InPlaceReads>();
  const auto frames = convertedFrames(wav, held, statistics);
  ASSERT_TRUE(frames);
  std::vector<float> left(1000), right(1000);
  // Read before the file is cut, to show that the source worked and that the later failure comes
  // from the lost bytes.
  frames->read(0, 1000, left.data(), right.data());
  EXPECT_EQ(left, std::vector<float>(whole.planes()[0].begin(), whole.planes()[0].begin() + 1000));
  fs::resize_file(wav, fs::file_size(wav) / 2);

  const std::int64_t end = frames->frames() - 1000;
  frames->read(end, 1000, left.data(), right.data());
  // The buffers still hold the first read's tone, so zeros here prove that silence was written and
  // not that the planes were skipped.
  EXPECT_EQ(left, std::vector<float>(1000, 0.0f));
  EXPECT_EQ(right, std::vector<float>(1000, 0.0f));
  ASSERT_TRUE(statistics->failed);
  const std::string start = "cannot decode " + wav.string() + ": ";
  EXPECT_EQ(statistics->message.substr(0, start.size()), start) << statistics->message;
  // A block near the middle, about where the file now ends, must not replace the message with one
  // of another form.
  frames->read(end / 2, 1000, left.data(), right.data());
  EXPECT_EQ(statistics->message.substr(0, start.size()), start);
}

// Each of the 20 objects is destroyed right after one short read, with no wait for work that may
// still be running. The count is shared by all of them, so a plane left behind by any pass shows
// at the end.
TEST(ConvertedFrames, GoesAwayWhileItConvertsAhead) {
  fixtures::TempFolder folder;
  const fs::path wav = fixtures::makeTone(folder.file("a.wav"), 96000, 2, 4.0, {"-c:a", "pcm_s24le"});
  HeldCount held;
  for (int i = 0; i < 20; ++i) {
    const auto frames = convertedFrames(wav, held, std::make_shared<InPlaceReads>());
    ASSERT_TRUE(frames);
    std::vector<float> left(10), right(10);
    frames->read(i * 7000, 10, left.data(), right.data());
  }
  EXPECT_EQ(held.now.load(), 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::render::detail
