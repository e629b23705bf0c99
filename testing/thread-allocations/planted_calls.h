#pragma once
// Allocator calls of every kind that the counter must see, and a thread start, made on a thread of a
// given name: the planted cases that show a count of 0 means nothing was freed (or started), not that
// nothing was seen.
#include <cstdint>
#include <string>

namespace tso::testing::allocations {

struct PlantedCalls {
  std::uint64_t allocations = 0;
  std::uint64_t releases = 0;
};

// Runs the calls on a new thread named `threadName` and waits for it; what it made.
PlantedCalls plantCalls(const std::string& threadName);
// Starts one thread from a new thread named `threadName` and waits for both; the threads it
// started (1).
std::uint64_t plantThreadStart(const std::string& threadName);

}  // namespace tso::testing::allocations
