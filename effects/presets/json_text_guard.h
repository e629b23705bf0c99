#pragma once
// Makes outside JSON text safe for JUCE's recursive JSON parser: text that is not canonical UTF-8 is
// refused (JUCE's decoder turns stray and overlong bytes into ASCII characters, digits and quotes
// included, and a null would end the text), text nested deeper than the limit is refused before it
// could exhaust the stack, and
// number literals that the parser would accumulate
// past its integer range are rewritten into an equal exponent form, so that they read as the doubles
// they are instead of wrapped integers. A caller may also bound the object members, which JUCE's
// parser reads in time that grows with the square of their number: each new member of an object is
// compared with every member before it, and each new member name is put into one sorted pool that
// the whole process shares.
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace tso {

inline constexpr int kMaxJsonNesting = 256;

// The most members one object may hold (repeated names included) and the most different member
// names (as written) the whole text may hold.
struct JsonMemberLimits {
  std::size_t perObject = std::numeric_limits<std::size_t>::max();
  std::size_t names = std::numeric_limits<std::size_t>::max();
};

// Within these bounds JUCE's parser reads a text of kBoundedJsonBytes in a fraction of a second,
// and they are far more than any preset holds.
inline constexpr JsonMemberLimits kBoundedJsonMembers{1024, 4096};
inline constexpr std::size_t kBoundedJsonBytes = std::size_t(4) << 20;

enum class JsonGuard { Ok, NotUtf8, TooDeep, TooManyMembers, TooManyNames };

// With Ok, `out` holds the text to parse.
JsonGuard guardJsonText(std::string_view text, std::string& out, int maxDepth = kMaxJsonNesting,
                        JsonMemberLimits members = {});

}  // namespace tso
