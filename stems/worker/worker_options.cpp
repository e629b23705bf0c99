/*
 * Reads the worker's arguments in one pass from left to right, filling a set of options that
 * starts from the defaults. An option with a value takes the next argument as that value, and
 * numberOf reads the numeric ones without throwing. The first error or --version ends the pass, so
 * nothing after it is looked at. The log level stays text here; logLevelOf turns it into a number
 * separately.
 */
#include "stems/worker/worker_options.h"

#include <cerrno>
#include <cstdlib>

namespace tessaro::stems_worker {
namespace {

// A decimal number as strtoll / strtoull read it (blanks, sign, digits up to the first other
// character); empty when no digit starts it or it is out of range.
template <typename Number, typename Reader>
std::optional<Number> numberOf(const std::string& text, Reader read) {
  // The reader sets errno on failure but doesn't clear it on success, so a stale ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const Number value = read(text.c_str(), &end, 10);
  if (end == text.c_str() || errno == ERANGE) return std::nullopt;
  return value;
}

}  // namespace

int logLevelOf(const std::string& text) {
  if (text == "TRACE") return 0;
  if (text == "DEBUG") return 1;
  if (text == "WARNING") return 3;
  if (text == "ERROR") return 4;
  if (text == "CRITICAL") return 5;
  return 2;
}

ParsedCommandLine parseWorkerOptions(const std::vector<std::string>& arguments) {
  WorkerOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--version") return PrintVersion{};
    if (argument == "--evict-demucs-before-mdx") {
      options.evictDemucsBeforeMdx = true;
      continue;
    }
    const bool takesValue = argument == "--demucs-idle-ms" || argument == "--mdx-idle-ms" || argument == "--log-level" ||
                            argument == "--fake-memory-mb" || argument == "--demucs-backend";
    if (!takesValue) return OptionError{"tso-stems: unknown option " + argument + "\n"};
    // Checked before ++i below, which would otherwise step past the last argument.
    if (i + 1 == arguments.size()) return OptionError{"tso-stems: " + argument + " needs a value\n"};
    const std::string& value = arguments[++i];
    const OptionError badNumber{"tso-stems: " + argument + " takes a number, not " + value + "\n"};
    if (argument == "--demucs-idle-ms" || argument == "--mdx-idle-ms") {
      const auto number = numberOf<long long>(value, std::strtoll);
      if (!number) return badNumber;
      (argument == "--demucs-idle-ms" ? options.demucsIdleMs : options.mdxIdleMs) = *number;
    } else if (argument == "--log-level") {
      options.logLevel = value;
    } else if (argument == "--fake-memory-mb") {
      // "512,pressure" splits at index 3: 512 * 1048576 gives 536870912 bytes and the pressure
      // flag is set. Without a comma the whole value is the number and the flag is cleared.
      const std::size_t comma = value.find(',');
      const auto megabytes = numberOf<unsigned long long>(value.substr(0, comma), std::strtoull);
      // The quotient is 17592186044415, the largest count whose product with 1048576 still fits in
      // 64 bits.
      if (!megabytes || *megabytes > UINT64_MAX / 1048576ull) return badNumber;
      options.fakeMemoryBytes = *megabytes * 1048576ull;
      options.fakePressure = comma != std::string::npos && value.substr(comma + 1) == "pressure";
    } else {
      // Only --demucs-backend gets here, since takesValue has let no other name through; a new
      // option with a value needs its own branch above.
      if (value == "onnx") {
        options.demucsBackend = separation::DemucsBackend::onnx;
      } else if (value == "torch") {
        options.demucsBackend = separation::DemucsBackend::torch;
      } else {
        return OptionError{"tso-stems: --demucs-backend takes onnx or torch\n"};
      }
    }
  }
  return options;
}

}  // namespace tessaro::stems_worker
