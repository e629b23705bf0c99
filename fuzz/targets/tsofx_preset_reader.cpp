// The tsofx preset reader on any text: it either reads a preset or throws one of its two errors.
#include <cstddef>
#include <cstdint>

#include "effects/presets/preset_error.h"
#include "effects/presets/preset_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    tso::parsePresetSpec(reinterpret_cast<const char*>(data), size);
  } catch (const tso::detail::PresetError&) {
  } catch (const tso::detail::ParseError&) {
  }
  return 0;
}
