#include "engine/export/sinks/partial_file.h"

#include <system_error>

#include "engine/core/system/files.h"

namespace tessaro::audio_engine::exporter {
namespace {

std::string systemTextWithCode(int error) {
  return core::describeErrorWithNegativeCode(std::error_code(error, std::generic_category()));
}

}  // namespace

std::string claimFailureText(const PartialFileError& error, const std::filesystem::path& path, OpeningWords words) {
  const std::string shown = path.string();
  // The encoder names the file it opens; the MP4 writer names its step, and the file only where the
  // user is to remove it.
  const std::string opening = words == OpeningWords::encoder ? "Failed to open output file '" + shown + "': " : "opening: ";
  const std::string openingNamed = words == OpeningWords::encoder ? opening : opening + shown + ": ";
  switch (error.reason()) {
    case PartialFileError::Reason::busy:
      return "another export is writing this file";
    case PartialFileError::Reason::notRegularFile:
      return shown + " is not a regular file";
    case PartialFileError::Reason::cannotLock:
      return "cannot lock " + shown + ": " + systemTextWithCode(error.code());
    case PartialFileError::Reason::cannotClear:
      return openingNamed + "the file left there cannot be replaced: " + systemTextWithCode(error.code());
    case PartialFileError::Reason::cannotCreate:
      break;
  }
  return opening + systemTextWithCode(error.code());
}

}  // namespace tessaro::audio_engine::exporter
