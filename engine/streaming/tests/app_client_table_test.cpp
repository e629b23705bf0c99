/*
 * Drives the built-in table through its function pointers, as a host would, with a real
 * StreamBridge and a fake application at the other end. The fake records the requests and may
 * answer them, while the tests hand load, sign-in and event answers to the bridge directly.
 * Covered are client creation, event mapping, block reads with their caching and end detection,
 * late answers, and destruction while reads are waiting.
 */
#include "engine/streaming/tables/app_client_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/streaming/bridge/stream_bridge.h"
#include "engine/streaming/tests/fake_application.h"

namespace tessaro::audio_engine::streaming {
namespace {

using testing::FakeApplication;

const BeatportStreamAbi& table() { return *appClientTable(); }

// Collects what the two callbacks deliver. The table passes the user pointer back untouched, which
// is how the static functions find their object; the mutex is there because delivery may come from
// another thread than the test's.
struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<std::int32_t, std::string>> events;
  std::vector<std::vector<std::int64_t>> progress;  // status, total, downloaded

  static void onEvent(void* user, std::int32_t code, const char* text) {
    auto* recorded = static_cast<Recorded*>(user);
    std::lock_guard lock(recorded->mutex);
    recorded->events.emplace_back(code, text);
  }
  static void onProgress(void* user, BpsStream*, std::int32_t status, std::int64_t total, std::int64_t downloaded) {
    auto* recorded = static_cast<Recorded*>(user);
    std::lock_guard lock(recorded->mutex);
    recorded->progress.push_back({status, total, downloaded});
  }
};

class AppClientTable : public ::testing::Test {
 protected:
  // The fake is stopped before any member goes: its answer function uses the bridge, the file and
  // the delay flag, all of which are destroyed before the application itself.
  ~AppClientTable() override { application.stop(); }
  TsoBpsClient* makeClient() {
    char error[128] = {};
    TsoBpsClient* client = table().bpsCreateClient(1, "/ignored", "", &Recorded::onEvent, &recorded, error, sizeof error);
    EXPECT_NE(client, nullptr) << error;
    return client;
  }
  // The application's bytes of a track, answered in blocks as asked.
  void serve(std::vector<std::uint8_t> bytes) {
    file = std::move(bytes);
    application.answerWith([this](const BridgeRequest& request) {
      if (request.kind != BridgeRequest::read) return;
      // Delays one read only, since exchange clears the flag. The 150 ms outlast the bridge's 0.1
      // second limit, so that read times out.
      if (delayNextRead.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto size = static_cast<std::int64_t>(file.size());
      // Clamped to the size, so an offset past the end gives an empty block marked as the end
      // instead of a pointer outside the file.
      const std::int64_t start = std::min(request.offset, size);
      const std::int64_t count = std::min(request.count, size - start);
      bridge.answerBytes(request.id, 0, file.data() + start, static_cast<std::size_t>(count), start + count == size);
    });
  }

  FakeApplication application;
  // The short time-out keeps the late-answer test quick.
  StreamBridge bridge{application.sink(), 0.1};
  Recorded recorded;
  std::vector<std::uint8_t> file;
  std::atomic<bool> delayNextRead{false};
};

TEST(AppClientTableAlone, WithoutABridgeNoClientIsMadeAndTheTextIsCut) {
  EXPECT_STREQ(table().bpsVersion(), "app client");
  // Fourteen function pointers of 8 bytes take 112 of the 120 bytes, leaving 8 for the size and
  // version fields.
  EXPECT_EQ(table().size, 120u);
  EXPECT_EQ(table().version, 1u);
  char error[10];
  std::memset(error, 'x', sizeof error);
  EXPECT_EQ(table().bpsCreateClient(1, "", "", nullptr, nullptr, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "no stream");  // the first 9 bytes and a NUL
  // A size of 0 must leave the buffer alone; not even the NUL may be written.
  char untouched = 'x';
  EXPECT_EQ(table().bpsCreateClient(1, "", "", nullptr, nullptr, &untouched, 0), nullptr);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(table().bpsCreateClient(1, "", "", nullptr, nullptr, nullptr, 10), nullptr);
  // Null handles.
  table().bpsDestroyClient(nullptr);
  EXPECT_EQ(table().bpsUserState(nullptr), 0);
  EXPECT_EQ(table().bpsMaximumDecks(nullptr), 0);
  EXPECT_EQ(table().bpsClientFlag(nullptr), 0);
  EXPECT_EQ(table().bpsOpenStream(nullptr, 1, nullptr, nullptr), nullptr);
}

TEST_F(AppClientTable, TheBridgeServesOneClientAtATime) {
  TsoBpsClient* first = makeClient();
  char error[128] = {};
  EXPECT_EQ(table().bpsCreateClient(1, "", "", nullptr, nullptr, error, sizeof error), nullptr);
  EXPECT_STREQ(error, "the stream bridge serves one client at a time");
  EXPECT_EQ(table().bpsClientFlag(first), 1);
  EXPECT_EQ(table().bpsTrackStreamQuality(first, 5), 0);
  table().bpsDestroyClient(first);
  // Destroying the first client frees the bridge's only place, so creation succeeds again.
  TsoBpsClient* second = makeClient();
  EXPECT_NE(second, nullptr);
  table().bpsDestroyClient(second);
}

TEST_F(AppClientTable, SignInAnswersBecomeClientEvents) {
  TsoBpsClient* client = makeClient();
  table().bpsSignIn(client);
  ASSERT_TRUE(application.waitFor(BridgeRequest::login, 1));
  struct Step {
    std::function<void()> answer;
    std::int32_t code;
    std::string text;
    std::int32_t userState;
    std::int32_t decks;
  };
  // Followed in order, since state carries over. Signing in without decks, or with a negative
  // count, gives event 2 and 0 decks but still user state 2. Event 4 leaves the session alone,
  // while events 5 and 1 end it and so bring the decks to 0. A refused sign-in arrives as event 1,
  // not with its own code 6.
  const std::vector<Step> steps = {
      {[&] { bridge.answerSignedIn(true, 0, "no decks"); }, 2, "no decks", 2, 0},
      {[&] { bridge.answerSignedIn(true, 3, ""); }, 0, "", 2, 3},
      {[&] { bridge.answerEvent(4, "elsewhere"); }, 4, "elsewhere", 2, 3},
      {[&] { bridge.answerEvent(5, "bye"); }, 5, "bye", 0, 0},
      {[&] { bridge.answerSignedIn(true, -4, ""); }, 2, "", 2, 0},
      {[&] { bridge.answerEvent(1, "https://login"); }, 1, "https://login", 0, 0},
      {[&] { bridge.answerSignedIn(false, 6, "refused"); }, 1, "refused", 0, 0},
  };
  for (std::size_t index = 0; index < steps.size(); ++index) {
    steps[index].answer();
    std::lock_guard lock(recorded.mutex);
    // Checked without waiting: the event must have been delivered by the time the answer call
    // returns.
    ASSERT_EQ(recorded.events.size(), index + 1);
    EXPECT_EQ(recorded.events.back().first, steps[index].code) << index;
    EXPECT_EQ(recorded.events.back().second, steps[index].text) << index;
    EXPECT_EQ(table().bpsUserState(client), steps[index].userState) << index;
    EXPECT_EQ(table().bpsMaximumDecks(client), steps[index].decks) << index;
  }
  table().bpsDestroyClient(client);
  // With the client gone the event has no receiver, so the count below must not grow.
  bridge.answerEvent(0, "nobody hears this");
  EXPECT_EQ(recorded.events.size(), steps.size());
}

// Follows one stream from no report through downloading to loaded and closed. The number of read
// requests shows at each stage whether the table answered by itself, from its block, or had to ask
// the application.
TEST_F(AppClientTable, ReadsAskOnlyForBytesTheApplicationHas) {
  std::vector<std::uint8_t> bytes(300000);
  // The pattern varies from byte to byte, so a block copied from a slightly wrong offset would not
  // compare equal.
  for (std::size_t index = 0; index < bytes.size(); ++index) bytes[index] = static_cast<std::uint8_t>(index * 7);
  serve(bytes);
  TsoBpsClient* client = makeClient();
  BpsStream* stream = table().bpsOpenStream(client, 77, &Recorded::onProgress, &recorded);
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 1));
  EXPECT_EQ(application.requestsOf(BridgeRequest::open)[0].track, 77);
  char buffer[100];
  // Starts at an odd value to prove that a read clears the flag even when it has no bytes to give.
  std::int32_t end = 9;
  // No load answer yet.
  EXPECT_EQ(table().bpsReadStream(stream, 0, buffer, 100, &end), -2);
  EXPECT_EQ(end, 0);
  EXPECT_EQ(table().bpsStreamStatus(stream, nullptr, nullptr), 100);
  bridge.answerLoad(5, 1, 300000, 1000, "other track");  // no record: ignored
  bridge.answerLoad(77, 1, 300000, 1000, "downloading");
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  EXPECT_EQ(table().bpsStreamStatus(stream, &total, &downloaded), 1);
  EXPECT_EQ(total, 300000);
  EXPECT_EQ(downloaded, 1000);
  // With 1000 bytes downloaded, offset 1000 is the first missing one: the table says not yet
  // without asking. Offset 999 is there and leads to a request.
  EXPECT_EQ(table().bpsReadStream(stream, 1000, buffer, 100, &end), -2);
  EXPECT_TRUE(application.requestsOf(BridgeRequest::read).empty());
  EXPECT_EQ(table().bpsReadStream(stream, 999, buffer, 100, &end), 100);
  ASSERT_EQ(application.requestsOf(BridgeRequest::read).size(), 1u);
  // Shorter than the minimum block of 524288, because the count is capped at the bytes left before
  // the total.
  EXPECT_EQ(application.requestsOf(BridgeRequest::read)[0].count, 300000 - 999);

