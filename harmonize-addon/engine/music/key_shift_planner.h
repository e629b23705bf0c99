#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "harmonize-addon/engine/music/key_relation.h"

namespace tso::harmonize {

// Tables for choosing key shifts: each group may be moved by up to maxKeyShift semitones (both its
// first and its last key) when that removes key clashes, at a penalty per shifted group.
struct KeyShiftPlanner {
  KeyShiftPlanner(std::vector<std::int32_t> lastKeys, std::vector<std::int32_t> firstKeys,
                  const std::function<double(std::int32_t, std::int32_t)>& keyScore, std::int32_t maxKeyShift,
                  std::int32_t maxShiftedTracks, double keyShiftPenalty, double zeroClashBonus);

  std::vector<std::int32_t> lastKeys;   // key of the last track of each group
  std::vector<std::int32_t> firstKeys;  // key of the first track of each group
  std::array<std::array<double, keyCount>, keyCount> keyTable{};  // keyScore(from, to)
  std::vector<double> shiftPenalties;  // option o stands for a shift of o - maxKeyShift semitones
  std::int32_t maxKeyShift = 0;
  std::int32_t maxShiftedTracks = 0;
  std::int32_t shiftOptionCount = 1;
  double clashFreeBonus = 0.0;
};

// The key part of an order's value with the best key shifts: the shifted key transitions, less the
// penalties of the shifts, plus clashFreeBonus when no clash remains. `order` holds group indices with
// the fixed ends included; when `shifts` is given it receives one shift per entry.
double planKeyShifts(const KeyShiftPlanner& planner, const std::vector<int>& order, std::vector<std::int32_t>* shifts);

}  // namespace tso::harmonize
