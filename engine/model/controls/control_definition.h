#pragma once
// A control: its name, colour, synth control number and definition, a short text naming the kind of
// value with an optional range, default and step ("Float:range>1.0..16.0,defval>4.0,step>1").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::model {

struct ControlDefinition {
  std::string name;
  std::int32_t colorIx = -1;
  std::string definition;
  std::int32_t synthControlNr = 0;
  std::string controlName;
  std::string group;
  // The definition's text before the first ":".
  std::string type;
  // Present together; the two ends are not compared.
  std::optional<double> rangeMin;
  std::optional<double> rangeMax;
  std::optional<double> step;
  double defval = 0;

  bool operator==(const ControlDefinition&) const = default;
};

// Fills definition, type, range, step and defval from the text. Throws std::invalid_argument
// ("bad range in '...'" or "bad number '...' in definition '...'") for a range without "..", and for
// a value that is not one finite number in the C locale's strtod form.
ControlDefinition parseControlDefinition(std::string_view definition);

}  // namespace tessaro::audio_engine::model
