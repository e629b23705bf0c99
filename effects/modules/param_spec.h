#pragma once
// The static description of one module parameter, by which the rack checks, writes and modulates it.
#include <cstdint>
#include <span>
#include <string_view>

namespace tso {

enum class ParamKind : std::int32_t {
  Linear = 0,     // linear scale; also on/off switches stored as 0 or 1
  Decibels = 1,   // a preset may give minus infinity, which the rack maps to minValue
  Frequency = 2,  // logarithmic, frequency-like
  Semitones = 3,
  Time = 4,       // logarithmic, time-like
  Beats = 5,      // quarter-note beats
  Choice = 6,     // integer minValue..maxValue, named by choices
};

struct ParamSpec {
  std::string_view id;
  std::string_view label;
  std::string_view unit;
  ParamKind kind = ParamKind::Linear;
  float minValue = 0.0f;
  float maxValue = 1.0f;
  float defaultValue = 0.0f;
  std::uint8_t modulatable = 0;
  std::span<const std::string_view> choices;
};

}  // namespace tso
