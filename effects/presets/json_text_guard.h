#pragma once
// Makes outside JSON text safe for JUCE's recursive JSON parser: text that is not canonical UTF-8 is
// refused (JUCE's decoder turns stray and overlong bytes into ASCII characters, digits and quotes
// included, and a null would end the text), text nested deeper than the limit is refused before it
// could exhaust the stack, and
// number literals that the parser would accumulate
// past its integer range are rewritten into an equal exponent form, so that they read as the doubles
// they are instead of wrapped integers.
#include <string>
#include <string_view>

namespace tso {

inline constexpr int kMaxJsonNesting = 256;

enum class JsonGuard { Ok, NotUtf8, TooDeep };

// With Ok, `out` holds the text to parse.
JsonGuard guardJsonText(std::string_view text, std::string& out, int maxDepth = kMaxJsonNesting);

}  // namespace tso
