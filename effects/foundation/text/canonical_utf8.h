#pragma once
// Whether bytes are UTF-8 in its one canonical form: only the shortest form of each code point, no
// surrogates, nothing above U+10FFFF, no null. JUCE checks none of this: it keeps a text's bytes as
// given but counts them as it would encode them, so any other form is written back cut short or read
// past its end. Every text from outside is checked with it before JUCE sees it (outside_text.h).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tessaro {

bool isCanonicalUtf8(const std::uint8_t* bytes, std::size_t length);

inline bool isCanonicalUtf8(std::string_view text) {
  return isCanonicalUtf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace tessaro
