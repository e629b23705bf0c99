/*
 * Prepares the details of a failed job: an error code from the exception's type, the decision
 * whether that code is reported, and text helpers for file extensions and substitutions.
 */
#include "analysis/worker/job_error_report.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <new>

#include "analysis/ipc/exception.h"

namespace tessaro::inference::worker {

// dynamic_cast also matches derived classes, so the order of the tests matters for an exception
// that fits two groups; AudioLoadError comes first and keeps its more specific code.
std::string errorCodeOf(const std::exception& error) {
  if (const auto* audio = dynamic_cast<const AudioLoadError*>(&error)) return audio->code();
  if (dynamic_cast<const std::bad_alloc*>(&error) || dynamic_cast<const OutOfMemoryError*>(&error)) {
    return "OUT_OF_MEMORY";
  }
  if (dynamic_cast<const ModelLoadError*>(&error) || dynamic_cast<const ProviderError*>(&error)) {
    return "MODEL_LOAD_FAILED";
  }
  if (dynamic_cast<const ModelOutputError*>(&error)) return "MODEL_OUTPUT_INVALID";
  return "ANALYSIS_FAILED";
}

bool isReportableCode(const std::string& code) {
  static constexpr std::array<std::string_view, 7> kReportable = {
      "MODEL_LOAD_FAILED", "MODULE_INIT_FAILED",   "MODULE_NOT_FOUND",    "ANALYSIS_FAILED",
      "OUT_OF_MEMORY",     "SHARED_MEMORY_FAILED", "MODEL_OUTPUT_INVALID"};
  return std::find(kReportable.begin(), kReportable.end(), code) != kReportable.end();
}

std::string fileExtensionOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "a.wav:b.txt" becomes "a.wav" and yields "wav"; without a colon, npos keeps the whole name.
  name = name.substr(0, name.find(':'));
  if (name == "." || name == "..") return "";
  const std::size_t dot = name.rfind('.');
  // ".flac" has no extension, while ".a.flac" yields "flac" and "song." yields empty text.
  if (dot == std::string::npos || dot == 0) return "";
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty search text is found at any position, so the loop below might not end.
  if (from.empty()) return text;
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" turns "ab" into "aab".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace tessaro::inference::worker
