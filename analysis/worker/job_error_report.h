#pragma once
// A failed job as the crash reporter receives it, and the error codes of the analysis channel.
#include <cstdint>
#include <exception>
#include <string>

namespace tessaro::inference::worker {

struct JobErrorReport {
  std::string code;     // an upper-case word such as MODEL_LOAD_FAILED
  std::string module;   // empty: the job as a whole
  std::string device;   // compute device name
  std::string message;  // with the file's path as "<file>" and the profile folder as "~"
  std::string fileExtension;
  std::uint64_t fileSizeBytes = 0;
  std::int32_t jobId = 0;
};

// AudioLoadError: its own code; std::bad_alloc and OutOfMemoryError: OUT_OF_MEMORY; ModelLoadError
// and ProviderError: MODEL_LOAD_FAILED; ModelOutputError: MODEL_OUTPUT_INVALID; else ANALYSIS_FAILED.
std::string errorCodeOf(const std::exception& error);

// Whether failures with this code are handed to the crash reporter.
bool isReportableCode(const std::string& code);

// The extension of a path's file name in lower case, without its dot (the name is the part after
// the last "/" or "\", cut at the first ":"); empty for none, a leading dot only, "." and "..".
std::string fileExtensionOf(const std::string& path);

// Every occurrence of `from` in `text` replaced by `to`; nothing when `from` is empty.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

}  // namespace tessaro::inference::worker
