/*
 * Rates how well two keys go together. Keys arrive as pitch-class indices, are shifted and
 * wrapped, and are then translated through kCamelotKeys into wheel indices, where the A and B of
 * one number lie side by side; the table is addressed only by the latter. It is built once, at the
 * first lookup, from two template rows.
 */
#include "engine/automation/handlers/key_compatibility.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>

namespace tessaro::audio_engine::automation {

namespace {

// By pitch class: the majors from C, then the minors from A.
constexpr std::array<std::string_view, 24> kCamelotKeys{
    "8B", "3B", "10B", "5B", "12B", "7B", "2B", "9B", "4B", "11B", "6B", "1B",
    "8A", "3A", "10A", "5A", "12A", "7A", "2A", "9A", "4A", "11A", "6A", "1A"};

using KeyTable = std::array<std::array<double, 24>, 24>;

struct RowTemplate {
  std::string_view key;
  // Entry k holds the keys (", "-separated) rated kWeights[k].
  std::array<std::string_view, 8> entries;
};

// Pairs with RowTemplate::entries by position, so the weights are not sorted and the two must
// change together.
constexpr std::array<double, 8> kWeights{1, 0.75, 0.5, 0.1, 0.75, 0.5, 0.1, 0.2};

constexpr std::array<RowTemplate, 2> kTemplates{{
    {"1A", {"1A, 12B", "1B, 2A", "10A", "3A, 8A", "12A", "4A", "11A, 6A", "4B"}},
    {"1B", {"1B, 2A", "2B", "10B", "3B, 8B", "1A, 12B", "4B", "11B, 6B", "10A"}},
}};

// Every row of the table is a template turned by a whole number of steps of the wheel: the same
// ratings with each key's number raised by the same amount.
KeyTable buildKeyTable() {
  KeyTable table{};
  for (const RowTemplate& pattern : kTemplates) {
    const std::int32_t base = camelotIndex(pattern.key);
    // Steps of 2 keep the letter. With n 2 the row 1A becomes 2A, and its 12B, index 23, becomes
    // (23 + 2) % 24 = 1, which is 1B.
    for (std::int32_t n = 0; n < 24; n += 2) {
      const std::int32_t row = (base + n) % 24;
      for (std::size_t k = 0; k < pattern.entries.size(); ++k) {
        std::string_view names = pattern.entries[k];
        while (!names.empty()) {
          const std::size_t comma = names.find(", ");
          const std::string_view name = names.substr(0, comma);
          table[row][(camelotIndex(name) + n) % 24] = kWeights[k];
          names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
        }
      }
    }
  }
  return table;
}

const KeyTable& keyTable() {
  static const KeyTable table = buildKeyTable();
  return table;
}

std::size_t wheelIndex(std::int64_t key, std::int64_t shift) {
  const std::int64_t sum = key + shift;
  // The second modulo is needed because a C++ remainder keeps the sign: -1 becomes 23.
  return static_cast<std::size_t>((sum % 24 + 24) % 24);
}

}  // namespace

std::int32_t camelotIndex(std::string_view text) {
  const std::string number(text.substr(0, text.empty() ? 0 : text.size() - 1));
  // Doubling in 64 bits lets the range check below see a result that would overflow 32 bits.
  const std::int64_t index = 2 * static_cast<std::int64_t>(std::stoi(number)) - 2 +
                             (!text.empty() && text.back() == 'B' ? 1 : 0);
  if (index < std::numeric_limits<std::int32_t>::min() || index > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range("camelotIndex");
  }
  return static_cast<std::int32_t>(index);
}

// A higher result means a better match: the same key gives 1, and keys 0 and 7 (8B and 9B) give
// 0.75.
double keyDistance(std::int64_t keyA, std::int64_t keyB, std::int64_t shiftA, std::int64_t shiftB) {
  const std::int32_t first = camelotIndex(kCamelotKeys[wheelIndex(keyA, shiftA)]);
  const std::int32_t second = camelotIndex(kCamelotKeys[wheelIndex(keyB, shiftB)]);
  return keyTable()[first][second];
}

std::int32_t audioKeyIndex(const model::Audio& audio) {
  for (const std::int32_t key : {audio.veskKey, audio.camelotKey, audio.originalCamelotKey}) {
    if (key >= 0) return key;
  }
  return -1;
}

}  // namespace tessaro::audio_engine::automation
