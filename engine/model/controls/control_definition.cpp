/*
 * Splits a control's definition text into its type and its optional settings. The parser cuts at
 * the first colon, then at commas, then at the first ">" of each piece, and hands number texts to
 * readNumber, which throws rather than guess.
 */
#include "engine/model/controls/control_definition.h"

#include <cmath>
#include <stdexcept>

#include "engine/model/json/c_number.h"

namespace tessaro::audio_engine::model {
namespace {

// Non-finite values are refused like malformed ones, so that no definition can carry NaN or an
// infinity into a default, a range or a step.
double readNumber(std::string_view value, std::string_view definition) {
  const CNumber number = readCNumber(value);
  if (number.consumed == 0 || number.rangeError || !number.usesUp(value) || !std::isfinite(number.value)) {
    throw std::invalid_argument("bad number '" + std::string(value) + "' in definition '" + std::string(definition) +
                                "'");
  }
  return number.value;
}

}  // namespace

ControlDefinition parseControlDefinition(std::string_view definition) {
  ControlDefinition result;
  // Copied into a string, as type is below, so the result does not depend on the caller's buffer.
  result.definition = definition;
  const auto colon = definition.find(':');
  result.type = definition.substr(0, colon);
  if (colon == std::string_view::npos) return result;
  std::string_view settings = definition.substr(colon + 1);
  while (!settings.empty()) {
    const auto comma = settings.find(',');
    const std::string_view piece = settings.substr(0, comma);
    // Without the npos case, comma + 1 would wrap to 0 and the last piece would be read forever.
    settings = comma == std::string_view::npos ? std::string_view() : settings.substr(comma + 1);
    const auto arrow = piece.find('>');
    // Pieces without ">" are skipped, as are unknown keys; a repeated key overwrites the earlier
    // value.
    if (arrow == std::string_view::npos) continue;
    const std::string_view key = piece.substr(0, arrow);
    const std::string_view value = piece.substr(arrow + 1);
    if (key == "range") {
      const auto dots = value.find("..");
      if (value.size() < 2 || dots == std::string_view::npos) {
        throw std::invalid_argument("bad range in '" + std::string(definition) + "'");
      }
      // For "1.0..16.0" dots is 3, giving "1.0" and, from position 5, "16.0".
      result.rangeMin = readNumber(value.substr(0, dots), definition);
      result.rangeMax = readNumber(value.substr(dots + 2), definition);
    } else if (key == "defval") {
      result.defval = value == "true" ? 1.0 : value == "false" ? 0.0 : readNumber(value, definition);
    } else if (key == "step") {
      result.step = readNumber(value, definition);
    }
  }
  return result;
}

}  // namespace tessaro::audio_engine::model
