/*
 * Checks that ListenerList stays free of deadlocks when adding, removing and notifying overlap.
 * The first two tests run notify on a second thread and park it inside a listener, using a promise
 * to know it got there, then call add or remove from a third. The last test needs no threads,
 * since its listener calls back into the list itself.
 */
#include "engine/streaming/providers/listener_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace tessaro::audio_engine::streaming {
namespace {

using namespace std::chrono_literals;

// The audio cache subscribes while holding its own mutex, and its listener takes that mutex.
TEST(ListenerList, SubscribingUnderALockThatADeliveryWaitsForDoesNotHang) {
  ListenerList listeners;
  std::mutex cacheMutex;
  std::promise<void> inside;
  std::atomic<int> calls{0};
  listeners.add([&](const std::string&) {
    if (calls++ == 0) inside.set_value();
    std::lock_guard lock(cacheMutex);
  });
  std::unique_lock cache(cacheMutex);
  auto delivery = std::async(std::launch::async, [&] { listeners.notify({"tso-stream://beatport/1"}); });
  inside.get_future().wait();
  auto subscribing = std::async(std::launch::async, [&] { return listeners.add([](const std::string&) {}); });
  // The delivery is still stuck on cacheMutex here, so add can finish only if notify holds no lock
  // that add needs while it calls listeners.
  ASSERT_EQ(subscribing.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(subscribing.get(), 2);
  cache.unlock();
  ASSERT_EQ(delivery.wait_for(5s), std::future_status::ready);
}

TEST(ListenerList, ARemovedListenerIsNotCalledAfterRemoveReturns) {
  ListenerList listeners;
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  const std::int32_t id = listeners.add([&](const std::string&) {
    if (calls++ == 0) {
      inside.set_value();
      released.wait();
    }
  });
  auto delivery = std::async(std::launch::async, [&] { listeners.notify({"a", "b", "c"}); });
  inside.get_future().wait();
  auto removing = std::async(std::launch::async, [&] { listeners.remove(id); });
  EXPECT_EQ(removing.wait_for(100ms), std::future_status::timeout);  // waits for the delivery
  release.set_value();
  ASSERT_EQ(removing.wait_for(5s), std::future_status::ready);
  delivery.get();
  const int seen = calls.load();
  // One call is certain and three are possible: whether "b" and "c" still arrive once removal has
  // begun is left open.
  EXPECT_LE(seen, 3);
  listeners.notify({"d"});
  EXPECT_EQ(calls.load(), seen);
  listeners.remove(id);  // again: nothing
}

TEST(ListenerList, AListenerMayRemoveItselfWhileItIsCalled) {
  ListenerList listeners;
  std::vector<std::string> heard;
  std::int32_t self = 0;
  // The listener captures self by reference because its id exists only once add has returned.
  self = listeners.add([&](const std::string& url) {
    heard.push_back(url);
    listeners.remove(self);
  });
  std::vector<std::string> other;
  listeners.add([&](const std::string& url) { other.push_back(url); });
  listeners.notify({"x", "y"});
  EXPECT_EQ(heard, std::vector<std::string>{"x"});
  EXPECT_EQ(other, (std::vector<std::string>{"x", "y"}));
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
