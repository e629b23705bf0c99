#pragma once
// What a Worker's options give the analysis program: its path, the session, folders, the watchdog
// time-out, lane counts, the log level, the user and the compute device.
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
  std::int32_t laneConcurrency = 1;
  std::unordered_map<std::string, std::int32_t> laneConcurrencyByModule;
  std::string logLevel = "info";
  std::string userId;
  std::string computeDevice;  // "cpu", "gpu" or empty
};

}  // namespace tessaro::inference::manager
