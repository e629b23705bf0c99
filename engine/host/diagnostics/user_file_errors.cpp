/*
 * Sorts failure texts by fixed phrases and by the number written after "code: ". isUserFileError
 * takes the longer render texts: from a "cannot decode " text it hands the inner open failure to
 * isInputFileError, and a "cannot write the " text it judges itself. Both read the number through
 * codeIn, and both answer false for what they do not recognise. The phrases must match the texts
 * letter for letter, so a message reworded where it is made has to be reworded here too.
 */
#include "engine/host/diagnostics/user_file_errors.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>

namespace tessaro::audio_engine::host {
namespace {

constexpr std::string_view kOpenFailure = "Could not open input file (";

// substr clamps the count to the text's length, so a text shorter than the prefix simply compares
// unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first: for a shorter text the subtraction would wrap around and substr
  // would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The signed code after the last "code: "; none without digits or when it does not fit 32 bits.
std::optional<std::int32_t> codeIn(std::string_view text) {
  // The last one wins: "code: 5, code: -13" gives -13.
  const auto at = text.rfind("code: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + 6);
  const bool negative = !rest.empty() && rest.front() == '-';
  if (negative) rest.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits == 0) return std::nullopt;
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + digits, magnitude);
  if (error != std::errc() || end != rest.data() + digits) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  // The value is held in 64 bits up to here, so that -2147483648 still passes while 2147483648
  // gives none.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

bool isInputFileError(std::string_view text) {
  // These openings decide alone, with no code needed. The last one also begins with kOpenFailure,
  // so it has to be tested before the branch below, which would refuse it for want of a size and a
  // code.
  for (std::string_view prefix :
       {"Could not find audio stream", "Could not find stream information", "Could not find codec",
        "Invalid audio stream", "Could not determine track duration", "Invalid track duration",
        "Could not open input file (Invalid data found when processing "
        "input"}) {
    if (startsWith(text, prefix)) return true;
  }
  if (!startsWith(text, kOpenFailure)) return false;
  std::string_view inner = text.substr(kOpenFailure.size());
  // Keeps what stands inside the parentheses: "12 kB, code: -13): more" becomes "12 kB, code:
  // -13", and head then becomes "12 kB". Without the cut, a "code: " in the later words would be
  // read instead.
  if (const auto close = inner.find("): "); close != std::string_view::npos) inner = inner.substr(0, close);
  std::string_view head = inner;
  if (inner.size() >= 8) {
    if (const auto code = inner.rfind(", code: "); code != std::string_view::npos) head = inner.substr(0, code);
  }
  // Only a file that exists and whose size was read is the user's file at fault.
  if (!endsWith(head, " bytes") && !endsWith(head, " kB") && !endsWith(head, " MB")) return false;
  const auto code = codeIn(inner);
  return code && (*code == -EPERM || *code == -ENOMEM || *code == -EACCES || *code == -ETIMEDOUT);
}

bool isUserFileError(std::string_view text) {
  // 14 is the length of "cannot decode ". Empty texts leave here too, which text.back() below
  // relies on.
  if (text.size() < 14) return false;
  if (startsWith(text, "cannot decode ")) {
    const auto at = text.find(": Could not open input file (");
    if (at == std::string_view::npos) return false;
    // Skips the ": ", since isInputFileError compares from the very first character.
    return isInputFileError(text.substr(at + 2));
  }
  if (!startsWith(text, "cannot write the ") || text.back() != ')') return false;
  const auto at = text.rfind("(code: ");
  if (at == std::string_view::npos) return false;
  const auto code = codeIn(text.substr(at));
  if (!code) return false;
  // Opening is kept apart from writing because one code, ENOENT, counts only while opening.
  const bool opening = contains(text, ": Failed to open output file '") || contains(text, ": opening: ");
  bool writing = false;
  for (std::string_view part : {": Error writing header", ": writing", ": closing",
                                ": the header: ", ": the index: ", ": cannot move the finished file there: "}) {
    writing = writing || contains(text, part);
  }
  if (!opening && !writing) return false;
  // A folder where the file should go (EISDIR) is what other systems refuse as access denied.
  if (*code == -EPERM || *code == -EACCES || *code == -EBUSY || *code == -ENOSPC || *code == -EROFS ||
      *code == -EISDIR) {
    return true;
  }
  return opening && *code == -ENOENT;
}

}  // namespace tessaro::audio_engine::host
