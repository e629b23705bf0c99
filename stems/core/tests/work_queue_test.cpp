/*
 * Runs real worker threads over two queues to check how records are answered, how failures travel
 * and how a pair of workers stops and restarts. A test pushes a record and keeps its future; a
 * worker takes the record, runs its stage and answers through the record's promise with a value or
 * an exception. The two stages are not chained here, so a test feeds either queue directly.
 * Stopping sets a shared flag, joins the workers and drops queued records, which breaks their
 * promises. Several tests depend on exact timing, so they hold a stage at a gate or, through
 * Linux's /proc, wait until a worker sleeps on its queue.
 */
#include "stems/core/work_queue.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "stems/core/tests/log_capture.h"

namespace tessaro::core {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// The promise is the only way back to the caller. Destroying a record that was never answered
// makes its future throw broken_promise.
struct Record {
  std::int64_t segmentIndex = 0;
  int input = 0;
  std::promise<int> result;
};

// The future has to be taken out here, because pushing the record gives its ownership to the queue
// and a worker may finish and destroy it at once.
std::unique_ptr<Record> record(std::int64_t index, int input, std::future<int>& future) {
  auto task = std::make_unique<Record>();
  task->segmentIndex = index;
  task->input = input;
  future = task->result.get_future();
  return task;
}

const StageTexts kFirstTexts{"first started", "first stopping", "First error: "};
const StageTexts kSecondTexts{"second started", "second stopping", "Second error: "};

// A pair whose first stage doubles its input (waiting for `gate` first, when asked) and whose
// second stage negates it.
class Pair {
 public:
  // joinWatch is how long a join may take before a warning is logged. It does not limit how long
  // stop() waits.
  explicit Pair(std::chrono::milliseconds joinWatch = 5000ms)
      : texts_{"pair initialized", "Failed to start: ",
               {"joining first", "first join timeout", "first joined", "first join failed:"},
               {"joining second", "second join timeout", "second joined", "second join failed:"},
               joinWatch} {}
  // Destroying a running std::thread ends the program, and the workers use the members below.
  // Stopping here joins them first, even when a test returns early; after an explicit stop it does
  // nothing more.
  ~Pair() { stop(); }

  void start() {
    startWorkerPair(
        stopFlag, first, second, firstQueue, secondQueue,
        [this] {
          // The kernel's thread id is stored before the loop starts, because /proc lists threads
          // by that id and not by std::thread::id.
          firstThread = ::gettid();
          runStageWorker(firstQueue, stopFlag, [this](Record& task) { return firstStage(task); }, kFirstTexts);
        },
        [this] {
          runStageWorker(secondQueue, stopFlag, [](Record& task) { return -task.input; }, kSecondTexts);
        },
        texts_);
  }
  void stop() { stopWorkerPair(stopFlag, first, second, firstQueue, secondQueue, texts_); }

  std::atomic<bool> stopFlag{false};
  std::thread first;
  std::thread second;
  WorkQueue<Record> firstQueue;
  WorkQueue<Record> secondQueue;
  std::promise<void> gate;
  // Must stay declared after `gate`, since members are initialised in declaration order and this
  // one takes its future from it.
  std::shared_future<void> gateOpen = gate.get_future().share();
  // Set it before pushing the record that is to be held, as the stage reads it when it starts on a
  // record.
  std::atomic<bool> waitForGate{false};
  std::atomic<int> running{0};
  // Set only after the gate has opened, so a test can tell whether stop() returned before or after
  // the stage finished.
  std::atomic<bool> stageEnded{false};
  // Stays 0 until the first worker runs. No thread has id 0 in /proc, so sleepsOnQueue() then
  // returns false and its caller polls again.
  std::atomic<pid_t> firstThread{0};

