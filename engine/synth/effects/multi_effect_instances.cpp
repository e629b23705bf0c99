#include "engine/synth/effects/multi_effect_instances.h"

#include <algorithm>

namespace tessaro::audio_engine::synth {
namespace {

std::string emptyCell() {
  std::string cell;
  cell.reserve(MultiEffectInstances::kIdBytes);
  return cell;
}

}  // namespace

MultiEffectInstances::MultiEffectInstances() {
  // Made at the room's full size, so that a cell's growth never moves (and frees) the others.
  cells_.reserve(kCells);
  while (cells_.size() < kCells) cells_.push_back(emptyCell());
}

bool MultiEffectInstances::contains(std::string_view id) const noexcept {
  return std::find(begin(), end(), id) != end();
}

void MultiEffectInstances::push(std::string_view id) {
  if (count_ == cells_.size()) cells_.push_back(emptyCell());
  cells_[count_].assign(id);
  ++count_;
}

void MultiEffectInstances::assign(const std::vector<std::string>& ids) {
  clear();
  for (const std::string& id : ids) push(id);
}

bool MultiEffectInstances::operator==(const std::vector<std::string>& ids) const noexcept {
  return std::equal(begin(), end(), ids.begin(), ids.end());
}

}  // namespace tessaro::audio_engine::synth
