#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro::audio_engine::model {

// The problems found while reading one record. Marks remember how many texts had been recorded at
// fixed points of the reading, so that the project build can put its missing-reference texts where
// the referring field stands. A failure text makes the record unusable for a project build.
struct RecordDiagnostics {
  std::vector<std::string> texts;
  std::array<std::uint32_t, 3> marks{0, 0, 0};
  std::string failure;

  void setMark(std::size_t mark) { marks[mark] = static_cast<std::uint32_t>(texts.size()); }

  bool operator==(const RecordDiagnostics&) const = default;
};

}  // namespace tessaro::audio_engine::model
