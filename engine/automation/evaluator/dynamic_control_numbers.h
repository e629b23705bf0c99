#pragma once
// The control numbers an evaluator gave to effect and plug-in parameters, handed to the next
// evaluator of the same engine so that each name keeps its number.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/automation/string_hash.h"

namespace tessaro::audio_engine::automation {

struct DynamicControlNumbers {
  // Carried over unchanged from table to table; 0 in a first table.
  std::int32_t carried = 0;
  std::unordered_map<std::string, std::int32_t, StringHash, std::equal_to<>> numbers;
};

}  // namespace tessaro::audio_engine::automation
