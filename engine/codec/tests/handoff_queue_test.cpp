// The queue wakes its sides once per batch; whatever the capacity, every item still arrives once and
// in order, and closing releases a side that sleeps.
#include "engine/codec/decoding/handoff_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <thread>
#include <vector>

namespace tessaro::audio_engine::codec {
namespace {

TEST(HandoffQueue, EveryItemArrivesOnceAndInOrderAtAnyCapacity) {
  // Capacity 1 makes the sides alternate, 33 lets them run apart, and 0 stands for the default
  // constructor.
  for (const std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{33}, std::size_t{0}}) {
    HandoffQueue<int> queue = capacity == 0 ? HandoffQueue<int>() : HandoffQueue<int>(capacity);
    constexpr int kItems = 20000;
    std::thread producer([&] {
      for (int i = 0; i < kItems; ++i) ASSERT_TRUE(queue.push(i));
      // The consumer's loop ends only when pop returns nothing, which takes a closed and emptied
      // queue.
      queue.close();
    });
    std::vector<int> received;
    while (const std::optional<int> item = queue.pop()) received.push_back(*item);
    producer.join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kItems)) << "capacity " << capacity;
    for (int i = 0; i < kItems; ++i) ASSERT_EQ(received[static_cast<std::size_t>(i)], i) << "capacity " << capacity;
  }
}

TEST(HandoffQueue, AFewItemsReachASleepingConsumerWhenTheQueueCloses) {
  HandoffQueue<int> queue(64);
  auto consumer = std::async(std::launch::async, [&] {
    std::vector<int> received;
    while (const std::optional<int> item = queue.pop()) received.push_back(*item);
    return received;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the consumer sleeps on the empty queue
  // Two items leave most of the 64 places free, so the consumer has to get them even if only the
  // close wakes it.
  queue.push(1);
  queue.push(2);
  queue.close();
  // Closing does not discard what was pushed before it.
  EXPECT_EQ(consumer.get(), (std::vector<int>{1, 2}));
}

TEST(HandoffQueue, ClosingReleasesASleepingProducerAndRefusesItsItem) {
  HandoffQueue<int> queue(2);
  ASSERT_TRUE(queue.push(1));
  ASSERT_TRUE(queue.push(2));
  // Both places are taken and nobody pops, so this push can only wait.
  auto producer = std::async(std::launch::async, [&] { return queue.push(3); });
  // The timeout shows that the push has not returned before the queue closes.
  EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  queue.close();
  // False tells the producer that its item was not taken.
  EXPECT_FALSE(producer.get());
}

}  // namespace
}  // namespace tessaro::audio_engine::codec
