/*
 * Checks that a thread's full name can be read back from any thread of the process while the
 * kernel gets a version cut to 15 bytes. Names set straight through pthread are reported too. The
 * last test runs the cutting alone, on names whose UTF-8 characters meet the limit.
 */
#include "platform/os/threads/thread_identity.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <future>
#include <thread>

namespace tessaro::platform::os {
namespace {

std::string kernelNameOf(pid_t threadId) {
  std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(ThreadIdentity, LongNamesStayWholeHereAndAreCutForTheKernel) {
  const std::string fullName = "tso.premix.worker.12";
  std::promise<pid_t> started;
  std::promise<void> finish;
  std::thread worker([&] {
    setCurrentThreadName(fullName);
    EXPECT_EQ(currentThreadName(), fullName);
    started.set_value(currentThreadId());
    // Keeps the worker alive, as its entry under /proc vanishes when it ends.
    finish.get_future().wait();
  });
  const pid_t workerId = started.get_future().get();
  // The first 15 of the 20 bytes; the kernel's 16-byte field also holds a terminator.
  EXPECT_EQ(kernelNameOf(workerId), "tso.premix.work");
  EXPECT_EQ(threadName(workerId), fullName);  // seen from another thread, as reports do
  finish.set_value();
  worker.join();
}

TEST(ThreadIdentity, NamesSetOutsideThisLayerAreReported) {
  std::thread worker([] {
    ::pthread_setname_np(::pthread_self(), "juce-thread");
    EXPECT_EQ(currentThreadName(), "juce-thread");
    EXPECT_EQ(threadName(currentThreadId()), "juce-thread");
  });
  worker.join();
  // Far above Linux's highest thread id, so there is no such thread.
  EXPECT_EQ(threadName(0x7ffffff0), std::nullopt);
}

TEST(ThreadIdentity, KernelNameNeverSplitsACharacter) {
  // Lengths count in bytes: six € take 18, and five fill the 15 exactly.
  const struct {
    std::string name;
    std::string kernelName;
  } cases[] = {
      {"tso.render", "tso.render"},
      {"exactly15bytes!", "exactly15bytes!"},
      {"sixteen.bytes.ab", "sixteen.bytes.a"},
      {"tso.analyse.\xC3\xA9t\xC3\xA9", "tso.analyse.\xC3\xA9t"},  // the second é starts at byte 16
      {"tso.analysis.x\xC3\xA9", "tso.analysis.x"},                  // é would take bytes 15 and 16
      {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",  // six €
       "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kernelThreadName(c.name), c.kernelName) << c.name;
  }
}

}  // namespace
}  // namespace tessaro::platform::os
