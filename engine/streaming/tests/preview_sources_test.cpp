// Previews served by a fake application thread through the stream bridge.
#include "engine/streaming/previews/preview_sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/streaming/registry/stream_providers.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/streaming/tests/fake_application.h"

namespace tessaro::audio_engine::streaming {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;

std::string previewUrl(std::int64_t id) { return "tso-stream://beatport-preview/" + std::to_string(id); }

class PreviewSourcesTest : public ::testing::Test {
 protected:
  // The answers run on the application's thread, while tests change the two atomics from their
  // own. An open is answered with the file's size, or with size 0 and a message when files has no
  // such id.
  PreviewSourcesTest() {
    application.answerWith([this](const BridgeRequest& request) {
      if (request.kind == BridgeRequest::previewOpen && answerOpens) {
        const auto found = files.find(request.track);
        bridge->answerPreview(request.track, found == files.end() ? 0 : static_cast<std::int64_t>(found->second.size()),
                              found == files.end() ? "no such preview" : "");
      }
      if (request.kind != BridgeRequest::previewRead) return;
      // Each count left uses up one read with zero bytes, flagged as the end although the preview
      // may have more.
      if (emptyAnswers > 0) {
        --emptyAnswers;
        bridge->answerBytes(request.id, 0, nullptr, 0, true);
        return;
      }
      // An unknown id would throw here on the application thread, where nothing catches it, so a
      // test must fill files before it reads.
      const std::vector<std::uint8_t>& bytes = files.at(request.track);
      const auto size = static_cast<std::int64_t>(bytes.size());
      // Clamping keeps the copy inside the file: with 1000000 bytes, offset 999950 and count 50
      // reach the end exactly and set the end flag, and an offset beyond the size yields no bytes.
      const std::int64_t start = std::min(request.offset, size);
      const std::int64_t count = std::min(request.count, size - start);
      bridge->answerBytes(request.id, 0, bytes.data() + start, static_cast<std::size_t>(count), start + count == size);
    });
    previews = std::make_unique<PreviewSources>(bridge, 0.3);
  }
  // The application thread must be joined before the members go, because its answers use files and
  // bridge.
  ~PreviewSourcesTest() override {
    previews.reset();
    application.stop();
  }
  std::size_t opensOf(std::int64_t id) {
    std::size_t count = 0;
    for (const auto& request : application.requestsOf(BridgeRequest::previewOpen)) count += request.track == id;
    return count;
  }

  // Declared first and so destroyed last: the bridge's sink points into this object.
  FakeApplication application;
  std::shared_ptr<StreamBridge> bridge = std::make_shared<StreamBridge>(application.sink(), 0.5);
  std::map<std::int64_t, std::vector<std::uint8_t>> files;
  std::atomic<bool> answerOpens{true};
  std::atomic<int> emptyAnswers{0};
  std::unique_ptr<PreviewSources> previews;
};

TEST_F(PreviewSourcesTest, APreviewIsAskedForOnceAndItsAnswerReachesTheListeners) {
  // The open is answered by hand below, but the reads still take their bytes from this entry.
  files[4] = std::vector<std::uint8_t>(1000000, 9);
  answerOpens = false;
  std::vector<std::string> heard;
  std::mutex mutex;
  const std::int32_t listener = previews->subscribe([&](const std::string& url) {
    std::lock_guard lock(mutex);
    heard.push_back(url);
  });
  // Availability is 1 while no answer has come, 0 once the preview can be opened and 2 when it
  // cannot. The four calls from here to waitReady must lead to a single open request between them.
  EXPECT_EQ(previews->availability(previewUrl(4), nullptr), 1);
  previews->setPriority(previewUrl(4), 3.0);
  previews->needBy(previewUrl(4), 1.0);
  EXPECT_FALSE(previews->waitReady(previewUrl(4), 0.02));
  ASSERT_TRUE(application.waitFor(BridgeRequest::previewOpen, 1));
  EXPECT_EQ(opensOf(4), 1u);
  EXPECT_EQ(previews->availability(previewUrl(4), nullptr), 1);
  bridge->answerPreview(4, 1000000, "");
  bridge->answerPreview(77, 10, "");  // never asked for: nobody hears of it
  EXPECT_EQ(previews->availability(previewUrl(4), nullptr), 0);
  EXPECT_TRUE(previews->waitReady(previewUrl(4), 0.0));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(heard, std::vector<std::string>{previewUrl(4)});
  }
  previews->unsubscribe(listener);
  previews->unsubscribe(listener);
  std::string error;
  const auto bytes = previews->open(previewUrl(4), error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(bytes->size(), 1000000);

  // Reads fetch blocks of 512 KiB at least and serve what they hold without asking again.
  std::vector<std::uint8_t> buffer(100);
  EXPECT_EQ(bytes->readAt(0, buffer.data(), 100), 100);
  auto reads = application.requestsOf(BridgeRequest::previewRead);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].count, 524288);
  // The first block covers 0 to 524287, so 524000 plus 100 bytes lies within it. From 524238 only
  // 50 bytes are left, and the read comes back short instead of fetching the next block.
  EXPECT_EQ(bytes->readAt(524000, buffer.data(), 100), 100);
  EXPECT_EQ(bytes->readAt(524238, buffer.data(), 100), 50);  // the block's end
  EXPECT_EQ(application.requestsOf(BridgeRequest::previewRead).size(), 1u);
  // None of these three needs the application: a read at the size gives 0, a count of 0 gives 0
  // and a negative offset gives -1.
  EXPECT_EQ(bytes->readAt(1000000, buffer.data(), 100), 0);
  EXPECT_EQ(bytes->readAt(0, buffer.data(), 0), 0);
  EXPECT_EQ(bytes->readAt(-1, buffer.data(), 10), -1);
  EXPECT_EQ(application.requestsOf(BridgeRequest::previewRead).size(), 1u);
  EXPECT_EQ(bytes->readAt(999950, buffer.data(), 100), 50);
  reads = application.requestsOf(BridgeRequest::previewRead);
  ASSERT_EQ(reads.size(), 2u);
  // The request is cut to what the preview still has, 1000000 - 999950 = 50, rather than a full
  // block.
  EXPECT_EQ(reads[1].count, 50);

  // Empty answers short of the size are not its end: asked again, then given up after five.
  emptyAnswers = 2;
  // Offset 600000 is outside the 50 bytes held, so this read must ask. Two empty answers are used
  // up and the third request brings the data.
  EXPECT_EQ(bytes->readAt(600000, buffer.data(), 100), 100);
  emptyAnswers = 5;
  EXPECT_EQ(bytes->readAt(100, buffer.data(), 100), -1);  // outside the block held now
}

