/*
 * Posts small named jobs to a pool and checks which are accepted, in what order they start, what
 * cancel flag they see and what is logged when they throw. A Gate holds workers inside a job, so
 * that the jobs posted meanwhile stay queued, and a Journal records what ran. The jobs capture
 * these locals by reference, so a test must open its gates and stop the pool before the locals are
 * destroyed. Waits on a gate or a condition have a limit of ten seconds.
 */
#include "engine/engine/services/service_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/threads/cancelled.h"
#include "platform/os/processes/child_process.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;

// A door that jobs wait at until the test opens it.
class Gate {
 public:
  // The door stays open once opened, so a job that arrives later passes without blocking.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    // Counts arrivals and is never lowered, so it still includes jobs that have gone through. The
    // test thread waits on the same condition variable as the jobs, which is why all waiters are
    // notified and not one.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Until n jobs wait at the door.
  bool awaitWaiting(int n) {
    std::unique_lock lock(mutex_);
    // False after ten seconds, so a job that never starts fails the test instead of hanging it.
    return changed_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int waiting_ = 0;
};

// The order in which jobs started, and whether each saw its flag set when it started.
class Journal {
 public:
  void add(const std::string& name, bool cancelled) {
    std::lock_guard lock(mutex_);
    entries_.push_back(name + (cancelled ? ":cancelled" : ""));
  }
  // Returns a copy made under the lock, so a test can compare it while workers are still adding
  // entries.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Polls every 2 ms and checks once more after the deadline. The condition may run many times, and
// polling ends at its first true.
bool eventually(const std::function<bool()>& condition) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

TEST(ServicePool, ANameIsRefusedWhileItsJobIsQueuedOrRunningAndAcceptedAfterwards) {
  // With a single worker held at the gate, whatever is posted next must stay queued.
  ServicePool pool(1);
  Gate gate;
  std::atomic<int> done{0};
  EXPECT_TRUE(pool.post("decode:a", [&](const std::atomic<bool>&) {
    gate.pass();
    ++done;
  }));
  ASSERT_TRUE(gate.awaitWaiting(1));
  EXPECT_FALSE(pool.post("decode:a", [](const std::atomic<bool>&) {})) << "running";
  EXPECT_TRUE(pool.post("decode:b", [&](const std::atomic<bool>&) { ++done; }));
  EXPECT_FALSE(pool.post("decode:b", [](const std::atomic<bool>&) {})) << "queued";
  EXPECT_TRUE(pool.post("Decode:a", [&](const std::atomic<bool>&) { ++done; })) << "names compare exactly";
  gate.open();
  ASSERT_TRUE(eventually([&] { return done == 3; }));
  // The counter is raised inside the job and does not tell when the pool gives the name back, so
  // the post is retried. The first accepted post ends the retries, which keeps the count at 4.
  EXPECT_TRUE(eventually([&] { return pool.post("decode:a", [&](const std::atomic<bool>&) { ++done; }); }));
  EXPECT_TRUE(eventually([&] { return done == 4; }));
  EXPECT_FALSE(pool.cancel("unknown"));
  // The pool is declared first and so destroyed last; stopping it here ends its work while the
  // gate and the counter still exist.
  pool.stop();
}

TEST(ServicePool, ACancelledJobIsTakenFirstAndSeesItsFlag) {
  ServicePool pool(2);
  // Each busy job has its own gate, so one worker can be released while the other stays held.
  Gate first;
  Gate second;
  Journal journal;
  ASSERT_TRUE(pool.post("busy1", [&](const std::atomic<bool>& cancelled) {
    first.pass();
    journal.add("busy1", cancelled.load());
  }));
  ASSERT_TRUE(pool.post("busy2", [&](const std::atomic<bool>& cancelled) {
    second.pass();
    journal.add("busy2", cancelled.load());
  }));
  ASSERT_TRUE(first.awaitWaiting(1));
  ASSERT_TRUE(second.awaitWaiting(1));
  for (const char* name : {"q1", "q2", "q3"}) {
    // The name is captured by value because the loop variable changes with each pass. The entry is
    // written before the throw, so a cancelled job also appears in the journal.
    ASSERT_TRUE(pool.post(name, [&, name](const std::atomic<bool>& cancelled) {
      journal.add(name, cancelled.load());
      if (cancelled) throw core::Cancelled();
    }));
  }
  EXPECT_TRUE(pool.cancel("q3"));
  EXPECT_TRUE(pool.cancel("busy1")) << "a running job is cancelled through its flag";
  testing::internal::CaptureStderr();
  // One worker becomes free while the other stays busy: it takes the cancelled q3 before q1 and q2.
  first.open();
  ASSERT_TRUE(eventually([&] { return journal.entries().size() == 4; }));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"busy1:cancelled", "q3:cancelled", "q1", "q2"}));
  second.open();
  ASSERT_TRUE(eventually([&] { return journal.entries().size() == 5; }));
  pool.stop();
  EXPECT_EQ(journal.entries().back(), "busy2");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a cancelled job ends quietly";
}

