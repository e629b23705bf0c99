#pragma once
// Harmonic compatibility of two keys, for the key-swap transition: keys as pitch-class indices of
// the Camelot wheel, and a 24 × 24 table of how well one Camelot key follows another.
#include <cstdint>
#include <string_view>

#include "engine/model/records/audio_record.h"

namespace tessaro::audio_engine::automation {

// 2 × number - 2, plus 1 for a final "B": "1A" 0, "1B" 1, "12B" 23. The number is the text before
// its last character, read as std::stoi reads it; its std::invalid_argument and std::out_of_range
// propagate, and so does an out-of-range error for a result beyond 32 bits.
std::int32_t camelotIndex(std::string_view text);

// The table cell for the Camelot keys of pitch classes keyA + shiftA and keyB + shiftB (each taken
// modulo 24); 0 for pairs the table does not rate.
double keyDistance(std::int64_t keyA, std::int64_t keyB, std::int64_t shiftA, std::int64_t shiftB);

// The pitch-class index of a clip's audio: the first of veskKey, camelotKey and originalCamelotKey
// that is not negative, -1 when none is.
std::int32_t audioKeyIndex(const model::Audio& audio);

}  // namespace tessaro::audio_engine::automation
