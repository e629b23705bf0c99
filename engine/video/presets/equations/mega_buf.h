#pragma once
// The numeric arrays megabuf and gmegabuf of the equation language: whole-number indices 0 to
// 1048575 live in pages of 4096 doubles made on first non-zero store, every other index in a
// sparse map. The map is capped so that a preset cannot grow it without bound.
#include <array>
#include <cstddef>
#include <memory>
#include <unordered_map>

namespace tessaro::audio_engine::video::bc {

class MegaBuf {
 public:
  static constexpr std::size_t kPageCount = 256;
  static constexpr std::size_t kPageSize = 4096;
  static constexpr double kDenseEnd = static_cast<double>(kPageCount * kPageSize);
  // Indices outside the dense range that one buffer keeps at most.
  static constexpr std::size_t kSparseLimit = 65536;

  // 0 for a dense element never stored, NaN for a sparse key never stored and for a NaN index.
  double load(double index) const;
  // False (and nothing stored) when the index is a new sparse key and the map is full. A store at
  // a NaN index is never visible to a read, so it is dropped.
  bool store(double index, double value);

 private:
  std::array<std::unique_ptr<double[]>, kPageCount> pages_;
  std::unordered_map<double, double> sparse_;
};

}  // namespace tessaro::audio_engine::video::bc
