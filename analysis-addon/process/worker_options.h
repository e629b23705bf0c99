#pragma once
// What a Worker's options give the analysis program: its path, the session, folders, the watchdog
// time-out, lane counts, the log level, the user and the compute device; and how long the add-on
// waits for the program to answer a ping before it counts as hung.
#include <cstdint>
#include <string>
#include <unordered_map>

namespace tessaro::inference::manager {

struct WorkerOptions {
  std::string workerBinary;
  std::string sessionId;
  std::string modelsDir;
  std::string librariesDir;
  std::int32_t watchdogTimeoutMs = 60000;
  // Pings go out every second; a program that answers none for this long is ended. 0 or less: never.
  std::int32_t pingTimeoutMs = 5000;
  std::int32_t laneConcurrency = 1;
  std::unordered_map<std::string, std::int32_t> laneConcurrencyByModule;
  std::string logLevel = "info";
  std::string userId;
  std::string computeDevice;  // "cpu", "gpu" or empty
};

}  // namespace tessaro::inference::manager
