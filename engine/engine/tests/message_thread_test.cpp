// The message thread in both modes: where work runs, what reaches the caller, and how interrupts,
// posted work and a closing engine are served. 'caller' mode runs an application thread that
// calls Engine::pump, as the session's pump turn does.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/threads/cancelled.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/recording_event_sink.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

std::string currentThreadName() {
  // The zeroed buffer already holds a terminated empty string before the lookup, so there is a
  // valid string to return whatever the lookup writes.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// The application thread of 'caller' mode: pumps until destroyed.
class ApplicationThread {
 public:
  // The loop looks at the stop flag only between pumps, so a running pump finishes first. Nothing
  // here catches an exception: one that leaves the pump would end the process. Work posted while
  // this thread pumps must therefore not throw, whereas errors of waited calls go to their caller.
  explicit ApplicationThread(Engine::Impl& engine)
      : thread_([this, &engine] {
          id = std::this_thread::get_id();
          while (!stop_.load()) {
            engine.pumpMessageThread();
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ApplicationThread() {
    stop_.store(true);
    // The join keeps the flag, the id and the engine reference in use until the last pump has
    // returned.
    thread_.join();
  }
  // Written by the new thread before its first pump, so work that this thread has run proves the
  // id is set.
  std::atomic<std::thread::id> id;

 private:
  std::atomic<bool> stop_{false};
  // Declared last because members are built in order: the thread starts at once and reads the flag
  // and writes the id.
  std::thread thread_;
};

struct Fixture {
  explicit Fixture(std::int32_t mode) {
    EngineOptions options;
    options.messageThread = mode;
    options.events = &sink;
    engine = std::make_unique<Engine::Impl>(std::move(options));
  }
  // Declared before the engine so that it is destroyed after it, since a closing engine still
  // reports events here.
  testing::RecordingEventSink sink;
  std::unique_ptr<Engine::Impl> engine;
};

// Polls about once a millisecond, so it gives up after two seconds at the earliest. The predicate
// runs on the test's thread while other threads work, so it should read only atomics or locked
// state.
template <typename Predicate>
bool eventually(Predicate predicate) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    if (predicate()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return predicate();
}

TEST(MessageThreadTest, WorkRunsOnTheMessageThreadInOrderAndItsErrorsReachTheCaller) {
  for (std::int32_t mode : {kMessageThreadRender, kMessageThreadCaller}) {
    SCOPED_TRACE(mode);
    Fixture fixture(mode);
    Engine::Impl& engine = *fixture.engine;
    std::unique_ptr<ApplicationThread> application;
    // Only 'caller' mode needs somebody to pump. Being declared after the fixture, this thread is
    // joined before the engine is destroyed.
    if (mode == kMessageThreadCaller) application = std::make_unique<ApplicationThread>(engine);

    std::thread::id ranOn;
    std::string threadName;
    bool nestedRan = false;
    engine.runOnMessageThread(
        [&] {
          ranOn = std::this_thread::get_id();
          threadName = currentThreadName();
          // Waiting for itself would never return: the nested call runs at once.
          engine.runOnMessageThread([&] { nestedRan = true; }, false);
        },
        false);
    EXPECT_TRUE(nestedRan);
    if (mode == kMessageThreadRender) {
      EXPECT_EQ(threadName, "tso.render");
      EXPECT_EQ(fixture.sink.workQueued.load(), 0u);
    } else {
      EXPECT_EQ(ranOn, application->id.load());
      // Two calls were made but one was queued: the nested call ran directly inside the first.
      EXPECT_EQ(fixture.sink.workQueued.load(), 1u);
    }

    EXPECT_THROW(
        {
          try {
            // The inner catch checks the text and rethrows, so that the outer macro can check the
            // type as well.
            engine.runOnMessageThread([] { throw std::runtime_error("the library refused"); }, false);
          } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "the library refused");
            throw;
          }
        },
        std::runtime_error);

    std::vector<int> order;
    // Posting does not wait, so each item takes its number by value; the loop variable is gone
    // when the item runs.
    for (int item = 1; item <= 3; ++item) engine.postToMessageThread([&order, item] { order.push_back(item); });
    // Posted work in 'render' mode goes behind the control thread's queue: wait there too.
    std::atomic<bool> queuedBehind{false};
    // The flag is set only after the waited call has returned, so once it is seen all four numbers
    // are in the vector and no other thread touches it.
    engine.post([&] { engine.runOnMessageThread([&] { order.push_back(4); }, false); queuedBehind = true; });
    ASSERT_TRUE(eventually([&] { return queuedBehind.load(); }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  }
}

TEST(MessageThreadTest, AnInterruptedCallerModeCallNeverRunsAndSaysSo) {
  Fixture fixture(kMessageThreadCaller);
  Engine::Impl& engine = *fixture.engine;
  // Nobody pumps: the call waits in the queue until the interrupt overtakes it.
  std::atomic<bool> ran{false};
  std::atomic<bool> cancelled{false};
  std::thread waiter([&] {
    try {
      engine.runOnMessageThread([&] { ran = true; }, true);
    } catch (const core::Cancelled&) {
      cancelled = true;
    }
  });
  // The interrupt must come after the call is queued. Raised earlier, it would have the call
  // refused unqueued, and the count would never reach 1.
  ASSERT_TRUE(eventually([&] { return fixture.sink.workQueued.load() == 1; }));
  engine.interrupt([](std::uint64_t) {});
  waiter.join();
  EXPECT_TRUE(cancelled.load());
  // The cancelled call must also be gone from the queue: this pump would run it if it were still
  // there.
  engine.pumpMessageThread();
  EXPECT_FALSE(ran.load());

  // With the interrupt flag still set the next interruptible call is refused at once, unqueued.
  EXPECT_THROW(engine.runOnMessageThread([&] { ran = true; }, true), core::Cancelled);
  EXPECT_EQ(fixture.sink.workQueued.load(), 1u);
  EXPECT_FALSE(ran.load());
}

TEST(MessageThreadTest, RenderModeRunsTheWorkWhateverTheInterruptSays) {
  Fixture fixture(kMessageThreadRender);
  Engine::Impl& engine = *fixture.engine;
  engine.interrupt([](std::uint64_t) {});
  ASSERT_TRUE(engine.interrupted());
  bool ran = false;
  // The second argument asks for an interruptible call, yet in this mode the work runs although
  // the flag is already set.
  engine.runOnMessageThread([&] { ran = true; }, true);
  EXPECT_TRUE(ran);
  // Pumping is the application's business only in 'caller' mode.
  engine.pumpMessageThread();
  EXPECT_EQ(fixture.sink.workQueued.load(), 0u);
}

TEST(MessageThreadTest, AControlThreadWaitBehindAPendingStopIsTimedAsTheMessageThreads) {
  Fixture fixture(kMessageThreadCaller);
  Engine::Impl& engine = *fixture.engine;
  engine.setStopPhase(0);
  std::atomic<bool> done{false};
  // Starts at a value that none of the checks expects, so work that never ran cannot pass for a
  // phase.
  std::atomic<std::int32_t> phaseWhileWaiting{-5};
  engine.post([&] {
    engine.runOnMessageThread([&] { phaseWhileWaiting = engine.stopPhase(); }, false);
    done = true;
  });
  // Once the call is queued, the whole sleep that follows counts as waiting. The 40 ms sleep is
  // checked against 0.03 s, which leaves 10 ms of slack.
  ASSERT_TRUE(eventually([&] { return fixture.sink.workQueued.load() == 1; }));
  std::this_thread::sleep_for(40ms);
  engine.pumpMessageThread();
  ASSERT_TRUE(eventually([&] { return done.load(); }));
  EXPECT_EQ(phaseWhileWaiting.load(), 2);
  // The phase is 2 only during the wait; the earlier 0 is back when the call returns.
  EXPECT_EQ(engine.stopPhase(), 0);
  EXPECT_GE(engine.messageThreadWait(), 0.03);
}

TEST(MessageThreadTest, AClosingCallerModeEngineServesTheWorkTheControlThreadWaitsFor) {
  Fixture fixture(kMessageThreadCaller);
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  fixture.engine->post([&] {
    fixture.engine->runOnMessageThread(
        [&] {
          ranOn = std::this_thread::get_id();
          ran = true;
        },
        false);
  });
  // Resetting a unique_ptr clears it before the destructor runs. The queued call shows that the
  // control thread has already gone through the pointer and will not find it null.
  ASSERT_TRUE(eventually([&] { return fixture.sink.workQueued.load() == 1; }));
  // No pump will come: the destroying thread drains the queue while the control thread waits.
  fixture.engine.reset();
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(fixture.sink.events().front(), "engineClosing");
}

TEST(MessageThreadTest, APostedItemsErrorLeavesThePump) {
  Fixture fixture(kMessageThreadCaller);
  Engine::Impl& engine = *fixture.engine;
  bool after = false;
  engine.postToMessageThread([] { throw std::runtime_error("posted work failed"); });
  engine.postToMessageThread([&] { after = true; });
  // The error ends this pump at the first item. The second stays queued and runs in the next pump.
  EXPECT_THROW(engine.pumpMessageThread(), std::runtime_error);
  EXPECT_FALSE(after);
  engine.pumpMessageThread();
  EXPECT_TRUE(after);
}

TEST(MessageThreadTest, TheMessageLoopTurnPumpsTheSessionUntilTheEngineCloses) {
  // Declared before the engine because the hook handed to it refers to this counter.
  std::atomic<int> pumps{0};
  EngineOptions options;
  options.effects = exporter::EffectsOptions{};
  options.effects->pumpMessages = [&pumps] { ++pumps; };
  auto engine = std::make_unique<Engine::Impl>(std::move(options));
  std::function<void()> turn = engine->mainLoopTurn();
  ASSERT_TRUE(turn);
  turn();
  EXPECT_EQ(pumps.load(), 1);
  ASSERT_TRUE(engine->effectsOptions());
  // The options that the engine hands out lead to the same hook as the turn, so the count goes
  // from 1 to 2.
  engine->effectsOptions()->pumpMessages();
  EXPECT_EQ(pumps.load(), 2);

  // Without effects options there is no session to pump, so both the turn and the options come
  // back empty.
  EXPECT_FALSE(Engine::Impl(EngineOptions{}).mainLoopTurn());
  EXPECT_FALSE(Engine::Impl(EngineOptions{}).effectsOptions());
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
