// Path texts through the effects library's resolution of relative and "~" paths (pathFile), which the
// JavaScript and C entries that take paths use. The input is a path, then optionally a newline and the
// HOME it resolves against (HOME unset without one); relative paths resolve against the run's working folder.
// A path is resolved exactly when what it needs is canonical UTF-8 and absolute, and a resolved file
// is named in absolute canonical UTF-8 that JUCE counts and copies as its bytes.
#include <stdlib.h>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::optional<juce::String> path = tessaro::utf8Text(input.substr(0, newline));
  if (!path) return 0;
  std::optional<std::string> home;
  if (newline == std::string_view::npos) {
    ::unsetenv("HOME");
  } else {
    // The environment holds a value up to its first null.
    home = std::string(input.substr(newline + 1).substr(0, input.substr(newline + 1).find('\0')));
    ::setenv("HOME", home->c_str(), 1);
  }

  juce::String reason;
  const std::optional<juce::File> found = tessaro::pathFile(*path, &reason);
  const std::string given = bytesOf(*path);
  const bool ownHome = given.starts_with('~') && (given.size() == 1 || given[1] == '/');
  if (given.empty() || given.starts_with('/')) require(found.has_value());
  if (!given.empty() && !given.starts_with('/') && !given.starts_with('~')) {
    require(found.has_value() == tessaro::workingFolder().has_value());
  }
  if (ownHome && home) {
    require(found.has_value() == (tessaro::isCanonicalUtf8(*home) && home->starts_with('/')));
  }
  if (found) {
    const std::string named = bytesOf(found->getFullPathName());
    require(std::strlen(found->getFullPathName().toRawUTF8()) == named.size());
    require(tessaro::isCanonicalUtf8(named));
    require(bytesOf(found->getFullPathName().trimStart()) == named);
    require(given.empty() ? named.empty() : named.starts_with('/'));
  } else {
    require(reason.isNotEmpty());
    require(tessaro::isCanonicalUtf8(bytesOf(reason)));
  }
  return 0;
}