  bridge.answerLoad(77, 0, 0, 300000, "loaded");  // total 0 keeps the known total
  EXPECT_EQ(table().bpsStreamStatus(stream, &total, &downloaded), 0);
  EXPECT_EQ(total, 300000);
  // The block held now begins at 999, so offset 0 misses it and causes the second request.
  EXPECT_EQ(table().bpsReadStream(stream, 0, buffer, 100, &end), 100);
  EXPECT_EQ(std::memcmp(buffer, bytes.data(), 100), 0);
  const auto reads = application.requestsOf(BridgeRequest::read);
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].offset, 0);
  EXPECT_EQ(reads[1].count, 300000);
  // This read and those after it cost no request: the block covers 0 to 300000, the end is known
  // from the total, and a length of 0 returns early.
  EXPECT_EQ(table().bpsReadStream(stream, 100, buffer, 100, &end), 100);
  EXPECT_EQ(std::memcmp(buffer, bytes.data() + 100, 100), 0);
  EXPECT_EQ(table().bpsReadStream(stream, 299950, buffer, 100, &end), 50);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(table().bpsReadStream(stream, 300000, buffer, 100, &end), 0);
  EXPECT_EQ(end, 1);
  EXPECT_EQ(table().bpsReadStream(stream, 5, buffer, 0, &end), 0);
  EXPECT_EQ(application.requestsOf(BridgeRequest::read).size(), 2u);
  {
    std::lock_guard lock(recorded.mutex);
    // The callback passes the total as reported, hence 0 in the second entry although the stream
    // keeps 300000. The answer for track 5 left no entry.
    EXPECT_EQ(recorded.progress, (std::vector<std::vector<std::int64_t>>{{1, 300000, 1000}, {0, 0, 300000}}));
  }
  char text[5];
  // Four characters and the NUL fill the five bytes, cutting "loaded" to "load".
  EXPECT_EQ(table().bpsStreamText(stream, text, sizeof text), 4u);
  EXPECT_STREQ(text, "load");
  EXPECT_EQ(table().bpsStreamText(stream, nullptr, 5), 0u);

  table().bpsReportPosition(stream, 1234);
  table().bpsCloseStream(stream);
  // The second close and the position after it must have no effect; the request counts below
  // confirm it.
  table().bpsCloseStream(stream);
  table().bpsReportPosition(stream, 99);
  EXPECT_EQ(table().bpsStreamStatus(stream, nullptr, nullptr), 14);
  EXPECT_EQ(table().bpsReadStream(stream, 0, buffer, 1, &end), -1);
  ASSERT_TRUE(application.waitFor(BridgeRequest::release, 1));
  const auto positions = application.requestsOf(BridgeRequest::position);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0].track, 77);
  EXPECT_EQ(positions[0].milliseconds, 1234);
  table().bpsDestroyClient(client);
  // Destroying the client must not release a stream that was already closed.
  EXPECT_EQ(application.requestsOf(BridgeRequest::release).size(), 1u);
}

