#pragma once
// Thread priorities (SetThreadPriority) as nice values of the calling thread, and the multimedia
// class "Pro Audio" (AvSetMmThreadCharacteristics) as SCHED_FIFO. A thread's priority is relative to
// its process's, as on Windows: each level is an offset from the nice value the process started
// with, so the threads of a process started under `nice` keep their order below and above it.
namespace tessaro::platform::os {

enum class ThreadPriority {
  idle,          // nice 19
  lowest,        // the process's nice + 10
  belowNormal,   // the process's nice + 5
  normal,        // the process's nice
  aboveNormal,   // the process's nice - 5
  highest,       // the process's nice - 10
  timeCritical,  // nice -20
};

// The nice value a priority maps to in this process: the offset from the nice value the process
// started with, within -20 to 19.
int niceValueOf(ThreadPriority priority) noexcept;

// Applies the priority to the calling thread. Returns false when the system refuses it (raising
// above the nice value this user may take, RLIMIT_NICE); throws std::system_error
// ("setpriority failed") for any other failure.
bool setCurrentThreadPriority(ThreadPriority priority);

// The real-time priority a "Pro Audio" thread asks for.
inline constexpr int kProAudioRealTimePriority = 70;

// Puts the calling thread under SCHED_FIFO (reset for children it forks) and returns true; when
// that is refused, gives it timeCritical as far as allowed and returns false.
bool joinProAudioClass();

}  // namespace tessaro::platform::os
