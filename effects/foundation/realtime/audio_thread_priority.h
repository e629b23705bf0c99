#pragma once

namespace tessaro {

// Puts the calling real-time thread into the "Pro Audio" class (SCHED_FIFO) and routes its log lines
// through the logger's real-time slots. True when the system granted SCHED_FIFO; without the
// privilege the thread gets the highest nice priority allowed and the answer is false.
bool joinProAudioThreadClass();

// Linux does not throttle a process's execution speed, so there is nothing to opt out of: true.
bool disableProcessPowerThrottling();

}  // namespace tessaro
