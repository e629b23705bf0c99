#pragma once
// What the stem service is configured with: its folders, the worker program and its arguments,
// the device, the cache limit and the time limits of its supervision.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaro::audio_engine::stems {

struct StemServiceOptions {
  // Fixed at construction; configure keeps it.
  std::filesystem::path cacheDirectory;
  std::filesystem::path helper;  // the worker program
  std::filesystem::path models;  // folder of the model files
  std::string device = "auto";   // sent with every process request
  std::uint64_t cacheLimitBytes = std::uint64_t{10000} << 20;
  std::uint64_t idleStopMs = 600000;  // an idle worker program is stopped after this long
  // How long a request may go without a sign of life after its first event, and before it.
  std::uint64_t stallAfterProgressMs = 60000;
  std::uint64_t stallBeforeProgressMs = 120000;
  std::vector<std::string> helperArguments{"--log-level", "WARNING"};
  // Receives the service's log lines and the worker's; may be empty. Called with the service's
  // lock held at times, so it must not call back into the service.
  std::function<void(const std::string&)> log;

  // The supervision's fixed limits, shorter in tests: the wait for the worker's greeting, the
  // grace a worker gets to exit when it is replaced, and the window in which three deaths make
  // separation unavailable.
  std::uint64_t helloTimeoutMs = 30000;
  std::int64_t shutdownGraceMs = 2000;
  std::int64_t deathWindowSeconds = 60;
};

}  // namespace tessaro::audio_engine::stems
