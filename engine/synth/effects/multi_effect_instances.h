#pragma once
// The multi-effect instances of a lane, as the render path asks the effects host for them every
// block: id cells that keep their storage, the first `size()` of them in use. A list that shrinks,
// empties or grows back within its room neither frees nor allocates, so a render thread can take
// the host's answer while the records change the list under it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::audio_engine::synth {

class MultiEffectInstances {
 public:
  // Cells made at once, and the bytes each keeps: the effects library's ids are 36 characters.
  static constexpr std::size_t kCells = 16;
  static constexpr std::size_t kIdBytes = 64;

  MultiEffectInstances();

  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  const std::string& operator[](std::size_t index) const noexcept { return cells_[index]; }
  const std::string* begin() const noexcept { return cells_.data(); }
  const std::string* end() const noexcept { return cells_.data() + count_; }
  bool contains(std::string_view id) const noexcept;

  // Frees nothing: the cells stay for the next answer.
  void clear() noexcept { count_ = 0; }
  // Into the next cell. Within the room and kIdBytes it allocates nothing; past the room a cell is
  // made, and a longer id grows its cell.
  void push(std::string_view id);
  // Replaces the list with these ids (push's terms).
  void assign(const std::vector<std::string>& ids);

  bool operator==(const std::vector<std::string>& ids) const noexcept;

 private:
  std::vector<std::string> cells_;
  std::size_t count_ = 0;
};

}  // namespace tessaro::audio_engine::synth
