#pragma once
// The key model: keys 0-11 form the major ring and 12-23 the minor ring, a semitone apart within a
// ring; k and k + 12 share a number on the key wheel, where one step up is seven semitones up.
#include <cstdint>

namespace tso::harmonize {

inline constexpr std::int32_t keyCount = 24;

inline bool isKnownKey(std::int32_t key) { return key >= 0 && key < keyCount; }

// Wheel number 1-12 of a known key.
std::int32_t wheelNumber(std::int32_t key);

// Relation 0..1 of playing `toKey` after `fromKey` by the strict or the fuzzy rule list; unknown keys
// have no relation.
double keyRelationScore(std::int32_t fromKey, std::int32_t toKey, bool fuzzy);

// Relation code (0, 1-6, 9 or 10) of the default relation table; unknown keys give 0.
double defaultKeyRelation(std::int32_t fromKey, std::int32_t toKey);

// Moves a key by semitones within its own ring; unknown keys stay as they are.
std::int32_t shiftKey(std::int32_t key, std::int32_t semitones);

}  // namespace tso::harmonize
