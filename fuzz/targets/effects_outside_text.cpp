// Bytes from outside through the effects library's one conversion into JUCE texts (utf8Text, dataText,
// loggableText). A text taken holds canonical UTF-8 only (utf8Text exactly the bytes given), JUCE's
// count of its bytes agrees with them, and so does every copy JUCE makes of it (from its characters,
// trimStart, a substring, a concatenation); a log text of bytes that are not canonical UTF-8 is
// printable ASCII. With JUCE instrumented (scripts/fuzz --juce), a text JUCE would copy past its end
// stops the run at once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "effects/foundation/text/canonical_utf8.h"
#include "effects/foundation/text/outside_text.h"
#include "fuzz/support/promise_check.h"

namespace {

std::string bytesOf(const juce::String& text) { return std::string(text.toRawUTF8(), text.getNumBytesAsUTF8()); }

void requireCopiesAgree(const juce::String& text) {
  const std::string held = bytesOf(text);
  require(std::strlen(text.toRawUTF8()) == held.size());
  require(tessaro::isCanonicalUtf8(held));
  require(bytesOf(juce::String(juce::CharPointer_UTF8(text.toRawUTF8()))) == held);
  const std::string trimmed = bytesOf(text.trimStart());
  require(held.size() >= trimmed.size() && held.compare(held.size() - trimmed.size(), trimmed.size(), trimmed) == 0);
  if (text.isNotEmpty()) {
    const std::string rest = bytesOf(text.substring(1));
    require(held.size() > rest.size() && held.compare(held.size() - rest.size(), rest.size(), rest) == 0);
  }
  require(bytesOf(text + "|") == held + "|");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const std::optional<juce::String> text = tessaro::utf8Text(bytes)) {
    require(bytesOf(*text) == bytes);
    requireCopiesAgree(*text);
  } else {
    require(!tessaro::isCanonicalUtf8(bytes));
  }
  if (const std::optional<juce::String> text = tessaro::dataText(data, size)) requireCopiesAgree(*text);
  const juce::String logged = tessaro::loggableText(bytes);
  requireCopiesAgree(logged);
  if (!tessaro::isCanonicalUtf8(bytes)) {
    for (const char c : bytesOf(logged)) require(c >= 0x20 && c < 0x7f);
  }
  return 0;
}