TEST_F(AppClientTable, AnEndOfDataShortOfTheTotalIsNotTheEnd) {
  const std::string bytes = "0123456789";
  std::atomic<int> answered{0};
  application.answerWith([&](const BridgeRequest& request) {
    if (request.kind != BridgeRequest::read) return;
    // The second answer starts at the requested offset, so bytes 4 to 9 come back with a true end.
    if (answered++ == 0) {
      bridge.answerBytes(request.id, 0, bytes.data(), 4, true);  // claims the end after 4 of 10 bytes
    } else {
      bridge.answerBytes(request.id, 0, bytes.data() + request.offset, bytes.size() - request.offset, true);
    }
  });
  TsoBpsClient* client = makeClient();
  BpsStream* stream = table().bpsOpenStream(client, 4, nullptr, nullptr);
  bridge.answerLoad(4, 0, 10, 10, "");
  char buffer[16] = {};
  std::int32_t end = 0;
  EXPECT_EQ(table().bpsReadStream(stream, 0, buffer, 16, &end), 4);
  EXPECT_EQ(end, 0);
  // The first block ended at 4, short of the total of 10, so its end mark was not believed. This
  // read misses that block, asks for the remaining 6 bytes and gets an end at 10, which counts.
  EXPECT_EQ(table().bpsReadStream(stream, 4, buffer, 16, &end), 6);  // asked again
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(end, 1);
  EXPECT_EQ(answered.load(), 2);
  table().bpsDestroyClient(client);
}

