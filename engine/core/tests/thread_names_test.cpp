/*
 * Checks thread names, categories, priorities and crash hooks against what Linux itself reports.
 * Names are set on short-lived worker threads, then looked up by thread id in the kernel, the list
 * of named threads and a trace recording, which must agree. Because a name or priority belongs to
 * the thread that sets it, the main test thread keeps its own. The crash hook test ends its
 * process and therefore runs in a child.
 */
#include "engine/core/threads/thread_names.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "engine/core/trace/signposts.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"

namespace core = tessaro::audio_engine::core;
namespace trace = tessaro::audio_engine::core::trace;

namespace {

std::string kernelName() {
  // The path refers to the thread that opens it, so this must be called on the thread whose name
  // is wanted.
  std::ifstream comm("/proc/thread-self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadNames, NumberedNamesAndCategories) {
  EXPECT_EQ(core::threadName("pool", 3), "tso.pool.3");
  EXPECT_EQ(core::threadName("decode", 12), "tso.decode.12");
  // The category is the part after "tso."; an unknown or empty part gives "other". Without that
  // prefix, dot included, the result is empty, as for "render" and "tso".
  const std::pair<const char*, const char*> cases[] = {
      {"tso.render", "render"},     {"tso.stretch.rx", "stretch"}, {"tso.decode.4", "decode"},
      {"tso.premix.2", "premix"},   {"tso.pool.1", "pool"},        {"tso.writer", "writer"},
      {"tso.device.out", "other"},  {"tso.renderer", "other"},     {"tso.", "other"},
      {"tso..x", "other"},          {"render", ""},                {"tso", ""},
  };
  for (const auto& [name, category] : cases) EXPECT_EQ(core::threadCategory(name), category) << name;
}

TEST(ThreadNames, LongNamesAreCutToFifteenBytesEverywhere) {
  std::uint32_t id = 0;
  std::string system;
  std::int32_t category = -1;
  std::thread worker([&] {
    // Linux keeps at most 15 bytes of a thread name, so these 21 become "tso.video.enc.s". The
    // full name must not survive in the other places, or the same thread would carry different
    // names.
    core::setThreadName("tso.video.enc.session");
    id = core::currentThreadId();
    system = kernelName();
    category = core::signpostCategory();
    // The thread is named before the recording starts, so the recording has to pick up a name
    // given earlier.
    trace::start({trace::Mode::trace, std::nullopt, {}});
    trace::mark("named");
  });
  worker.join();
  EXPECT_EQ(system, "tso.video.enc.s");
  EXPECT_EQ(category, core::kSignpostOtherCategory);
  // The worker has already ended here; its entry stays available after the join.
  EXPECT_TRUE(core::isNamedThread(id));
  bool listed = false;
  for (const core::NamedThread& thread : core::namedThreads()) {
    if (thread.id == id) {
      listed = true;
      EXPECT_EQ(thread.name, "tso.video.enc.s");
    }
  }
  EXPECT_TRUE(listed);
  bool traced = false;
  trace::visit(
      [&](const trace::RecordedThread& thread) {
        if (thread.osThreadId == id) {
          traced = true;
          EXPECT_EQ(thread.osName, "tso.video.enc.s");
          EXPECT_EQ(thread.name.rfind("thread ", 0), 0u);  // no label given
        }
      },
      nullptr, true);
  trace::stop();
  EXPECT_TRUE(traced);
}

TEST(ThreadNames, LabelsKindsAndCategoriesReachTheTrace) {
  std::uint32_t id = 0;
  std::thread worker([&] {
    // The system name and the label are separate: the trace shows the label as the name of the
    // thread, where an unlabelled one gets a name beginning with "thread ".
    core::setThreadName("tso.render", "render", "", trace::ThreadKind::Render);
    id = core::currentThreadId();
    EXPECT_EQ(core::signpostCategory(), 0);
    trace::start({trace::Mode::trace, std::nullopt, {}});
    trace::mark("x");
  });
  worker.join();
  bool traced = false;
  trace::visit(
      [&](const trace::RecordedThread& thread) {
        if (thread.osThreadId == id) {
          traced = true;
          EXPECT_EQ(thread.name, "render");
          EXPECT_EQ(thread.kind, static_cast<int>(trace::ThreadKind::Render));
        }
      },
      nullptr, true);
  trace::stop();
  EXPECT_TRUE(traced);
  // A thread the engine never named is not counted as one of its threads.
  std::uint32_t libraryThread = 0;
  std::thread([&] { libraryThread = core::currentThreadId(); }).join();
  EXPECT_FALSE(core::isNamedThread(libraryThread));
}

// The levels are relative to the process's own nice value, as under `nice`.
TEST(ThreadPriorities, LevelsMapToNiceValues) {
  const int process = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  std::thread worker([process] {
    // On Linux the nice value belongs to the single thread, and passing a thread id here reads
    // just that thread.
    const auto nice = [] { return getpriority(PRIO_PROCESS, static_cast<id_t>(core::currentThreadId())); };
    core::setThreadPriority(core::ThreadPriority::belowNormal);
    // The result stays within the range of nice values: a process at 16 gives 19, not 21. At the
    // other end -18 gives -20.
    EXPECT_EQ(nice(), std::min(process + 5, 19));
    core::setThreadPriority(core::ThreadPriority::normal);
    EXPECT_EQ(nice(), process);
    core::setThreadPriority(core::ThreadPriority::aboveNormal);
    // The call above is made for every user, but its effect is compared only when running as root.
    if (geteuid() == 0) {
      EXPECT_EQ(nice(), std::max(process - 5, -20));  // raising needs the privilege
    }
  });
  worker.join();
}

TEST(ProcessUtilities, IdsAndTimerResolution) {
  EXPECT_EQ(core::processId(), static_cast<std::int32_t>(getpid()));
  // The id is the kernel's own, which is what lets the other tests use it for priorities and trace
  // lookups.
  EXPECT_EQ(core::currentThreadId(), static_cast<std::uint32_t>(gettid()));
  std::uint32_t other = 0;
  std::thread([&] { other = core::currentThreadId(); }).join();
  EXPECT_NE(other, core::currentThreadId());
  [[maybe_unused]] core::TimerResolution first;
  [[maybe_unused]] core::TimerResolution second;  // several may be alive at once
}

TEST(CrashHooks, AnAbortEndsTheProcessWithTheAbortSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The order matters: the host handler is in place first, and the hooks installed after it must
  // win. If that handler still ran, the child would exit with code 0 instead of dying from the
  // signal, and the expectation would fail.
  EXPECT_EXIT(
      {
        std::signal(SIGABRT, [](int) { std::_Exit(0); });  // a host handler that would swallow it
        core::installCrashHooks();
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
