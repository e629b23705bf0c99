/*
 * Checks the memory limit of a recording: space is charged a chunk at a time, and events that find
 * no room are dropped and counted. The limit is process-wide, so the fixture restores it after
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace trace = tessaro::audio_engine::core::trace;

namespace {

std::size_t recordedEvents() {
  std::size_t events = 0;
  trace::visit(nullptr, [&](const trace::EventView&) { ++events; }, false);
  return events;
}

class RecordingBudget : public testing::Test {
 protected:
  void TearDown() override {
    trace::stop();
    trace::discard();
    trace::detail::setRecordingBudget(trace::kRecordingBudgetBytes);
  }
};

TEST_F(RecordingBudget, EventsBeyondTheBudgetAreDroppedAndCounted) {
  // Room for the first chunk of 256 events, not for the second.
  trace::detail::setRecordingBudget(40000);
  trace::start({trace::Mode::trace, std::nullopt, {}});
  std::thread producer([] {
    for (int i = 0; i < 300; ++i) trace::Scope scope("s", "i", i);
  });
  producer.join();
  // The first chunk is filled to its 256 events; the remaining 300 - 256 = 44 are dropped.
  EXPECT_EQ(recordedEvents(), 256u);
  EXPECT_EQ(trace::droppedEvents(), 44u);

  // Texts count too: a 64 KiB text chunk does not fit a budget that is nearly spent.
  trace::detail::setRecordingBudget(30000);
  trace::start({trace::Mode::trace, std::nullopt, {}});
  std::thread texts([] {
    trace::mark("fits");
    // Its name and arguments need text storage, so this event is the one dropped, while the plain
    // mark above is kept.
    trace::counter("pooled name", "\"v\":1");
  });
  texts.join();
  EXPECT_EQ(recordedEvents(), 1u);
  EXPECT_EQ(trace::droppedEvents(), 1u);
}

TEST_F(RecordingBudget, ChunksKeptFromAnEarlierRecordingAreChargedAgain) {
  trace::detail::setRecordingBudget(40000);
  // One thread makes all three recordings, so the chunk it holds from the first is reused in the
  // next.
  std::thread producer([] {
    trace::start({trace::Mode::trace, std::nullopt, {}});
    for (int i = 0; i < 300; ++i) trace::mark("m");
    EXPECT_EQ(trace::droppedEvents(), 44u);
    trace::start({trace::Mode::trace, std::nullopt, {}});
    EXPECT_EQ(trace::droppedEvents(), 0u);
    // If the reused chunk weren't charged, a second one would fit and nothing would be dropped.
    for (int i = 0; i < 300; ++i) trace::mark("m");
    EXPECT_EQ(trace::droppedEvents(), 44u);
    // With the full budget both chunks fit, so all 300 events stay.
    trace::detail::setRecordingBudget(trace::kRecordingBudgetBytes);
    trace::start({trace::Mode::trace, std::nullopt, {}});
    for (int i = 0; i < 300; ++i) trace::mark("m");
    EXPECT_EQ(trace::droppedEvents(), 0u);
  });
  producer.join();
  EXPECT_EQ(recordedEvents(), 300u);
}

}  // namespace
