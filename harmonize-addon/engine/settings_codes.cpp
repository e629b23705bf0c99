/*
 * Turns settings texts into numeric codes by plain comparison; a misspelt text raises no error but
 * falls through to the default code on the last line.
 */
#include "harmonize-addon/engine/settings_codes.h"

namespace tso::harmonize {

std::int32_t tempo_flow::fromText(std::string_view text) {
  if (text == "ascending") return ascending;
  if (text == "riseAndSettle") return riseAndSettle;
  if (text == "peak") return peak;
  if (text == "crownDrop") return crownDrop;
  if (text == "descending") return descending;
  return none;
}

std::int32_t mode::fromText(std::string_view text) {
  if (text == "bpm") return bpm;
  if (text == "key") return key;
  return balanced;
}

}  // namespace tso::harmonize
