// Ids as the C table's callers name them (multi-effect instances, plug-ins), read by idIn without
// allocating: on any text it reads what juce::Uuid reads of it, refuses what is not canonical UTF-8
// as every text of the table is refused, and an id it writes is JUCE's dashed form and reads back to
// the same id.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "effects/capi/full_c_abi.h"
#include "fuzz/support/promise_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256) return 0;
  // The table takes zero-terminated texts: what follows a zero byte is not part of the id.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const char* text = bytes.c_str();
  const std::optional<juce::String> juceText = tessaro::utf8Text(text);
  juce::Uuid read;
  try {
    read = tessaro::capi::idIn(text);
  } catch (const tessaro::OutsideTextError&) {
    require(!juceText.has_value());
    return 0;
  }
  require(juceText.has_value());
  require(read == juce::Uuid(*juceText));
  char written[TSO_IE_FULL_ID_BYTES];
  tessaro::capi::writeId(read, written);
  require(std::strlen(written) == 36 && juce::String(written) == read.toDashedString());
  require(tessaro::capi::idIn(written) == read);
  return 0;
}
