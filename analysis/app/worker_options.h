#pragma once
// The analysis program's command line. Every argument is compared with the option names in a fixed
// order and taken as the first option it begins with; the value follows "=" in the same argument,
// else it is the next argument unless that one begins with "--" (the value is then empty).
// Arguments that match no option are ignored.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "analysis/ipc/logger.h"
#include "analysis/worker/compute_device.h"

namespace tessaro::inference::app {

struct WorkerOptions {
  std::string sessionId;
  std::string pipeName;
  std::string modelsDir;
  ComputeDevice device = ComputeDevice::OnnxCpu;
  std::int32_t watchdogTimeoutMs = 20000;
  std::int32_t laneConcurrency = 1;
  std::unordered_map<std::string, std::int32_t> laneConcurrencyByModule;
  Logger::Level logLevel = Logger::Level::Info;
  std::string userId;
  std::int32_t computeUnits = 0;  // 0 auto, 1 cpu, 2 gpu; kept, read by nothing
};

// A number option that is not a decimal integer within 32 bits.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws OptionError.
WorkerOptions parseWorkerOptions(int argc, const char* const* argv);

// "name:count" items separated by ","; items without ":", with an empty name or an unreadable
// count are skipped; counts below 1 become 1.
std::unordered_map<std::string, std::int32_t> parseLaneConcurrencyMap(const std::string& text);

// TSO_LOG_FILE, else "<LOCALAPPDATA, USERPROFILE or HOME>/tessaro-logs/tso-analyze-<pid>.log", else
// under the working folder.
std::string logFilePath();

// The folder of per-user data: LOCALAPPDATA, else USERPROFILE, else HOME (set and not empty); empty
// when none is.
std::string userDataFolder();

}  // namespace tessaro::inference::app
