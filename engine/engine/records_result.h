#pragma once
// The engine's answer to a change set; the session sends "recordsApplied" or "recordsRejected".
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::audio_engine::engine {

struct RecordsResult {
  bool accepted = false;
  // Empty when accepted, else the reason.
  std::string message;
  // The record store's revision after the call.
  std::uint64_t revision = 0;
  // When accepted, the current project's diagnostics.
  std::vector<std::string> diagnostics;
};

}  // namespace tessaro::audio_engine::engine
