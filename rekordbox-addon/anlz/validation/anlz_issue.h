#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace tessaro::exporter::rekordbox {

// One finding of the framing check or the validator.
struct AnlzIssue {
  std::string code;     // e.g. "framing", "bpmRange"
  std::string message;  // begins with the file-kind label
  std::string file;     // "DAT", "EXT" or "2EX"
  std::optional<std::string> section;  // four-character code, or "PMAI" for the file header
  std::optional<std::uint64_t> offset;
};

}  // namespace tessaro::exporter::rekordbox
