#pragma once
// The client library's log: named loggers over one console sink and one rotating file sink of the
// process, or over a null sink when logging is off. The first client of the process fixes the sinks
// and each name's level.
#include <spdlog/logger.h>

#include <memory>
#include <string>

#include "beatport/client/core/settings/config.h"

namespace beatport {

using ILogger = spdlog::logger;

// The logger of that name, made on first request from the configuration.
std::shared_ptr<ILogger> obtainLogger(const std::string& name, const Config& config);

// A client level (0 off .. 6 trace) as the logging library's level.
spdlog::level::level_enum toLogLevel(std::int64_t clientLevel) noexcept;

}  // namespace beatport