TEST_F(PreviewSourcesTest, AFailedPreviewIsAskedForAgainOnlyTenSecondsLater) {
  std::string error;
  EXPECT_EQ(previews->open("tso-stream://beatport/4", error), nullptr);
  EXPECT_EQ(error, "not a Beatport preview: tso-stream://beatport/4");
  std::string reason;
  EXPECT_EQ(previews->availability("tso-stream://beatport-preview/x", &reason), 2);
  EXPECT_EQ(reason, "unknownTrack");
  EXPECT_FALSE(previews->waitReady("tso-stream://beatport-preview/0", 5.0));

  // Here open itself asks, waits for the answer and passes the application's message on as its
  // error.
  EXPECT_EQ(previews->open(previewUrl(6), error), nullptr);  // the application has none
  EXPECT_EQ(error, "no such preview");
  bridge->answerPreview(6, 0, "");
  EXPECT_EQ(previews->availability(previewUrl(6), &reason), 2);
  EXPECT_EQ(reason, "previewUnavailable");
  previews->setPriority(previewUrl(6), 1.0);
  // The failure is fresh, so raising the priority has not sent a second request.
  EXPECT_EQ(opensOf(6), 1u);
  {
    std::lock_guard lock(previews->impl()->mutex);
    // Moves the failure 11 seconds back, in nanoseconds, to pass the ten-second limit without
    // waiting. The lock is needed because answers change the same state from the application
    // thread.
    previews->impl()->previews.at(6).failedAt -= 11'000'000'000;
  }
  // With answers off, the second request stays pending. Availability therefore returns from 2 to
  // 1, and open ends by its own time limit, with a different error than before.
  answerOpens = false;
  previews->setPriority(previewUrl(6), 1.0);
  ASSERT_TRUE(application.waitFor(BridgeRequest::previewOpen, 2));
  EXPECT_EQ(opensOf(6), 2u);
  EXPECT_EQ(previews->availability(previewUrl(6), nullptr), 1);
  EXPECT_EQ(previews->open(previewUrl(6), error), nullptr);
  EXPECT_EQ(error, "the preview did not come in time");
}

TEST_F(PreviewSourcesTest, AnswersAfterThePreviewSourcesAreGoneDoNothing) {
  previews->setPriority(previewUrl(3), 1.0);
  previews.reset();
  // The bridge outlives the sources that registered with it, so this answer must not reach the
  // destroyed object. The new sources then start with no knowledge of id 3.
  bridge->answerPreview(3, 100, "");
  auto again = std::make_unique<PreviewSources>(bridge, 0.3);
  EXPECT_EQ(again->availability(previewUrl(3), nullptr), 1);
}

TEST_F(PreviewSourcesTest, APreviewDecodesThroughTheRegistryAsTheCommandLineDecodesIt) {
  codec::testing::TempFolder folder;
  const auto path = codec::testing::makeTone(folder.file("preview.flac"), 44100, 1, 1.0, {"-c:a", "flac"});
  std::ifstream in(path, std::ios::binary);
  files[12] = {std::istreambuf_iterator<char>(in), {}};
  // Shared with the registry, which must not outlive this test's preview sources.
  std::shared_ptr<PreviewSources> shared(previews.get(), [](PreviewSources*) {});
  installProviders(std::make_shared<StreamProviders>(std::vector<StreamProviders::Entry>{
      {"tso-stream://beatport/", nullptr}, {"tso-stream://beatport-preview/", shared}}));
  {
    // The tone is already mono at 44100, so both decodes keep rate and channels, and FLAC is
    // lossless, which allows so tight a tolerance. The block ends the decoder before the providers
    // are taken away.
    codec::AudioDecoder streamed(previewUrl(12), 44100, {.codecThreads = 1});
    const std::vector<float> expected = codec::testing::ffmpegDecode(path);
    ASSERT_EQ(streamed.channels(), 1);
    ASSERT_EQ(streamed.planes()[0].size(), expected.size());
    for (std::size_t frame = 0; frame < expected.size(); ++frame) {
      ASSERT_NEAR(streamed.planes()[0][frame], expected[frame], 1e-6) << frame;
    }
  }
  installProviders(nullptr);
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
