#pragma once
// The control numbers of the running play's controls by name, as live control requests address
// them. Made whole from a play's controls and never edited, so readers share it without copies.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::engine {

class LiveControlMap {
 public:
  // The first entry of a name wins; numbers of 0 or less are no synth controls and stay out.
  explicit LiveControlMap(const std::vector<std::pair<std::string, std::int32_t>>& controls);

  std::optional<std::int32_t> find(std::string_view name) const;
  std::size_t size() const { return numbers_.size(); }

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept;
  };

  std::unordered_map<std::string, std::int32_t, NameHash, std::equal_to<>> numbers_;
};

}  // namespace tessaro::audio_engine::engine
