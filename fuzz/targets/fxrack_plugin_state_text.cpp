// Plug-in state texts (JUCE's MemoryBlock base-64 form: a byte count, ".", then the bytes in JUCE's
// alphabet) as setPluginState receives them from the application. A text is taken only whole: the
// block it gives has exactly the stated count of bytes, holds what JUCE's own decoding makes of the
// text, and its own text decodes to the same block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "effects/capi/tso_ie_full_engine.h"
#include "fuzz/support/promise_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // JavaScript hands the add-on well-formed text only (JUCE's strings overread malformed UTF-8), so
  // each byte is taken as one character from U+0000 to U+00FF.
  if (size > 4096) return 0;
  juce::String text;
  text.preallocateBytes(size * 2);
  for (std::size_t i = 0; i < size; ++i) text += juce::String::charToString(juce::juce_wchar(data[i]));
  const std::optional<juce::MemoryBlock> block = tessaro::capi::decodeStateText(text);
  if (!block) return 0;
  const int dot = text.indexOfChar('.');
  require(dot > 0);
  require(juce::int64(block->getSize()) == text.substring(0, dot).getLargeIntValue());
  juce::MemoryBlock reference;
  require(reference.fromBase64Encoding(text) && reference.getSize() == block->getSize());
  require(block->isEmpty() || std::memcmp(reference.getData(), block->getData(), block->getSize()) == 0);
  const std::optional<juce::MemoryBlock> again = tessaro::capi::decodeStateText(block->toBase64Encoding());
  // Compared byte by byte: JUCE's operator== hands memcmp the empty block's null data.
  require(again.has_value() && again->getSize() == block->getSize());
  require(block->isEmpty() || std::memcmp(again->getData(), block->getData(), block->getSize()) == 0);
  return 0;
}
