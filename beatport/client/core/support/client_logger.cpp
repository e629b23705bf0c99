#include "beatport/client/core/support/client_logger.h"

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>

#include <map>
#include <mutex>
#include <vector>

namespace beatport {
namespace {

struct LogRegistry {
  std::mutex lock;
  std::shared_ptr<spdlog::sinks::sink> console;
  std::shared_ptr<spdlog::sinks::sink> file;
  std::shared_ptr<spdlog::sinks::sink> none;
  std::map<std::string, std::shared_ptr<ILogger>> loggers;
};

LogRegistry& registry() {
  static LogRegistry* instance = new LogRegistry;  // lives until the process ends, for late log lines
  return *instance;
}

}  // namespace

spdlog::level::level_enum toLogLevel(std::int64_t clientLevel) noexcept {
  if (clientLevel < 0 || clientLevel > 5) return spdlog::level::trace;
  return static_cast<spdlog::level::level_enum>(6 - clientLevel);
}

std::shared_ptr<ILogger> obtainLogger(const std::string& name, const Config& config) {
  LogRegistry& state = registry();
  std::lock_guard<std::mutex> guard(state.lock);
  if (config.getBool(kLogEnable)) {
    if (!state.console) {
      state.console = std::make_shared<spdlog::sinks::ansicolor_stderr_sink_mt>(spdlog::color_mode::automatic);
      state.console->set_level(toLogLevel(config.getInt(kConsoleLevel)));
    }
    if (!state.file) {
      try {
        state.file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            config.getString(kLogFileName), static_cast<std::size_t>(config.getInt(kLogFileSize)),
            static_cast<std::size_t>(config.getInt(kLogFileCount)), false);
        state.file->set_level(toLogLevel(config.getInt(kFileLevel)));
      } catch (const spdlog::spdlog_ex&) {
        // A log file that cannot be opened leaves the console alone.
      }
    }
  } else if (!state.none) {
    state.none = std::make_shared<spdlog::sinks::null_sink_mt>();
  }
  const auto found = state.loggers.find(name);
  if (found != state.loggers.end()) return found->second;

  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  if (state.console) {
    sinks.push_back(state.console);
    if (state.file) sinks.push_back(state.file);
  } else {
    if (!state.none) state.none = std::make_shared<spdlog::sinks::null_sink_mt>();
    sinks.push_back(state.none);
  }
  auto logger = std::make_shared<ILogger>(name, sinks.begin(), sinks.end());
  const std::int64_t level = config.getInt(kLogLevel);
  logger->set_level(level <= 6 ? toLogLevel(level) : spdlog::level::off);
  logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%n] [%l] %v");
  state.loggers.emplace(name, logger);
  return logger;
}

}  // namespace beatport