TEST(ServicePool, AJobsExceptionIsLoggedAndTheWorkerGoesOn) {
  ServicePool pool(1);
  std::atomic<bool> after{false};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(pool.post("peaks:/music/a b.mp3", [](const std::atomic<bool>&) {
    throw std::runtime_error("cannot read /music/a b.mp3");
  }));
  // An int is not a std::exception and carries no message, hence the fixed text in the expected
  // log.
  ASSERT_TRUE(pool.post("other", [](const std::atomic<bool>&) { throw 42; }));
  // With one worker, this job can run only if that worker survived both exceptions.
  ASSERT_TRUE(pool.post("after", [&](const std::atomic<bool>&) { after = true; }));
  ASSERT_TRUE(eventually([&] { return after.load(); }));
  pool.stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[audio-engine] error: a job \"peaks:/music/a b.mp3\" failed: cannot read /music/a b.mp3\n"
            "[audio-engine] error: a job \"other\" failed: an unknown exception\n");
}

TEST(ServicePool, WorkersAreNamedAndLowered) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{2}}) {
    ServicePool pool(count);
    Gate gate;
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<int> niceValues;
    const int processNice = ::getpriority(PRIO_PROCESS, 0);
    for (const char* job : {"a", "b", "c"}) {
      ASSERT_TRUE(pool.post(job, [&](const std::atomic<bool>&) {
        // Linux limits a thread name to 16 bytes with its terminator; "tso.services.1" takes 15.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
          std::lock_guard lock(mutex);
          names.push_back(name);
          // Linux keeps a nice value for each thread, so the thread id reads the worker's own
          // value and not the main thread's.
          niceValues.push_back(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
        }
        gate.pass();
      }));
    }
    // With one worker only one job runs at a time; with two, two.
    const int parallel = count == 0 ? 1 : 2;
    ASSERT_TRUE(gate.awaitWaiting(parallel));
    // Gives a surplus worker time to take the third job, which would then show up as an extra
    // name.
    std::this_thread::sleep_for(50ms);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(names.size(), static_cast<std::size_t>(parallel)) << count;
      for (const std::string& name : names) {
        EXPECT_TRUE(name == "tso.services.1" || (count == 2 && name == "tso.services.2")) << name;
      }
      // Below the process's own priority, also in a process started lowered (nice 19 has no lower).
      for (const int nice : niceValues) EXPECT_EQ(nice, std::min(processNice + 5, 19)) << "below normal";
    }
    gate.open();
    pool.stop();  // before the gate and the lists go
  }
}

// The test above in a copy of this program started lowered, as under `nice`: its workers go below
// the process's priority, never up to a fixed one above it.
TEST(ServicePool, WorkersOfAProcessStartedLoweredStayBelowIt) {
  // If this program runs at nice 0, the copies start at 7 and 15 and expect workers at 12 and at
  // 19, since 15 + 5 is capped.
  for (const char* lowered : {"7", "15"}) {
    platform::os::ChildProcessOptions options;
    options.executable = "/usr/bin/nice";
    // The link is resolved here because /proc/self/exe would mean nice itself once nice is
    // running. The filter keeps the copy to one test, so it does not start further copies.
    options.arguments = {"-n", lowered, std::filesystem::read_symlink("/proc/self/exe").string(),
                         "--gtest_filter=ServicePool.WorkersAreNamedAndLowered"};
    options.descriptors = {{STDOUT_FILENO, STDOUT_FILENO}, {STDERR_FILENO, STDERR_FILENO}};
    EXPECT_EQ(platform::os::ChildProcess::spawn(options).wait().code, 0) << "nice -n " << lowered;
  }
}

TEST(ServicePool, StopRunsEveryQueuedJobOnceWithItsFlagSetAndRefusesLaterPosts) {
  ServicePool pool(1);
  Gate gate;
  Journal journal;
  ASSERT_TRUE(pool.post("running", [&](const std::atomic<bool>& cancelled) {
    gate.pass();
    journal.add("running", cancelled.load());
  }));
  ASSERT_TRUE(gate.awaitWaiting(1));
  for (const char* name : {"q1", "q2"}) {
    ASSERT_TRUE(
        pool.post(name, [&, name](const std::atomic<bool>& cancelled) { journal.add(name, cancelled.load()); }));
  }
  // stop() waits for the running job, so another thread has to open the gate. The delay lets
  // stop() set the flag first; a gate opened earlier could let the job record itself as not
  // cancelled.
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.open();
  });
  pool.stop();
  opener.join();
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"running:cancelled", "q1:cancelled", "q2:cancelled"}));
  EXPECT_FALSE(pool.post("late", [](const std::atomic<bool>&) {}));
  EXPECT_FALSE(pool.cancel("q1"));
  pool.stop();  // a second stop finds nothing to do
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
