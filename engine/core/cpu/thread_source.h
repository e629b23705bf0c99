#pragma once
// Where the CPU monitor finds the process's threads and their CPU time: the system, or a stand-in
// that a test scripts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaro::audio_engine::core::cpu {

struct SourceThread {
  std::uint64_t id = 0;
  std::uint64_t startTime = 0;
  std::string name;
};

class ThreadSource {
 public:
  virtual ~ThreadSource() = default;
  // Every thread of the process now.
  virtual std::vector<SourceThread> list() = 0;
  // A thread's cumulative CPU time in ns; nullopt once it has ended.
  virtual std::optional<std::int64_t> cpuNanos(std::uint64_t id) = 0;
};

// The process's own threads, through platform/os.
std::unique_ptr<ThreadSource> systemThreadSource();

}  // namespace tessaro::audio_engine::core::cpu
