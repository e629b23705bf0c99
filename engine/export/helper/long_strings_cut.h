#pragma once
// A JSON text from outside with each string cut to its first bytes: a helper's frame may carry a
// text of any length (a library message, a whole file of bad bytes), which no application can show
// and which would cost memory several times over while it is read. Only quotes and backslashes are
// looked at, so the text need not be JSON or UTF-8 yet: this comes before the parse. A plain text
// (a line of the helper's standard error) is cut the same way, as one string.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaro::audio_engine::host {

// The longest text of the helper's that reaches the application whole, in bytes: each string of a
// frame, each line of its standard error kept for a failure's text.
inline constexpr std::size_t kLongestHelperText = 16384;

// Each string longer than `longest` bytes (its escapes counted as written, each kept whole) is cut
// at the start of a character and ends in "…", within those bytes when they hold the ellipsis' 3;
// none when no string is that long.
std::optional<std::string> withLongStringsCut(std::string_view text, std::size_t longest);
// The text, cut as such a string when it is longer than `longest` bytes (every byte its own, quotes
// and backslashes too).
std::string withLengthCut(std::string_view text, std::size_t longest);

}  // namespace tessaro::audio_engine::host
