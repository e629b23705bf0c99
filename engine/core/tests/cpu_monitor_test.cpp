/*
 * Checks how threads are sorted into CPU categories and how cpu::Monitor builds one series of CPU
 * readings per thread. One test measures real threads that burn a known amount of CPU time; the
 * others pass in a scripted ThreadSource, so that the test decides what each sample sees. With an
 * interval of an hour the monitor takes only its first sample by itself, and each later one comes
 * from a snapshot or stop call. Those tests therefore wait for the monitor's thread before they
 * count samples.
 */
#include "engine/core/cpu/cpu_monitor.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "engine/core/cpu/cpu_category.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_recorder.h"

namespace core = tessaro::audio_engine::core;
namespace cpu = tessaro::audio_engine::core::cpu;
namespace trace = tessaro::audio_engine::core::trace;

namespace {

// In milliseconds, long enough that no periodic sample falls into a test.
constexpr std::int64_t kHour = 3'600'000;

std::int64_t ownCpuNanos() {
  timespec used{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

// Spins until the calling thread itself has used this much CPU time. Time in which the thread is
// not scheduled does not count, so a busy machine makes it slower but not less exact.
void burn(std::chrono::milliseconds amount) {
  const std::int64_t until = ownCpuNanos() + std::chrono::nanoseconds(amount).count();
  while (ownCpuNanos() < until) {
  }
}

// Threads as a test scripts them: listed with their start times and names, with CPU readings that
// the test changes between samples.
class ScriptedThreads final : public cpu::ThreadSource {
 public:
  // A thread that is not listed can still have its CPU time read, and a thread without a CPU value
  // is listed but unreadable. The two are separate because the monitor lists threads only on some
  // refreshes.
  struct Thread {
    std::uint64_t startTime = 0;
    std::string name;
    bool listed = true;
    std::optional<std::int64_t> cpu;
  };

  void set(std::uint64_t id, Thread thread) {
    std::lock_guard lock(mutex_);
    threads_[id] = std::move(thread);
  }
  // An id that was never set would be created here as a listed thread with no name and start time
  // 0.
  void setCpu(std::uint64_t id, std::optional<std::int64_t> cpu) {
    std::lock_guard lock(mutex_);
    threads_[id].cpu = cpu;
  }
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    threads_.erase(id);
  }
  // Waits until the monitor's own thread has started its first sample.
  void waitForMonitorThread() { firstListByMonitor_.get_future().wait(); }
  // Runs before the mutex is taken, so it may block or call the setters without a deadlock. It
  // must be assigned before the monitor is built, because the monitor's thread may call list() at
  // once.
  std::function<void()> onList;

  std::vector<cpu::SourceThread> list() override {
    if (onList) onList();
    std::lock_guard lock(mutex_);
    // The source is built on the test's thread, so a call from any other thread is the monitor's.
    // The flag is needed because a promise can be fulfilled only once.
    if (!sawMonitor_ && std::this_thread::get_id() != testThread_) {
      sawMonitor_ = true;
      firstListByMonitor_.set_value();
    }
    std::vector<cpu::SourceThread> listed;
    for (const auto& [id, thread] : threads_) {
      if (thread.listed) listed.push_back({id, thread.startTime, thread.name});
    }
    return listed;
  }
  std::optional<std::int64_t> cpuNanos(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    const auto found = threads_.find(id);
    // An unknown id gives the same answer as a thread that cannot be read.
    return found != threads_.end() ? found->second.cpu : std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::map<std::uint64_t, Thread> threads_;
  std::thread::id testThread_ = std::this_thread::get_id();
  bool sawMonitor_ = false;
  // Its future can be taken only once, so waitForMonitorThread may be called once per source.
  std::promise<void> firstListByMonitor_;
};

// An id can have several series when it was used again, and the last one in the recording wins.
// Returns null if there is none.
const cpu::ThreadSeries* newestSeries(const cpu::Recording& recording, std::uint64_t id) {
  const cpu::ThreadSeries* found = nullptr;
  for (const cpu::ThreadSeries& series : recording.threads) {
    if (series.osThreadId == id) found = &series;
  }
  return found;
}

// The rows show the precedence. An engine name decides first, so "tso.stretch.rx" is stretch
// despite its decode parent and its codec module. Then comes the module, compared without regard
// to case, and last the parent's category. A nameless child does not always share that category:
// under stretch it is rubberband, and under render it is effects.
TEST(CpuCategory, NamesModulesAndParents) {
  const struct {
    const char* name;
    const char* parent;
    const char* module;
    const char* category;
  } cases[] = {
      {"tso.render", "", "", "render"},
      {"tso.stretch.rx", "decode", "avcodec-59.dll", "stretch"},
      {"tso.device.out", "", "", "other"},
      {"av:h264:df0", "", "", "decode"},
      {"", "", "AVCODEC-59.DLL", "decode"},
      {"", "", "libswresample.so.4", "decode"},
      {"", "", "fxrack_c.dll", "effects"},
      {"", "stretch", "", "rubberband"},
      {"", "rubberband", "", "rubberband"},
      {"", "decode", "", "decode"},
      {"", "render", "", "effects"},
      {"", "effects", "", "effects"},
      {"", "pool", "", "other"},
      {"juce-thread", "", "", "other"},
      {"", "", "", "other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cpu::categoryOf(c.name, c.parent, c.module), c.category) << c.name << " | " << c.parent << " | " << c.module;
  }
}

TEST(CpuMonitor, EachSeriesFollowsItsThreadsOwnCpuClock) {
  // The promises take turns: the worker reports through burnt and burntMore, and the test lets it
  // go on through burnMore and finish. Between them the worker sleeps, so its CPU clock stands
  // almost still while the monitor reads it.
  struct Worker {
    std::thread thread;
    std::promise<std::pair<std::uint64_t, std::int64_t>> burnt;
    std::promise<void> burnMore;
    std::promise<std::int64_t> burntMore;
    std::promise<void> finish;
  };
  Worker light, heavy;
  const auto start = [](Worker& worker, const char* name, int ms) {
    worker.thread = std::thread([&worker, name, ms] {
      core::setThreadName(name);
      burn(std::chrono::milliseconds(ms));
      worker.burnt.set_value({core::currentThreadId(), ownCpuNanos()});
      worker.burnMore.get_future().wait();
      burn(std::chrono::milliseconds(ms));
      worker.burntMore.set_value(ownCpuNanos());
      worker.finish.get_future().wait();
    });
  };
  start(light, "tso.pool.1", 30);
  start(heavy, "tso.premix.1", 60);
  const auto [lightId, lightCpu] = light.burnt.get_future().get();
  const auto [heavyId, heavyCpu] = heavy.burnt.get_future().get();

  // Created only after both workers have a name and have burnt their share, so both series must
  // begin at sample 0 and have a value for every sample.
  cpu::Monitor monitor(10);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const cpu::Recording running = monitor.snapshot();
  EXPECT_TRUE(running.monitored);
  EXPECT_GE(running.times.size(), 2u);
  for (const auto& [id, burnt, name] : {std::tuple{lightId, lightCpu, "tso.pool.1"}, std::tuple{heavyId, heavyCpu, "tso.premix.1"}}) {
    const cpu::ThreadSeries* series = newestSeries(running, id);
    ASSERT_NE(series, nullptr) << name;
    EXPECT_EQ(series->name, name);
    EXPECT_EQ(series->firstSample, 0u);
    EXPECT_EQ(series->cpuNanos.size(), running.times.size());
    EXPECT_GE(series->cpuNanos.back(), burnt);
    // The 2 ms of slack cover what the worker uses between reading its own clock and falling
    // asleep.
    EXPECT_LT(series->cpuNanos.back(), burnt + 2'000'000);
  }

  light.burnMore.set_value();
  const std::int64_t lightMore = light.burntMore.get_future().get();
  // Stopping takes a last sample, so the work done since the latest periodic one is included.
  const cpu::Recording stopped = monitor.stop();
  const cpu::ThreadSeries* series = newestSeries(stopped, lightId);
  ASSERT_NE(series, nullptr);
  EXPECT_GE(series->cpuNanos.back(), lightMore);
  EXPECT_LT(series->cpuNanos.back(), lightMore + 2'000'000);
  EXPECT_GE(lightMore - lightCpu, 30'000'000);
  ASSERT_NE(stopped.monitorThreadId, 0u);
  const cpu::ThreadSeries* own = newestSeries(stopped, stopped.monitorThreadId);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->name, "tso.cpu");
  for (std::size_t i = 1; i < stopped.times.size(); ++i) EXPECT_GE(stopped.times[i], stopped.times[i - 1]);
  EXPECT_EQ(stopped.memory.size(), stopped.times.size());
  EXPECT_EQ(stopped.switches, std::vector<std::int64_t>(stopped.times.size(), -1));

  // The heavy worker still waits for this promise, and without it the join below would never
  // return. The light one got its own earlier.
  heavy.burnMore.set_value();
  for (Worker* worker : {&light, &heavy}) {
    worker->finish.set_value();
    worker->thread.join();
  }
  const cpu::Recording again = monitor.stop();
  EXPECT_FALSE(again.monitored);
  EXPECT_TRUE(again.times.empty());
}

TEST(CpuMonitor, SeriesAreKeyedByThreadIdAndStartTime) {
  // An engine-named thread, and a library thread that inherited an engine name.
  core::setThreadName("tso.render");
  const std::uint64_t named = core::currentThreadId();
  // No thread calls setThreadName under this id, so the engine name the source lists for it counts
  // as inherited: the series gets an empty name and "decode" as its parent category.
  const std::uint64_t library = 0x7ffff001;
  auto source = std::make_unique<ScriptedThreads>();
  ScriptedThreads& threads = *source;
  threads.set(library, {1, "tso.decode.3", true, 10});
  threads.set(named, {1, "tso.render", true, 100});
  threads.set(7, {1, "worker", false, 1000});  // not listed before the rescan of refresh 5

  cpu::Monitor monitor(kHour, std::move(source));
  threads.waitForMonitorThread();  // refresh 0 on the monitor's thread, with a rescan
  // Each step makes one change and then takes one snapshot, which is exactly one refresh. The
  // numbers beside the calls are therefore also the sample indices checked below.
  const auto step = [&](std::function<void()> change) {
    change();
    return monitor.snapshot();
  };
  step([] {});                                                    // refresh 1
  step([&] { threads.setCpu(library, std::nullopt); });           // 2: unreadable, leaves the table
  step([&] { threads.setCpu(library, 40); });                     // 3: readable, but unknown until the rescan
  step([&] { threads.set(7, {1, "worker", true, 1000}); });       // 4
  step([&] { threads.setCpu(library, 50); });                     // 5: rescan: back, and 7 is new
  step([&] { threads.setCpu(7, std::nullopt); });                 // 6: 7 ended
  step([&] { threads.set(7, {2, "later", true, 3}); });           // 7: a later thread got its id
  step([&] { threads.setCpu(named, 5); });                        // 8: below the last: another thread
  step([&] { threads.set(named, {9, "tso.render", true, 6}); });  // 9: rescanned at once, 7 too
  const cpu::Recording recording = step([] {});                   // 10

  ASSERT_EQ(recording.times.size(), 11u);
  // The library thread has one series, and the other two ids have two each, for start times 1 and
  // 9 and for 1 and 2. The monitor's own thread has none, since the script does not list it.
  ASSERT_EQ(recording.threads.size(), 5u);
  // The id alone is not enough here, as two ids occur twice. After a failure the first series is
  // returned just to have a valid reference; the count asserted above ensures that there is one.
  const auto series = [&](std::uint64_t id, std::uint64_t startTime) -> const cpu::ThreadSeries& {
    for (const cpu::ThreadSeries& s : recording.threads) {
      if (s.osThreadId == id && s.startTime == startTime) return s;
    }
    ADD_FAILURE() << "no series " << id << " " << startTime;
    return recording.threads.front();
  };
  const cpu::ThreadSeries& lib = series(library, 1);
  EXPECT_EQ(lib.name, "");
  EXPECT_EQ(lib.parentCategory, "decode");
  EXPECT_EQ(lib.firstSample, 0u);
  // Samples 2 to 4 repeat the last reading, 10, because the thread was out of the table; the 40
  // set at refresh 3 is never seen. From the rescan at 5 the series goes on with 50.
  EXPECT_EQ(lib.cpuNanos, (std::vector<std::int64_t>{10, 10, 10, 10, 10, 50, 50, 50, 50, 50, 50}));
  const cpu::ThreadSeries& render = series(named, 1);
  EXPECT_EQ(render.name, "tso.render");
  EXPECT_EQ(render.parentCategory, "");
  EXPECT_EQ(render.firstSample, 0u);
  EXPECT_EQ(render.cpuNanos, (std::vector<std::int64_t>(8, 100)));  // the reading of 8 did not go to it
  const cpu::ThreadSeries& worker = series(7, 1);
  EXPECT_EQ(worker.name, "worker");
  EXPECT_EQ(worker.firstSample, 5u);
  // Read once, at refresh 5, and unreadable at 6. The thread never comes back with this start
  // time, so its series ends there and is not padded.
  EXPECT_EQ(worker.cpuNanos, (std::vector<std::int64_t>{1000}));
  const cpu::ThreadSeries& laterRender = series(named, 9);
  EXPECT_EQ(laterRender.firstSample, 9u);
  EXPECT_EQ(laterRender.cpuNanos, (std::vector<std::int64_t>{6, 6}));
  const cpu::ThreadSeries& later = series(7, 2);
  EXPECT_EQ(later.name, "later");
  // The id had its new owner from refresh 7, but that thread is found only by the rescan at 9.
  EXPECT_EQ(later.firstSample, 9u);
  EXPECT_EQ(later.cpuNanos, (std::vector<std::int64_t>{3, 3}));
}

TEST(CpuMonitor, SnapshotsAddASampleAndStopAddsTheLast) {
  auto source = std::make_unique<ScriptedThreads>();
  ScriptedThreads& threads = *source;
  threads.set(5, {1, "a", true, 1});
  cpu::Monitor monitor(kHour, std::move(source));
  threads.waitForMonitorThread();
  EXPECT_EQ(monitor.snapshot().times.size(), 2u);  // the thread's first sample and this one
  EXPECT_EQ(monitor.snapshot().times.size(), 3u);
  const cpu::Recording stopped = monitor.stop();
  EXPECT_EQ(stopped.times.size(), 4u);
  EXPECT_EQ(stopped.threads.at(0).cpuNanos.size(), 4u);
  EXPECT_EQ(stopped.memory.size(), 4u);
  EXPECT_EQ(monitor.snapshot().times.size(), 0u);  // stopped: nothing sampled any more
}

TEST(CpuMonitor, SamplesRecordTheMemoryCounterWhileATraceRuns) {
  trace::start({trace::Mode::trace, std::nullopt, {}});
  // Has to stay alive until the monitor has stopped, so that its 2,000,000 bytes are counted in
  // the last sample. The counter shows them as 2, so a MB is a million bytes here.
  core::memory::Account stems(core::memory::Category::stems, core::memory::Kind::heap, 2'000'000);
  auto source = std::make_unique<ScriptedThreads>();
  ScriptedThreads& threads = *source;
  cpu::Monitor monitor(kHour, std::move(source));
  threads.waitForMonitorThread();
  const cpu::Recording recording = monitor.stop();
  // Comes after the monitor has stopped, so that the last sample still gets its counter event.
  trace::stop();
  EXPECT_EQ(recording.memory.back().categoryPeak[static_cast<std::size_t>(core::memory::Category::stems)], 2'000'000);
  std::vector<std::string> counters;
  trace::visit(nullptr,
               [&](const trace::EventView& event) {
                 if (event.name == "memory MB") counters.emplace_back(event.args);
               },
               false);
  ASSERT_EQ(counters.size(), recording.times.size());
  // An rfind that starts at position 0 tests for a prefix. The untracked amount differs from run
  // to run, so the comparison ends before it.
  EXPECT_EQ(counters.back().rfind("\"stems\":2,\"untracked\":", 0), 0u) << counters.back();
  trace::discard();
}

TEST(CpuMonitor, StopOnItsOwnThreadIsRefused) {
  auto source = std::make_unique<ScriptedThreads>();
  ScriptedThreads& threads = *source;
  // The monitor's thread can reach the hook before the constructor has returned, so the hook waits
  // until the address is stored here.
  std::atomic<cpu::Monitor*> self{nullptr};
  std::promise<std::error_code> refused;
  // Lets later listings pass straight through, as the promise below can be fulfilled only once.
  bool asked = false;
  threads.onList = [&] {
    if (asked) return;
    asked = true;
    while (self.load() == nullptr) std::this_thread::yield();
    try {
      self.load()->stop();
      // If stop does not throw, an empty code is delivered, so the test fails instead of waiting
      // forever.
      refused.set_value({});
    } catch (const std::system_error& error) {
      refused.set_value(error.code());
    }
  };
  // Declared last and so destroyed first: the locals that the hook captures outlive the monitor's
  // thread.
  cpu::Monitor monitor(kHour, std::move(source));
  self = &monitor;
  EXPECT_EQ(refused.get_future().get(), std::make_error_code(std::errc::resource_deadlock_would_occur));
}

}  // namespace
