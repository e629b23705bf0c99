#pragma once
// The names of one preset's variables and their slot numbers. Equations name variables (a.zoom);
// the compiler turns each name into a slot once, and objects hold values by slot.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessaro::audio_engine::video::bc {

class VariableTable {
 public:
  // The name's slot; a new name is appended and gets the next slot. Slots are never reused.
  std::int32_t slotOf(std::string_view name);
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::int32_t> index_;
};

}  // namespace tessaro::audio_engine::video::bc
