// Texts from the effects library (load results, plug-in host events) as the engine reads them: a
// text is taken only within its size and nesting bounds, and what it gives must read back the same
// from its own compact form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/effects/library_text.h"
#include "fuzz/support/promise_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = tessaro::audio_engine::effects::parseLibraryText(text);
  if (!value) return 0;
  require(size <= tessaro::audio_engine::effects::kLibraryTextBytes);
  const auto again = tessaro::audio_engine::effects::parseLibraryText(value->dump());
  require(again.has_value() && *again == *value);
  return 0;
}