// Reads a real file the way a decoder's feeder would, each time from the number of bytes already
// held, until the end flag comes. One answer is delayed beyond the time-out, and the result must
// still equal the file byte for byte.
TEST_F(AppClientTable, AGeneratedFlacReadsWholeThroughTheBridgeAlsoAfterALateAnswer) {
  codec::testing::TempFolder folder;
  const auto path = codec::testing::makeTone(folder.file("track.flac"), 44100, 2, 2.0, {"-c:a", "flac"});
  std::ifstream in(path, std::ios::binary);
  serve({std::istreambuf_iterator<char>(in), {}});
  const auto size = static_cast<std::int64_t>(file.size());
  TsoBpsClient* client = makeClient();
  BpsStream* stream = table().bpsOpenStream(client, 3, &Recorded::onProgress, &recorded);
  bridge.answerLoad(3, 0, size, size, "");
  delayNextRead = true;
  std::vector<std::uint8_t> read;
  std::vector<std::uint8_t> buffer(131072);
  int notYet = 0;
  while (true) {
    std::int32_t end = 0;
    const std::int64_t got = table().bpsReadStream(stream, static_cast<std::int64_t>(read.size()), buffer.data(),
                                                   static_cast<std::int64_t>(buffer.size()), &end);
    if (got == -2) {
      // Bounds the retries, so a stream that never becomes ready fails the test instead of hanging
      // it.
      ASSERT_LT(++notYet, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the late answer lands meanwhile
      continue;
    }
    ASSERT_GE(got, 0);
    read.insert(read.end(), buffer.begin(), buffer.begin() + got);
    // The end is taken from the flag, which arrives together with the last bytes and needs no
    // extra empty read.
    if (end == 1) break;
  }
  EXPECT_EQ(notYet, 1);  // the first answer came after the time-out
  EXPECT_EQ(read, file);
  table().bpsDestroyClient(client);
}

// One stream read and one preview read wait for answers that do not come. Destroying the client
// must end both with -1, far sooner than the 30 second time-out, and the preview too although it
// belongs to none of the client's streams.
TEST(AppClientTableAlone, DestroyingTheClientFailsEveryWaiterAndReleasesItsStreams) {
  FakeApplication application;  // never answers
  StreamBridge bridge(application.sink(), 30.0);  // only the destroy can end the waits
  char error[64] = {};
  TsoBpsClient* client = table().bpsCreateClient(1, "", "", nullptr, nullptr, error, sizeof error);
  ASSERT_NE(client, nullptr) << error;
  BpsStream* open = table().bpsOpenStream(client, 1, nullptr, nullptr);
  BpsStream* closed = table().bpsOpenStream(client, 2, nullptr, nullptr);
  table().bpsCloseStream(closed);
  // Without a load answer the read would return at once as not yet and never wait.
  bridge.answerLoad(1, 0, 1000, 1000, "");
  auto reading = std::async(std::launch::async, [&] {
    char buffer[16];
    std::int32_t end = 0;
    return table().bpsReadStream(open, 0, buffer, sizeof buffer, &end);
  });
  auto preview = std::async(std::launch::async, [&] {
    char buffer[16];
    return bridge.previewRead(8, 0, buffer, sizeof buffer, nullptr);
  });
  // Both requests must have reached the application before the client is destroyed, otherwise the
  // reads might not be waiting yet.
  ASSERT_TRUE(application.waitFor(BridgeRequest::read, 1));
  ASSERT_TRUE(application.waitFor(BridgeRequest::previewRead, 1));
  table().bpsDestroyClient(client);
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(preview.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(reading.get(), -1);
  EXPECT_EQ(preview.get(), -1);
  ASSERT_TRUE(application.waitFor(BridgeRequest::release, 2));
  const auto released = application.requestsOf(BridgeRequest::release);
  // Track 2 was released by its own close and comes first; track 1 follows from the destruction.
  // Neither may appear twice.
  EXPECT_EQ(released[0].track, 2);
  EXPECT_EQ(released[1].track, 1);
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
