#include "platform/os/threads/processor_affinity.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace tessaro::platform::os {
namespace {

// Restricts the calling thread to the given processors.
void pinCallingThread(const std::vector<int>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : processors) CPU_SET(cpu, &set);
  ASSERT_EQ(::sched_setaffinity(0, sizeof(set), &set), 0);
}

TEST(ProcessorAffinity, ListsTheProcessorsOfTheMask) {
  const std::vector<int> all = allowedProcessors();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(allowedProcessorCount(), static_cast<int>(all.size()));
  EXPECT_LE(allowedProcessorCount(), static_cast<int>(::sysconf(_SC_NPROCESSORS_CONF)));
  // A thread pinned to a part of the mask sees that part, and the threads it starts inherit it;
  // the rest of the process keeps its mask.
  const std::vector<int> part = all.size() > 1 ? std::vector<int>{all.front(), all.back()} : all;
  std::vector<int> seen, seenByChild;
  int countSeen = 0;
  std::thread pinned([&] {
    pinCallingThread(part);
    seen = allowedProcessors();
    countSeen = allowedProcessorCount();
    std::thread child([&] { seenByChild = allowedProcessors(); });
    child.join();
  });
  pinned.join();
  EXPECT_EQ(seen, part);
  EXPECT_EQ(countSeen, static_cast<int>(part.size()));
  EXPECT_EQ(seenByChild, part);
  EXPECT_EQ(allowedProcessors(), all);
}

}  // namespace
}  // namespace tessaro::platform::os
