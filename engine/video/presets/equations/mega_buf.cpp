/*
 * Loads and stores elements by a double index: isDense sends whole numbers in range to the pages,
 * so index 5000 is element 904 of page 1, and the rest go to the hash map.
 */
#include "engine/video/presets/equations/mega_buf.h"

#include <cmath>
#include <limits>

namespace tessaro::audio_engine::video::bc {
namespace {

bool isDense(double index) { return index >= 0.0 && index < MegaBuf::kDenseEnd && std::floor(index) == index; }

}  // namespace

double MegaBuf::load(double index) const {
  if (isDense(index)) {
    const auto element = static_cast<std::size_t>(index);
    const auto& page = pages_[element / kPageSize];
    return page ? page[element % kPageSize] : 0.0;
  }
  const auto found = sparse_.find(index);
  return found == sparse_.end() ? std::numeric_limits<double>::quiet_NaN() : found->second;
}

bool MegaBuf::store(double index, double value) {
  if (isDense(index)) {
    const auto element = static_cast<std::size_t>(index);
    auto& page = pages_[element / kPageSize];
    if (!page) {
      // A missing page already reads as +0, so only +0 can be skipped; -0 has to be kept, as 1 /
      // -0 is -infinity.
      if (value == 0.0 && !std::signbit(value)) return true;
      page = std::make_unique<double[]>(kPageSize);
    }
    page[element % kPageSize] = value;
    return true;
  }
  if (std::isnan(index)) return true;
  const auto found = sparse_.find(index);
  if (found != sparse_.end()) {
    found->second = value;
    return true;
  }
  // Tested after the lookup, so keys already present stay writable when the map is full.
  if (sparse_.size() >= kSparseLimit) return false;
  sparse_.emplace(index, value);
  return true;
}

}  // namespace tessaro::audio_engine::video::bc
