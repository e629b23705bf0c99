#pragma once
// Runs work on crafted input in a child process started afresh (a thread-safe death test), whose
// address space is limited and which is killed after a time: input that makes the work allocate
// without bound or stall fails the test instead of taking the machine with it.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace tso::testing {

// In the child: the limits, then the work; exits 0 when its checks hold.
[[noreturn]] inline void runLimited(const std::function<std::string()>& work, rlim_t addressSpace, unsigned seconds,
                                    bool sanitized) {
  if (!sanitized) {
    const rlimit limit{addressSpace, addressSpace};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  ::alarm(sanitized ? 5 * seconds : seconds);
  std::string failure;
  try {
    failure = work();
  } catch (const std::exception& error) {
    failure = std::string("threw: ") + error.what();
  }
  std::fputs(failure.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failure.empty() ? 0 : 1);
}

// `work` returns an empty text when its checks hold, else what went wrong. A sanitizer's runtime
// reserves address space of its own, so under one only the (longer) time limit holds.
inline void expectWithinLimits(const std::function<std::string()>& work, rlim_t addressSpace = rlim_t{2} << 30,
                               unsigned seconds = 120) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const bool sanitized = std::getenv("TSO_SANITIZE") != nullptr;
  EXPECT_EXIT(runLimited(work, addressSpace, seconds, sanitized), ::testing::ExitedWithCode(0), "");
}

}  // namespace tso::testing
