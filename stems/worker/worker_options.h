#pragma once
// The stem worker's command line.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "stems/separation/separation_service.h"

namespace tessaro::stems_worker {

struct WorkerOptions {
  std::int64_t demucsIdleMs = 300000;
  std::int64_t mdxIdleMs = 30000;
  std::string logLevel = "INFO";
  std::optional<separation::DemucsBackend> demucsBackend;
  bool evictDemucsBeforeMdx = false;
  std::optional<std::uint64_t> fakeMemoryBytes;
  bool fakePressure = false;
};

// What the command line asks for: options to serve with, the version to print, or an error text
// (a whole line for standard error; the program ends with status 2).
struct PrintVersion {};
struct OptionError {
  std::string text;
};
using ParsedCommandLine = std::variant<WorkerOptions, PrintVersion, OptionError>;

// Arguments after the program name, left to right; the last value of a repeated option wins.
ParsedCommandLine parseWorkerOptions(const std::vector<std::string>& arguments);

// The logger level of a --log-level text: TRACE 0, DEBUG 1, WARNING 3, ERROR 4, CRITICAL 5, any
// other text 2 (INFO).
int logLevelOf(const std::string& text);

}  // namespace tessaro::stems_worker
