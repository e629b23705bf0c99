#pragma once
// The number of threads of this process, as the kernel lists them.
#include <filesystem>

inline int processThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}
