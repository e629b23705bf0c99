/*
 * Maps one-based wait codes to fixed names.
 */
#include "engine/render/shared/wait_cause.h"

#include <array>

namespace tessaro::audio_engine::render {

std::string_view waitCauseName(std::int32_t cause) {
  static constexpr std::array<std::string_view, 6> kNames{"stems", "source plan", "source", "stretch", "scratch", "stream"};
  // Rejects zero, negatives and codes above 6 before the subtraction; code 4 reads index 3.
  if (cause < 1 || cause > static_cast<std::int32_t>(kNames.size())) return "nothing";
  return kNames[static_cast<std::size_t>(cause - 1)];
}

}  // namespace tessaro::audio_engine::render
