#pragma once
// require(condition): a broken promise of the parser under test ends the run as a finding, naming
// the target's line so that the finding says which promise broke.
#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

inline void checkPromise(bool condition, const char* file, int line) {
  if (condition) return;
  std::fprintf(stderr, "broken promise at %s:%d\n", file, line);
  std::abort();
}

}  // namespace fuzz_support

#define require(condition) ::fuzz_support::checkPromise((condition), __FILE__, __LINE__)
