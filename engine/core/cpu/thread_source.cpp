/*
 * Adapts the platform's thread list and CPU clock to the monitor's ThreadSource interface. The
 * adapter keeps no state, so every call asks the system again.
 */
#include "engine/core/cpu/thread_source.h"

#include "platform/os/threads/process_threads.h"

namespace tessaro::audio_engine::core::cpu {
namespace {

class SystemThreadSource final : public ThreadSource {
 public:
  std::vector<SourceThread> list() override {
    std::vector<SourceThread> threads;
    for (platform::os::ProcessThread& thread : platform::os::processThreads()) {
      threads.push_back(SourceThread{static_cast<std::uint64_t>(thread.id), thread.startTime, std::move(thread.name)});
    }
    return threads;
  }
  std::optional<std::int64_t> cpuNanos(std::uint64_t id) override {
    // Callers pass the 64-bit id that list() widened; the system call takes it back as pid_t.
    return platform::os::threadCpuTime(static_cast<pid_t>(id));
  }
};

}  // namespace

std::unique_ptr<ThreadSource> systemThreadSource() { return std::make_unique<SystemThreadSource>(); }

}  // namespace tessaro::audio_engine::core::cpu
