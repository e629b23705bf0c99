/*
 * Turns failures to claim or to place a temporary file into the message text of the sink
 * concerned. Both functions choose by the error's reason or step first and by SinkWords second,
 * then add the system's text where the failure has one.
 */
#include "engine/export/sinks/partial_file.h"

#include <system_error>

#include "engine/core/system/files.h"

namespace tessaro::audio_engine::exporter {
namespace {

// The generic category reads the number as a POSIX errno value.
std::string systemTextWithCode(int error) {
  return core::describeErrorWithNegativeCode(std::error_code(error, std::generic_category()));
}

}  // namespace

std::string claimFailureText(const PartialFileError& error, const std::filesystem::path& path, SinkWords words) {
  const std::string shown = path.string();
  // The encoder names the file it opens; the MP4 writer names its step, and the file only where the
  // user is to remove it.
  const std::string opening = words == SinkWords::encoder ? "Failed to open output file '" + shown + "': " : "opening: ";
  // The encoder's opening holds the path already; the muxer's gets it added here, giving "opening:
  // <path>: ".
  const std::string openingNamed = words == SinkWords::encoder ? opening : opening + shown + ": ";
  switch (error.reason()) {
    case PartialFileError::Reason::busy:
      return "another export is writing this file";
    case PartialFileError::Reason::notRegularFile:
      return shown + " is not a regular file";
    case PartialFileError::Reason::cannotLock:
      return "cannot lock " + shown + ": " + systemTextWithCode(error.code());
    case PartialFileError::Reason::cannotClear:
      return openingNamed + "the file left there cannot be replaced: " + systemTextWithCode(error.code());
    // Leaves the switch for the ending below, which also serves a reason that the switch does not
    // list.
    case PartialFileError::Reason::cannotCreate:
      break;
  }
  return opening + systemTextWithCode(error.code());
}

std::string placementFailureText(const files::PlacementError& error, SinkWords words) {
  if (error.step() == files::PlacementStep::flush) {
    return words == SinkWords::encoder ? "cannot flush the finished file: " + error.code().message()
                                       : "closing: " + core::describeErrorWithNegativeCode(error.code());
  }
  return "cannot move the finished file there: " + core::describeErrorWithNegativeCode(error.code());
}

}  // namespace tessaro::audio_engine::exporter
