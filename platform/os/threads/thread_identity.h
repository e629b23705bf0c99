#pragma once
// Thread names (SetThreadDescription). The kernel keeps 15 bytes of a name; the whole name is kept
// here, per thread, for everything the system reports itself (logs, traces, reports).
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaro::platform::os {

// The longest name the kernel keeps, in bytes.
inline constexpr std::size_t kKernelThreadNameLength = 15;

// Names the calling thread: the kernel gets the first 15 bytes (never a UTF-8 sequence cut in
// half), this layer the whole name. Throws std::system_error ("pthread_setname_np failed").
void setCurrentThreadName(std::string_view fullName);

// The calling thread's whole name; the kernel's name when none was set here.
const std::string& currentThreadName();

// The whole name of a thread of this process by its thread id, the kernel's when none was set
// here; empty for an id that is no thread of this process.
std::optional<std::string> threadName(pid_t threadId);

// The calling thread's id as the kernel and the logs know it.
pid_t currentThreadId() noexcept;

// The longest prefix of `name` that fits the kernel's 15 bytes without splitting a UTF-8 sequence.
std::string_view kernelThreadName(std::string_view name) noexcept;

}  // namespace tessaro::platform::os
