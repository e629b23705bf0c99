/*
 * Checks that stretch replies reach whichever route currently holds their conversation id, first
 * with hand-made replies and then with replies from a real pool. Each Owner installs a handler on
 * its route that counts calls and either takes a reply or refuses it. A refusal makes the delivery
 * look the id up again, so a hand-over has to re-point the id before the old owner starts
 * refusing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/render/live/live_stretchers.h"

namespace tessaro::audio_engine::render {
namespace {

using detail::ReplyRoute;

// A feed's end of a route: counts what it took and refuses once it gave its conversations away.
struct Owner {
  explicit Owner(LiveStretchers& stretchers) : route(std::make_shared<ReplyRoute>()) {
    // The handler captures this, so the Owner has to outlive any delivery through its route.
    route->handler = [this](const stretch::Reply& reply) {
      // Counted before the refusal check, so a refused reply shows up in calls but not in taken or
      // done.
      ++calls;
      if (refusing) return false;
      std::lock_guard guard(mutex);
      taken.push_back(reply);
      if (reply.kind == 1 && reply.done) ++done;
      changed.notify_all();
      return true;
    };
    (void)stretchers;
  }
  std::shared_ptr<ReplyRoute> route;
  std::atomic<bool> refusing{false};
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<stretch::Reply> taken;
  std::atomic<int> done{0};
};

stretch::Reply replyFor(std::int32_t id) {
  stretch::Reply reply;
  reply.kind = 1;
  reply.conversationId = id;
  return reply;
}

TEST(LiveStretchers, IdsCountUpAcrossFeedsAndRepliesGoToTheOwnerOfTheirIdOrNowhere) {
  LiveStretchers stretchers;
  Owner a(stretchers), b(stretchers);
  EXPECT_EQ(stretchers.newConversation(a.route), 0);
  EXPECT_EQ(stretchers.newConversation(b.route), 1);
  EXPECT_EQ(stretchers.newConversation(a.route), 2);
  stretchers.removeRoute(1);
  EXPECT_EQ(stretchers.newConversation(b.route), 3);  // a removed id is not handed out again

  struct Case {
    const char* what;
    std::int32_t id;
    int callsOfA, callsOfB;
  };
  for (const Case& row : {Case{"never registered", 9, 0, 0}, Case{"removed", 1, 0, 0}, Case{"of a", 2, 1, 0},
                          Case{"of b", 3, 0, 1}}) {
    SCOPED_TRACE(row.what);
    a.calls = 0;
    b.calls = 0;
    stretchers.deliver(replyFor(row.id));
    EXPECT_EQ(a.calls, row.callsOfA);
    EXPECT_EQ(b.calls, row.callsOfB);
  }

  // A refusal while the id still names the same route: dropped after one more look-up.
  a.refusing = true;
  a.calls = 0;
  stretchers.deliver(replyFor(2));
  // One call, not two: the second look-up finds the same route and does not ask its handler again.
  EXPECT_EQ(a.calls, 1);
  // Re-pointed before the refusal: the reply reaches the new owner.
  stretchers.setRoute(2, b.route);
  b.calls = 0;
  stretchers.deliver(replyFor(2));
  EXPECT_EQ(b.calls, 1);

  // A cleared handler absorbs the replies of its ids.
  {
    // The handler is changed under the route's own lock because deliveries may run on another
    // thread.
    std::lock_guard guard(b.route->lock);
    b.route->handler = nullptr;
  }
  stretchers.deliver(replyFor(3));
  // Still 1 from the previous delivery, as calls was not reset.
  EXPECT_EQ(b.calls, 1);
}

TEST(LiveStretchers, RepliesRacingAHandOverLandAtExactlyOneOwner) {
  auto stretchers = makeLiveStretchers();
  Owner old(*stretchers), next(*stretchers);
  const std::int32_t id = stretchers->newConversation(old.route);
  stretch::ConversationPool& pool = stretchers->pool();
  pool.open(id, false);
  std::vector<stretch::StretchBeat> beats;
  for (int k = 0; k < 40; ++k) beats.push_back({0, 1, 0.5 * k, 0.5, 0, 1.1, 1.0});
  pool.setup(id, {44100, beats, "pro", false, 0, 1});
  constexpr int kRequests = 12;
  constexpr int kFrames = 4096;
  for (int k = 0; k < kRequests; ++k) {
    stretch::AudioRequest request;
    request.sequence = 2 + k;
    request.restart = k == 0;
    request.last = k + 1 == kRequests;
    request.inputFrames = kFrames;
    request.framesToEnd = request.last ? kFrames : 0;
    request.inputLeft.resize(kFrames);
    // The phase runs on across requests: request 1 starts at sample 4096, where request 0 stopped,
    // so the sine has no jump at the seams.
    for (int i = 0; i < kFrames; ++i) request.inputLeft[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(0.01 * (k * kFrames + i)));
    request.inputRight = request.inputLeft;
    pool.request(id, std::move(request));
  }
  // Hand the conversation over while its replies arrive: re-point the id, then refuse.
  {
    // Waiting releases the mutex, which the handler needs to record a reply. The timeout turns a
    // stalled pool into a failed expectation instead of a hang.
    std::unique_lock guard(old.mutex);
    old.changed.wait_for(guard, std::chrono::seconds(10), [&] { return old.done >= 2; });
  }
  // This order matters. A reply that already picked up the old route and is then refused finds the
  // new one on its second look-up. Refusing first could let both look-ups see the old route, and
  // the reply would be dropped.
  stretchers->setRoute(id, next.route);
  old.refusing = true;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (old.done + next.done < kRequests && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A sum below 12 means a reply was lost in the hand-over; above 12, one was taken twice.
  EXPECT_EQ(old.done + next.done, kRequests);
  EXPECT_GE(old.done, 2);
  EXPECT_GT(next.done, 0);
  pool.abandon(id);
  stretchers->removeRoute(id);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
