#pragma once
// Runs a road over crafted records in a child process started afresh (a thread-safe death test),
// whose address space is limited and which is killed after a time: a record that makes the road
// allocate without bound or stall fails the test instead of taking the machine with it.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace tessaro::audio_engine::testing {

// In the child: the limits, then the road; exits 0 when its checks hold.
[[noreturn]] inline void runLimited(const std::function<std::string()>& road, rlim_t addressSpace, unsigned seconds,
                                    bool sanitized) {
  if (!sanitized) {
    const rlimit limit{addressSpace, addressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  ::alarm(sanitized ? 5 * seconds : seconds);
  std::string failure;
  try {
    failure = road();
  } catch (const std::exception& error) {
    failure = std::string("the road threw: ") + error.what();
  }
  std::fputs(failure.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

// `road` returns an empty text when its checks hold, else what went wrong. A sanitizer's runtime
// reserves address space of its own, so under one only the (longer) time limit holds.
inline void expectRoadWithinLimits(const std::function<std::string()>& road, rlim_t addressSpace = rlim_t{2} << 30,
                                   unsigned seconds = 120) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool sanitized = std::getenv("TSO_SANITIZE") != nullptr;
  EXPECT_EXIT(runLimited(road, addressSpace, seconds, sanitized), ::testing::ExitedWithCode(0), "");
}

}  // namespace tessaro::audio_engine::testing
