/*
 * Exercises StreamBridge, which turns blocking calls from engine threads into requests passed to a
 * sink and matches the answers to them by id. Most tests connect it to a FakeApplication, whose
 * single thread answers through answerBytes; others pass a null sink or one that throws. A request
 * returns the answer, or null when its time runs out, and close ends the waiting with result -1.
 * Since only one bridge may exist at a time, each test makes its own and lets it go. Where the
 * answering function uses the bridge, the application is stopped first.
 */
#include "engine/streaming/bridge/stream_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/streaming/tests/fake_application.h"

namespace tessaro::audio_engine::streaming {
namespace {

using testing::FakeApplication;

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The first bridge is held by pointer so that the test can end it early. The refused second one
// must leave the first's claim in place, and only reset frees it for another.
TEST(StreamBridge, OneBridgePerProcessUntilItIsGone) {
  auto first = std::make_unique<StreamBridge>(nullptr, 1.0);
  try {
    StreamBridge second(nullptr, 1.0);
    FAIL() << "a second bridge was made";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "one stream bridge per process");
  }
  first.reset();
  EXPECT_NO_THROW(StreamBridge again(nullptr, 1.0));
}

TEST(StreamBridge, KindsAreNamedAndUnknownKindsAreLogins) {
  // Kinds 0 to 6 have names of their own; 7 and -1 lie just outside and fall back to "login".
  const std::vector<std::pair<std::int32_t, std::string>> names = {
      {0, "login"}, {1, "open"}, {2, "read"}, {3, "release"}, {4, "position"},
      {5, "previewOpen"}, {6, "previewRead"}, {7, "login"}, {-1, "login"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(BridgeRequest::kindName(kind), name) << kind;
}

// Waiting requests of two threads, answered by the application in the opposite order, each with
// its own kind of answer.
TEST(StreamBridge, WaitingRequestsGetTheirOwnIdsAndAnswers) {
  FakeApplication application;
  StreamBridge bridge(application.sink(), 5.0);
  struct Case {
    std::int64_t count;
    std::int64_t result;
    std::string bytes;  // "-" for an answer without bytes
    bool eof;
    std::int64_t expectedResult;
    std::string expectedBytes;
    bool expectedEof;
  };
  // A result of 0 means success, and the waiter then sees the number of bytes delivered instead,
  // such as 5 for "hello". Negative results pass through unchanged.
  const std::vector<Case> cases = {
      {5, 0, "hello", true, 5, "hello", true},
      {5, 0, "-", true, 0, "", true},                       // no bytes: length 0
      {3, 0, "abcdef", true, 3, "abc", false},              // longer than asked: cut, no longer the end
      {8, -2, "ignored", false, -2, "", false},             // failures keep their code and no bytes
      {8, -7, "-", true, -7, "", true},
  };
  // Indexed by case, not by arrival: the threads post in any order, and each request carries its
  // case index in offset. Only the application thread writes here, and the test reads it after all
  // answers are in.
  std::vector<std::int64_t> ids(cases.size(), 0);
  std::atomic<std::size_t> posted{0};
  application.answerWith([&](const BridgeRequest& request) {
    ids[static_cast<std::size_t>(request.offset)] = request.id;
    // The first four requests are only noted. The fifth starts the answering, so five requests are
    // open at once and an answer given to the wrong waiter would show.
    if (++posted < cases.size()) return;
    // Every request is waiting now; answer the last first.
    for (std::size_t index = cases.size(); index-- > 0;) {
      const Case& item = cases[index];
      const std::string bytes = item.bytes == "-" ? "" : item.bytes;
      bridge.answerBytes(ids[index], item.result, item.bytes == "-" ? nullptr : bytes.data(), bytes.size(), item.eof);
    }
  });
  std::vector<std::future<std::shared_ptr<PendingRequest>>> answers;
  for (std::size_t index = 0; index < cases.size(); ++index) {
    // The index is captured by value because the loop changes it while the threads run.
    answers.push_back(std::async(std::launch::async, [&, index] {
      BridgeRequest request;
      request.kind = BridgeRequest::read;
      request.track = 9;
      request.offset = static_cast<std::int64_t>(index);
      request.count = cases[index].count;
      return bridge.request(request);
    }));
  }
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const std::shared_ptr<PendingRequest> answer = answers[index].get();
    ASSERT_TRUE(answer) << index;
    EXPECT_TRUE(answer->done);
    EXPECT_EQ(answer->result, cases[index].expectedResult) << index;
    EXPECT_EQ(answer->bytes, bytesOf(cases[index].expectedBytes)) << index;
    EXPECT_EQ(answer->eof, cases[index].expectedEof) << index;
  }
  std::vector<std::int64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  // After sorting, equal ids would be neighbours, so this shows that all are distinct. The check
  // for at least 1 also catches a slot still holding its initial 0.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  EXPECT_GE(sorted.front(), 1);
  application.stop();  // before the bridge its answers use goes
}

TEST(StreamBridge, AnAnswerAfterTheTimeOutIsDiscarded) {
  FakeApplication application;
  StreamBridge bridge(application.sink(), 0.05);
  BridgeRequest request;
  request.kind = BridgeRequest::read;
  request.count = 4;
  // No answering function is set yet, so the wait of 0.05 seconds runs out. The request did reach
  // the application, which is how its id can be read below.
  EXPECT_EQ(bridge.request(request), nullptr);
  ASSERT_TRUE(application.waitFor(BridgeRequest::read, 1));
  const std::int64_t late = application.requestsOf(BridgeRequest::read)[0].id;
  bridge.answerBytes(late, 0, "late", 4, true);
  // An id that was never handed out must be ignored just as the late one is.
  bridge.answerBytes(12345, 0, "none", 4, true);

  // The next request is a new one, answered by the application this time.
  application.answerWith([&](const BridgeRequest& next) {
    if (next.id != late) bridge.answerBytes(next.id, 0, "next", 4, false);
  });
  // The same request object is sent again, and the bridge must give it a new id; otherwise the
  // late bytes could be taken for this answer.
  const auto answer = bridge.request(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, bytesOf("next"));
  EXPECT_NE(application.requestsOf(BridgeRequest::read)[1].id, late);
  application.stop();
}

TEST(StreamBridge, CloseWakesEveryWaiterAndDropsLaterRequests) {
  FakeApplication application;
  // With a limit of 30 seconds, waiters that are ready within 5 can only have been woken by close.
  StreamBridge bridge(application.sink(), 30.0);
  std::vector<std::future<std::shared_ptr<PendingRequest>>> waiters;
  for (int index = 0; index < 3; ++index) {
    waiters.push_back(std::async(std::launch::async, [&] {
      BridgeRequest request;
      request.kind = BridgeRequest::previewRead;
      request.count = 1;
      return bridge.request(request);
    }));
  }
  ASSERT_TRUE(application.waitFor(BridgeRequest::previewRead, 3));
  bridge.close();
  for (auto& waiter : waiters) {
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto answer = waiter.get();
    // Closing gives a real answer with result -1, which callers can tell from the null of a
    // time-out.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, -1);
  }
  BridgeRequest request;
  request.kind = BridgeRequest::read;
  // After close a request gets the same -1 without reaching the sink. The total stays at the three
  // sent before, whichever way a later one is made.
  const auto answer = bridge.request(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, -1);
  bridge.post(BridgeRequest{});
  bridge.previewOpen(4);
  // Leaves time for a request that slipped past close to be recorded before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(application.requests().size(), 3u);
}

TEST(StreamBridge, ASinkThatThrowsLosesOnlyItsRequest) {
  std::atomic<int> calls{0};
  StreamBridge bridge(
      [&](const BridgeRequest&) {
        ++calls;
        throw std::runtime_error("queue full");
      },
      0.02);
  EXPECT_NO_THROW(bridge.post(BridgeRequest{}));
  BridgeRequest request;
  request.kind = BridgeRequest::read;
  // The exception does not reach the caller; the request comes back null, like one that nobody
  // answered. Both calls did reach the sink, hence the count of 2.
  EXPECT_EQ(bridge.request(request), nullptr);
  EXPECT_EQ(calls.load(), 2);
}

TEST(StreamBridge, PreviewAnswersReachTheHandlerOutsideTheLock) {
  StreamBridge bridge(nullptr, 1.0);
  std::vector<std::string> heard;
  // No handler is set yet, so this answer is dropped and not kept for the handler that follows.
  bridge.answerPreview(1, 10, "before");
  bridge.setPreviewHandler([&](std::int64_t id, std::int64_t size, const std::string& message) {
    heard.push_back(std::to_string(id) + " " + std::to_string(size) + " " + message);
    // Calls back into the bridge, which would deadlock under its lock.
    bridge.previewOpen(id);
  });
  bridge.answerPreview(7, 1000, "");
  bridge.answerPreview(8, 0, "gone");
  // A null handler ends the delivery, so the answer for 9 is not heard.
  bridge.setPreviewHandler(nullptr);
  bridge.answerPreview(9, 5, "after");
  EXPECT_EQ(heard, (std::vector<std::string>{"7 1000 ", "8 0 gone"}));
}

TEST(StreamBridge, PreviewReadsCopyAtMostTheirCount) {
  FakeApplication application;
  StreamBridge bridge(application.sink(), 0.5);
  struct Case {
    const char* name;
    std::int64_t offset;
    std::int64_t count;
    bool buffer;
    bool answers;
    std::int64_t result;
    std::string bytes;
    bool eof;
    std::int64_t expected;
    std::string expectedBytes;
    bool expectedEnd;
  };
  // Invalid arguments give -1 and a count of 0 gives 0, all without a request. A time-out and the
  // application's own -2 both come out as -2, meaning not yet, while another failure such as -9
  // becomes -1.
  const std::vector<Case> cases = {
      {"null buffer", 0, 4, false, false, 0, "", false, -1, "", false},
      {"negative count", 0, -1, true, false, 0, "", false, -1, "", false},
      {"negative offset", -1, 4, true, false, 0, "", false, -1, "", false},
      {"count 0", 0, 0, true, false, 0, "", false, 0, "", false},
      {"no answer", 0, 4, true, false, 0, "", false, -2, "", false},
      {"not yet", 0, 4, true, true, -2, "", false, -2, "", false},
      {"failure", 0, 4, true, true, -9, "", false, -1, "", false},
      {"short end", 10, 4, true, true, 0, "xy", true, 2, "xy", true},
      {"whole", 10, 4, true, true, 0, "wxyz", false, 4, "wxyz", false},
  };
  const Case* current = nullptr;
  application.answerWith([&](const BridgeRequest& request) {
    if (current->answers) bridge.answerBytes(request.id, current->result, current->bytes.data(), current->bytes.size(), current->eof);
  });
  std::size_t requests = 0;
  for (const Case& item : cases) {
    // Set before the read is posted; the mutex in the fake's queue makes the new value visible to
    // its thread.
    current = &item;
    char buffer[8] = {};
    // Starts as true so that an expected false proves the call wrote it, even when it failed. The
    // zeroed buffer likewise ends the copied text, since at most 4 of its 8 bytes are filled.
    bool end = true;
    EXPECT_EQ(bridge.previewRead(3, item.offset, item.buffer ? buffer : nullptr, item.count, &end), item.expected) << item.name;
    EXPECT_EQ(std::string(buffer), item.expectedBytes) << item.name;
    EXPECT_EQ(end, item.expectedEnd) << item.name;
    // Counts the cases that must reach the application. "failure" is added separately because its
    // -1 looks like a refused argument although it was sent, which makes five in all.
    if (item.expected != -1 && item.count > 0) ++requests;
    if (item.name == std::string("failure")) ++requests;
    ASSERT_TRUE(application.waitFor(BridgeRequest::previewRead, requests)) << item.name;
  }
  const auto sent = application.requestsOf(BridgeRequest::previewRead);
  ASSERT_EQ(sent.size(), requests);
  EXPECT_EQ(sent.back().track, 3);
  EXPECT_EQ(sent.back().offset, 10);
  EXPECT_EQ(sent.back().count, 4);
  application.stop();
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
