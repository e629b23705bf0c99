/*
 * Rates how well one key follows another in two independent ways: rule lists over wheel numbers,
 * giving 0 to 1, and a fixed table of relation codes, built from semitone distances. Both reject
 * unknown keys before any indexing. Key shifting works on the pitch within a ring and needs
 * neither.
 */
#include "harmonize-addon/engine/music/key_relation.h"

#include <algorithm>
#include <array>

namespace tso::harmonize {
namespace {

// Indexed by pitch within the ring; seven semitones up adds one wheel step, as from pitch 0 (8) to
// pitch 7 (9).
constexpr std::array<std::int32_t, 12> wheelOfPitch = {8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1};

bool isMinor(std::int32_t key) { return key >= 12; }

std::int32_t wheelStep(std::int32_t wheel, std::int32_t steps) {
  // The remainder of a negative number is negative in C++, hence the second wrap: wheel 1 with -1
  // step gives -1, then 11, and returns 12.
  const std::int32_t zeroBased = ((wheel - 1 + steps) % 12 + 12) % 12;
  return zeroBased + 1;
}

// No two rules match the same pair, so the sum is the value of a single rule. Direction matters:
// key 0 to key 2 is wheel 8 to 10 and scores 0.8, while the way back matches nothing and scores 0.
double strictRules(std::int32_t a, std::int32_t b) {
  const bool sameRing = isMinor(a) == isMinor(b);
  const std::int32_t wa = wheelNumber(a);
  const std::int32_t wb = wheelNumber(b);
  double sum = 0.0;
  if (a == b) sum += 1.0;
  if (sameRing && wb == wheelStep(wa, -1)) sum += 1.0;
  if (sameRing && wb == wheelStep(wa, +1)) sum += 1.0;
  if (!sameRing && wb == wa) sum += 0.8;
  if (sameRing && wb == wheelStep(wa, +2)) sum += 0.8;
  if (!sameRing && wb == wheelStep(wa, isMinor(a) ? -1 : +1)) sum += 0.8;
  if (sameRing && wb == wheelStep(wa, +7)) sum += 0.3;
  if (!sameRing && wb == wheelStep(wa, isMinor(a) ? +3 : -3)) sum += 0.6;
  return sum;
}

// Rings are ignored here, so key 0 to key 12, both on wheel number 8, scores a full 1.
double fuzzyRules(std::int32_t a, std::int32_t b) {
  const std::int32_t wa = wheelNumber(a);
  const std::int32_t wb = wheelNumber(b);
  double sum = 0.0;
  if (wb == wa) sum += 1.0;
  if (wb == wheelStep(wa, +1)) sum += 0.75;
  if (wb == wheelStep(wa, -1)) sum += 0.75;
  return sum;
}

using RelationTable = std::array<std::array<double, keyCount>, keyCount>;

RelationTable makeDefaultRelationTable() {
  // Pairs not assigned below keep code 0. Offsets wrap within the target ring, so for i = 10
  // `major(i + 3)` is key 1.
  RelationTable table{};
  const auto major = [](std::int32_t pitch) { return pitch % 12; };
  const auto minor = [](std::int32_t pitch) { return 12 + pitch % 12; };
  for (std::int32_t i = 0; i < 12; ++i) {
    auto& fromMajor = table[i];
    fromMajor[major(i)] = 10;
    fromMajor[minor(i + 7)] = 10;
    fromMajor[major(i + 7)] = 1;
    fromMajor[major(i + 3)] = 2;
    fromMajor[major(i + 2)] = 3;
    fromMajor[major(i + 1)] = 3;
    fromMajor[minor(i)] = 4;
    fromMajor[major(i + 5)] = 4;
    fromMajor[major(i + 9)] = 5;
    fromMajor[major(i + 10)] = 6;
    fromMajor[major(i + 11)] = 6;
    fromMajor[minor(i + 3)] = 9;

    auto& fromMinor = table[12 + i];
    fromMinor[minor(i)] = 10;
    fromMinor[major(i + 5)] = 10;
    fromMinor[major(i)] = 1;
    fromMinor[minor(i + 7)] = 1;
    fromMinor[minor(i + 3)] = 2;
    fromMinor[minor(i + 2)] = 3;
    fromMinor[minor(i + 1)] = 3;
    fromMinor[minor(i + 5)] = 4;
    fromMinor[minor(i + 9)] = 5;
    fromMinor[minor(i + 10)] = 6;
    fromMinor[minor(i + 11)] = 6;
    fromMinor[major(i + 9)] = 9;
  }
  return table;
}

}  // namespace

std::int32_t wheelNumber(std::int32_t key) { return wheelOfPitch[static_cast<std::size_t>(key % 12)]; }

double keyRelationScore(std::int32_t fromKey, std::int32_t toKey, bool fuzzy) {
  if (!isKnownKey(fromKey) || !isKnownKey(toKey)) return 0.0;
  return std::min(fuzzy ? fuzzyRules(fromKey, toKey) : strictRules(fromKey, toKey), 1.0);
}

double defaultKeyRelation(std::int32_t fromKey, std::int32_t toKey) {
  static const RelationTable table = makeDefaultRelationTable();
  if (!isKnownKey(fromKey) || !isKnownKey(toKey)) return 0.0;
  return table[static_cast<std::size_t>(fromKey)][static_cast<std::size_t>(toKey)];
}

std::int32_t shiftKey(std::int32_t key, std::int32_t semitones) {
  if (!isKnownKey(key)) return key;
  // Adding 12 is enough to keep the sum from going negative, since `semitones % 12` is at least
  // -11: key 12 moved by -1 gives pitch 11 and, back in the minor ring, key 23.
  const std::int32_t pitch = ((key % 12) + (semitones % 12) + 12) % 12;
  return isMinor(key) ? pitch + 12 : pitch;
}

}  // namespace tso::harmonize
