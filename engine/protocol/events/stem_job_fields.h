#pragma once
// The description of one stem separation job that opens every per-job stem event.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessaro::audio_engine::host {

struct StemJobEvent {
  std::string audioKey;
  std::string stemType;  // "stems", "stems-fast", "mdx-vocals" or "mdx-instrumental"
  std::int64_t startSample = 0;
  std::int64_t length = 0;
  bool blocking = false;
  bool wholeTrack = false;
  std::int64_t part = 0;
  std::int64_t parts = 0;
  std::optional<std::int64_t> mixBeat;
};

// {"type": name, the job's fields}; "mixBeat" only when the job has one.
nlohmann::json stemJobFields(std::string_view type, const StemJobEvent& job);

}  // namespace tessaro::audio_engine::host
