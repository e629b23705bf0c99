#pragma once
// The effects C entry table as the deliverables hand it out, and the exception barrier its entries
// run in.
#include <cstdint>
#include <exception>
#include <string>

#include "effects/capi/tso_ie_full_abi.h"
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/text/outside_text.h"

namespace tessaro::capi {

// Which deliverable carries the table: only fxrack_c lets the background-bypass entry set the flag.
enum class Carrier { FxrackC, Addon, PluginHostProgram };

// Built once per process, on first use; the first caller's thread becomes the message thread.
const TsoIeFullAbi* fullAbi(Carrier carrier);
constexpr std::uint32_t kFullAbiSize = sizeof(TsoIeFullAbi);
static_assert(sizeof(TsoIeFullAbi) == 576, "the table is 576 bytes");

template <typename Result>
Result zeroValue() {
  if constexpr (std::is_void_v<Result>)
    return;
  else
    return Result{};
}

// Runs the body; a failure is logged as "FullCAbi::" + name + " failed: " + its text and gives the
// zero value of the body's result.
template <typename Body>
auto guarded(const char* name, Body&& body) -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const std::exception& failure) {
    if (Logger::IsEnabled(LogLevel::Error))
      Logger::instance().Write(LogLevel::Error, __PRETTY_FUNCTION__,
                               "FullCAbi::" + juce::String(name) + " failed: " + juce::String(failure.what()));
  } catch (...) {
    if (Logger::IsEnabled(LogLevel::Error))
      Logger::instance().Write(LogLevel::Error, __PRETTY_FUNCTION__,
                               "FullCAbi::" + juce::String(name) + " failed: unknown exception");
  }
  return zeroValue<Result>();
}

// Text into the library: null reads as empty; a text that is not canonical UTF-8 throws
// OutsideTextError, which the entry's barrier logs.
inline juce::String textIn(const char* text) {
  return text == nullptr ? juce::String() : requireUtf8Text(text, "A text handed to the effects table");
}
juce::MemoryBlock bytesIn(const void* data, std::int32_t size);
// An id into the library, read as juce::Uuid reads a text (its letters and digits in pairs as hex,
// whatever else passed over, missing bytes zero) but allocating nothing, since the render thread
// names ids on every block: null reads as the null id, a text that is not canonical UTF-8 throws
// OutsideTextError.
juce::Uuid idIn(const char* text);
// Writes the dashed form and a zero into 37 bytes, allocating nothing.
void writeId(const juce::Uuid& id, char* out);

}  // namespace tessaro::capi