 private:
  // `running` is set before the wait, which tells the test that the record has left the queue and
  // the worker is busy. Negative input throws before the gate, so a failing record is never held.
  int firstStage(Record& task) {
    if (task.input < 0) throw std::runtime_error("negative input");
    if (waitForGate) {
      running = 1;
      gateOpen.wait();
      stageEnded = true;
    }
    return 2 * task.input;
  }
  WorkerPairTexts texts_;
};

// Whether the thread sleeps in a futex wait on the queue's mutex or condition variable: the kernel
// names the futex word it waits on, and both objects hold theirs.
bool sleepsOnQueue(pid_t thread, const WorkQueue<Record>& queue) {
  // The kernel writes the number of the current system call, then its arguments in hexadecimal.
  // For a running thread it writes a word instead of a number, so the read fails and the answer is
  // false.
  std::ifstream call("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  std::string word;
  if (!(call >> number >> word) || number != SYS_futex) return false;
  const std::uintptr_t address = std::stoull(word, nullptr, 16);
  // Tests for an address inside the object, because the futex word may sit at some offset within
  // the mutex or condition variable.
  const auto within = [address](const auto& object) {
    const auto start = reinterpret_cast<std::uintptr_t>(&object);
    return address >= start && address < start + sizeof(object);
  };
  return within(queue.mutex) || within(queue.condition);
}

// Stops the pair once the first worker is past its loop's stop check, so that the stop meets it
// inside its wait: the queue's lock, held here, parks the worker in the wait or at the lock before
// it, and is let go only when the stop flag is set.
void stopWithTheFirstWorkerWaiting(Pair& pair) {
  std::unique_lock parked(pair.firstQueue.mutex);
  while (!sleepsOnQueue(pair.firstThread, pair.firstQueue)) std::this_thread::sleep_for(1ms);
  // The stop needs its own thread: it joins the worker, and the worker cannot leave its wait while
  // this thread holds the queue's lock.
  std::thread stopper([&] { pair.stop(); });
  while (!pair.stopFlag) std::this_thread::sleep_for(1ms);
  parked.unlock();
  stopper.join();
}

TEST(StemWorkQueues, RecordsAreAnsweredInOrderAndAFailureStaysWithItsRecord) {
  LogCapture capture;
  Pair pair;
  pair.start();
  EXPECT_FALSE(pair.stopFlag);
  std::future<int> results[3];
  push(pair.firstQueue, record(0, 4, results[0]));
  // A negative input makes the stage throw. The record after it shows that the worker survives the
  // exception and keeps serving.
  push(pair.firstQueue, record(1, -1, results[1]));
  push(pair.firstQueue, record(2, 5, results[2]));
  const ResultWaitTexts texts{"first timeout for segment", "first deadlock", "first exception for segment"};
  // The first stage doubles, so 4 gives 8. waitForResult() passes a stage's exception on to its
  // caller, as the next block checks, and also logs it with the segment index.
  EXPECT_EQ(waitForResult(results[0], 0, texts), 8);
  try {
    waitForResult(results[1], 1, texts);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "negative input");
  }
  EXPECT_EQ(waitForResult(results[2], 2, texts), 10);  // the worker went on
  std::future<int> negated;
  // Goes straight into the second queue, whose stage negates 7 to -7.
  push(pair.secondQueue, record(3, 7, negated));
  EXPECT_EQ(waitForResult(negated, 3, texts), -7);

  stopWithTheFirstWorkerWaiting(pair);
  // Two spaces, because the prefix itself ends in one and the log adds another between its parts.
  EXPECT_TRUE(capture.has("ERROR", "First error:  negative input ")) << capture.dump();
  EXPECT_TRUE(capture.has("ERROR", "first exception for segment 1 : negative input "));
  EXPECT_TRUE(capture.has("DEBUG", "pair initialized"));
  EXPECT_TRUE(capture.has("DEBUG", "first stopping"));
  EXPECT_TRUE(capture.has("DEBUG", "second joined"));
}

TEST(StemWorkQueues, StoppingWithQueuedRecordsBreaksTheirPromises) {
  Pair pair;
  pair.waitForGate = true;
  pair.start();
  std::future<int> busy, queued1, queued2;
  push(pair.firstQueue, record(0, 1, busy));
  while (pair.running == 0) std::this_thread::sleep_for(1ms);
  // The worker is held at the gate, so these two records are certain to be still queued when the
  // stop begins.
  push(pair.firstQueue, record(1, 2, queued1));
  push(pair.firstQueue, record(2, 3, queued2));
  // stop() waits for the held worker, so it runs on another thread while this one opens the gate.
  std::thread stopper([&] { pair.stop(); });
  // Gives the stop time to set its flag before the gate opens. Otherwise the worker could finish
  // the first record and take the next one.
  std::this_thread::sleep_for(20ms);
  pair.gate.set_value();
  stopper.join();
  EXPECT_EQ(busy.get(), 2);  // the record in progress is finished
  for (std::future<int>* future : {&queued1, &queued2}) {
    // A broken promise makes the future ready at once, so callers waiting on a dropped record are
    // released instead of hanging.
    EXPECT_EQ(future->wait_for(0ms), std::future_status::ready);
    try {
      future->get();
      ADD_FAILURE();
    } catch (const std::future_error& error) {
      EXPECT_EQ(error.code(), std::future_errc::broken_promise);
    }
  }
  EXPECT_TRUE(pair.firstQueue.tasks.empty());
  EXPECT_FALSE(pair.first.joinable());
}

TEST(StemWorkQueues, TheJoinWatchWarnsButTheStopWaitsForTheStage) {
  // The watch ends after 50 ms but the gate opens only after 300 ms, so the warning comes while
  // the stage is still held.
  Pair pair(50ms);
  pair.waitForGate = true;
  pair.start();
  std::future<int> busy;
  push(pair.firstQueue, record(0, 1, busy));
  while (pair.running == 0) std::this_thread::sleep_for(1ms);
  std::thread opener([&] {
    std::this_thread::sleep_for(300ms);
    pair.gate.set_value();
  });
  LogCapture capture;
  pair.stop();
  // True as soon as stop() returns, which shows that it waited past the warning for the stage to
  // end.
  EXPECT_TRUE(pair.stageEnded);
  opener.join();
  EXPECT_TRUE(capture.has("WARNING", "first join timeout")) << capture.dump();
  EXPECT_TRUE(capture.has("DEBUG", "second joined"));
  // A join that outlasts its watch logs the warning in place of the "joined" line. The second
  // worker was idle and still gets its normal line.
  EXPECT_FALSE(capture.has("DEBUG", "first joined"));
}

TEST(StemWorkQueues, AJoinThatThrowsIsLoggedAndTheStopGoesOn) {
  const JoinTexts texts{"joining", "join timeout", "joined", "Exception joining:"};
  // A thread that is not running cannot be joined: the join throws std::system_error.
  std::thread none;
  LogCapture capture;
  // The exception must not leave joinWatched(), or a stop would break off halfway. It is logged
  // once, and neither the success line nor the warning appears.
  joinWatched(none, 1000ms, texts);
  EXPECT_TRUE(capture.has("DEBUG", "joining"));
  EXPECT_EQ(capture.count("ERROR", "Exception joining: "), 1) << capture.dump();
  EXPECT_TRUE(capture.mentions("Invalid argument")) << capture.dump();
  EXPECT_FALSE(capture.has("DEBUG", "joined"));
  EXPECT_FALSE(capture.has("WARNING", "join timeout"));

  // A thread that joins normally after the watch: the warning, no error.
  capture.clear();
  std::thread slow([] { std::this_thread::sleep_for(100ms); });
  // The thread sleeps 100 ms against a watch of 10 ms. It is still joined in the end, so it is no
  // longer joinable afterwards.
  joinWatched(slow, 10ms, texts);
  EXPECT_FALSE(slow.joinable());
  EXPECT_TRUE(capture.has("WARNING", "join timeout"));
  EXPECT_FALSE(capture.has("ERROR", "Exception joining:"));
}

TEST(StemWorkQueues, StopAndStartFromEveryState) {
  Pair pair;
  {
    LogCapture capture;
    pair.stop();  // never started: sets the flag, joins nothing, logs nothing
    EXPECT_TRUE(pair.stopFlag);
    pair.stop();
    EXPECT_TRUE(capture.lines().empty()) << capture.dump();
  }
  // The earlier stops left the flag set. Starting has to clear it, or the new workers would end at
  // once.
  pair.start();
  EXPECT_FALSE(pair.stopFlag);
  const std::thread::id firstWorker = pair.first.get_id();
  {
    LogCapture capture;
    pair.start();  // running: the pair is stopped and joined, then a new one starts
    EXPECT_TRUE(capture.has("DEBUG", "first joined"));
  }
  EXPECT_FALSE(pair.stopFlag);
  EXPECT_NE(pair.first.get_id(), firstWorker);
  std::future<int> result;
  push(pair.firstQueue, record(0, 21, result));
  // 2 * 21 = 42 shows that the restarted worker serves the same queue.
  EXPECT_EQ(result.get(), 42);
  pair.stop();
  LogCapture capture;
  pair.stop();
  EXPECT_TRUE(capture.lines().empty());
}

TEST(StemWorkQueues, AnIdleWorkerLogsNothing) {
  LogCapture capture;
  Pair pair;
  pair.start();
  // Both start lines must have arrived before the capture is cleared. A late one would otherwise
  // count as noise from an idle worker.
  while (!capture.has("DEBUG", "first started") || !capture.has("DEBUG", "second started")) {
    std::this_thread::sleep_for(1ms);
  }
  capture.clear();
  std::this_thread::sleep_for(1200ms);  // past one wake-up
  EXPECT_TRUE(capture.lines().empty()) << capture.dump();
}

TEST(StemWorkQueues, ClearingPushWarningsAndTimeouts) {
  WorkQueue<Record> queue;
  LogCapture capture;
  // Clearing an empty queue is allowed and still logs its line.
  clearQueue(queue, "Demucs preprocess");
  EXPECT_TRUE(capture.has("DEBUG", "Cleared Demucs preprocess queue "));

  const QueueSizeWarning warning{2, "Preprocess queue too large:", "- possible threading issue"};
  std::future<int> futures[4];
  // With a limit of 2, four pushes give a single warning, and the count it reports is 3. A queue
  // holding two records is still within the limit.
  for (int i = 0; i < 4; ++i) push(queue, record(i, i, futures[i]), &warning);
  EXPECT_EQ(capture.count("WARNING", "Preprocess queue too large:"), 1);
  EXPECT_TRUE(capture.has("WARNING", "Preprocess queue too large: 3 - possible threading issue "));
  // This overload takes the task list and its mutex separately. Dropping the records breaks their
  // promises, which is why the last future throws below.
  clearQueue(queue.tasks, queue.mutex, "Demucs postprocess");
  EXPECT_TRUE(queue.tasks.empty());
  EXPECT_THROW(futures[3].get(), std::future_error);

  // Nobody answers: after the limit, the time-out line, then the exception line with the deadlock text.
  std::promise<int> never;
  // The promise stays alive throughout the wait, so the future runs into the time limit and does
  // not end early with broken_promise.
  std::future<int> waiting = never.get_future();
  const ResultWaitTexts texts{"Preprocess future timeout for segment", "Preprocessing timeout - possible deadlock",
                              "Preprocess future exception for segment"};
  try {
    // The last argument shortens the limit to 50 ms for this call. The time-out is thrown as a
    // runtime_error with the deadlock text and logged on the way out like a stage's own exception,
    // hence the two error lines.
    waitForResult(waiting, 4, texts, 50ms);
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Preprocessing timeout - possible deadlock");
  }
  EXPECT_TRUE(capture.has("ERROR", "Preprocess future timeout for segment 4 "));
  EXPECT_TRUE(capture.has("ERROR",
                          "Preprocess future exception for segment 4 : Preprocessing timeout - possible deadlock "));
}

}  // namespace
}  // namespace tessaro::core
