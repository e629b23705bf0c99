#pragma once
// Naming and prioritising the engine's own threads, and the small process utilities around them.
// Every engine thread names itself first thing ("tso." + role, see thread_category.h); the name
// goes to the system, the trace recorder and the signposts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/trace/trace_recorder.h"

namespace tessaro::audio_engine::core {

// Names are cut to this many bytes wherever they serve as thread names.
inline constexpr std::size_t kThreadNameBytes = 15;

// Names the calling thread with the first 15 bytes of the name. Threads that the trace lists under
// a readable label ("pool worker", "render", "file writer", ...) pass one with a key and a kind.
void setThreadName(std::string_view name, std::string_view label = {}, std::string_view key = {},
                   trace::ThreadKind kind = trace::ThreadKind::Other);

struct NamedThread {
  std::uint32_t id = 0;
  std::string name;  // as registered: at most 15 bytes
};

// The threads the engine named, by system thread id, in the order they were first named. Threads
// started by libraries inherit their creator's name, so reports count only these as the engine's.
std::vector<NamedThread> namedThreads();
bool isNamedThread(std::uint32_t threadId);

enum class ThreadPriority : std::int32_t {
  aboveNormal = 0,  // render, device, video, export and export-helper reader threads
  normal = 1,       // pool, premix, stretch, writer, video decoding and CPU monitor threads
  belowNormal = 2,  // the audio-cache decoder
};

// Applies to the calling thread; a level the system refuses leaves the thread as it was.
void setThreadPriority(ThreadPriority priority);

// Held while the engine plays live or renders an export. The system's timers are fine-grained
// already, so holding one changes nothing here.
class TimerResolution {
 public:
  TimerResolution() noexcept = default;
  TimerResolution(const TimerResolution&) = delete;
  TimerResolution& operator=(const TimerResolution&) = delete;
};

std::uint32_t currentThreadId() noexcept;
std::int32_t processId() noexcept;

// Makes an abort end the process at once with the abort signal's default action, even where the
// host installed a handler of its own.
void installCrashHooks();

}  // namespace tessaro::audio_engine::core
