/*
 * Gives the name and Camelot code of a class index from one constant table.
 */
#include "analysis/key/key_table.h"

namespace tessaro::inference::key {
namespace {

struct Key {
  std::string_view name;
  std::string_view camelot;
};

// The order is that of the model's classes and must not change: majors from A at 0 to 11, then
// minors from B, not A, at 12 to 23.
constexpr Key kKeys[kKeyCount] = {
    {"A major", "11B"}, {"Bb major", "6B"}, {"B major", "1B"},   {"C major", "8B"},   {"C# major", "3B"},
    {"D major", "10B"}, {"D# major", "5B"}, {"E major", "12B"},  {"F major", "7B"},   {"F# major", "2B"},
    {"G major", "9B"},  {"G# major", "4B"}, {"B minor", "10A"},  {"C minor", "5A"},   {"C# minor", "12A"},
    {"D minor", "7A"},  {"D# minor", "2A"}, {"E minor", "9A"},   {"F minor", "4A"},   {"F# minor", "11A"},
    {"G minor", "6A"},  {"G# minor", "1A"}, {"A minor", "8A"},   {"Bb minor", "3A"},
};

}  // namespace

// The range check comes before the array access, so -1 and 24 give "".
std::string_view keyName(int index) { return index >= 0 && index < kKeyCount ? kKeys[index].name : ""; }
std::string_view camelotCode(int index) { return index >= 0 && index < kKeyCount ? kKeys[index].camelot : ""; }

}  // namespace tessaro::inference::key
