/*
 * Turns the command line into WorkerOptions and finds the folders for models, user data and logs.
 * Unknown arguments are passed over, and a repeated option takes its last value. A bad number in a
 * plain integer option throws OptionError, while a bad entry in the lane map is merely dropped.
 * Environment variables that are set but empty count as unset.
 */
#include "analysis/app/worker_options.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string_view>

namespace tessaro::inference::app {
namespace {

// Leading blanks and a sign allowed; reading stops at the first character that is not a digit.
std::int32_t parseInteger(const std::string& option, const std::string& text) {
  // strtoll sets errno only on failure, so an old ERANGE has to be cleared first.
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // An end that has not moved means no digits, as with an empty value. "60s" gives 60, while
  // 3000000000 fits 64 bits but is refused here.
  if (end == text.c_str() || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw OptionError(option + " needs a whole number within 32 bits, not \"" + text + "\"");
  }
  return static_cast<std::int32_t>(value);
}

// A bare program name has no slash and gives an empty folder, which the caller turns into ".".
std::string folderOf(const std::string& programPath) {
  const std::size_t slash = programPath.rfind('/');
  return slash == std::string::npos ? "" : programPath.substr(0, slash);
}

std::string defaultModelsDir(const char* argv0) {
  const std::string folder = folderOf(argv0 != nullptr ? argv0 : "");
  const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  std::error_code error;
  // For /opt/t/bin/prog this tries /opt/t/bin/models, then /opt/t/bin/../models. With the error
  // argument exists does not throw; a folder that cannot be examined counts as absent.
  for (const std::filesystem::path& candidate : {base / "models", base / ".." / "models"}) {
    if (std::filesystem::exists(candidate, error)) return candidate.string();
  }
  // Relative to the working directory and not checked for existence.
  return "models";
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

WorkerOptions parseWorkerOptions(int argc, const char* const* argv) {
  // Names are matched as prefixes and the first hit wins, so --lane-concurrency-map must stand
  // before --lane-concurrency. The other way round, --lane-concurrency-map=key:2 would be read as
  // a lane count, and "key:2" would throw.
  static constexpr std::string_view kOptions[] = {"--session",          "--pipe",
                                                  "--models",           "--compute-device",
                                                  "--device",           "--user-id",
                                                  "--watchdog-timeout", "--lane-concurrency-map",
                                                  "--lane-concurrency", "--log-level"};
  WorkerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const std::string_view* option = nullptr;
    for (const std::string_view& name : kOptions) {
      if (argument.substr(0, name.size()) == name) {
        option = &name;
        break;
      }
    }
    if (option == nullptr) continue;
    std::string value;
    // Split at the first "=", so a value may itself contain that sign.
    if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
      value = std::string(argument.substr(equals + 1));
    } else if (i + 1 < argc && std::string_view(argv[i + 1]).substr(0, 2) != "--") {
      // Takes the next argument as the value and skips it in the loop. One that starts with "--"
      // is left as an option of its own and the value stays empty; "-5" is accepted.
      value = argv[++i];
    }
    const std::string_view name = *option;
    if (name == "--session") {
      options.sessionId = value;
    } else if (name == "--pipe") {
      options.pipeName = value;
    } else if (name == "--models") {
      options.modelsDir = value;
    } else if (name == "--compute-device") {
      options.computeUnits = value == "cpu" ? 1 : value == "gpu" ? 2 : 0;
    } else if (name == "--device") {
      options.device = parseComputeDevice(value);
    } else if (name == "--user-id") {
      options.userId = value;
    } else if (name == "--watchdog-timeout") {
      options.watchdogTimeoutMs = parseInteger("--watchdog-timeout", value);
    } else if (name == "--lane-concurrency-map") {
      options.laneConcurrencyByModule = parseLaneConcurrencyMap(value);
    } else if (name == "--lane-concurrency") {
      // 0 and negative counts become 1; the watchdog time-out above keeps its sign.
      options.laneConcurrency = std::max(1, parseInteger("--lane-concurrency", value));
    } else if (name == "--log-level") {
      static constexpr std::pair<std::string_view, Logger::Level> kLevels[] = {
          {"trace", Logger::Level::Trace}, {"debug", Logger::Level::Debug}, {"info", Logger::Level::Info},
          {"warn", Logger::Level::Warn},   {"error", Logger::Level::Error}};
      // An unknown word, or one in capitals, leaves the level as it was.
      for (const auto& [word, level] : kLevels) {
        if (value == word) options.logLevel = level;
      }
    }
  }
  // Done after the loop, so an empty --models= gets the default too, and the disk is searched only
  // when needed.
  if (options.modelsDir.empty()) options.modelsDir = defaultModelsDir(argc > 0 ? argv[0] : nullptr);
  return options;
}

// "key:2,vocals:0,bad,:3" gives key 2 and vocals 1: counts are raised to at least 1, and entries
// without a colon or without a name are skipped.
std::unordered_map<std::string, std::int32_t> parseLaneConcurrencyMap(const std::string& text) {
  std::unordered_map<std::string, std::int32_t> map;
  std::size_t start = 0;
  // A trailing comma puts start exactly at the size, where substr still gives an empty item; one
  // further it would throw.
  while (start <= text.size() && !text.empty()) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (const std::size_t colon = item.find(':'); colon != std::string::npos && colon > 0) {
      const std::string count = item.substr(colon + 1);
      errno = 0;
      char* end = nullptr;
      const long long value = std::strtoll(count.c_str(), &end, 10);
      if (end != count.c_str() && errno != ERANGE && value >= std::numeric_limits<std::int32_t>::min() &&
          value <= std::numeric_limits<std::int32_t>::max()) {
        // A name listed twice keeps its last valid count.
        map[item.substr(0, colon)] = std::max<std::int32_t>(1, static_cast<std::int32_t>(value));
      }
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return map;
}

std::string userDataFolder() {
  // The order matters: the first variable with a value wins, so HOME serves only when the other
  // two are unset or empty.
  for (const char* name : {"LOCALAPPDATA", "USERPROFILE", "HOME"}) {
    if (const char* value = nonEmptyEnv(name)) return value;
  }
  return "";
}

std::string logFilePath() {
  // Taken as the complete path, with no folder or pid added.
  if (const char* file = nonEmptyEnv("TSO_LOG_FILE")) return file;
  std::string base = userDataFolder();
  if (base.empty()) base = ".";
  // The pid keeps programs that run at the same time in separate files.
  return base + "/tessaro-logs/tso-analyze-" + std::to_string(::getpid()) + ".log";
}

}  // namespace tessaro::inference::app
