// Symbolic link targets through the effects library's reading of a link (linkTarget), which the
// application-data folder follows: the bytes become the target of one link in a folder of this run's
// own. A target is found exactly when its bytes are canonical UTF-8, and then it is named in canonical
// UTF-8 that JUCE counts and copies as its bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "effects/foundation/text/canonical_utf8.h"
#include "effects/foundation/text/outside_text.h"
#include "fuzz/support/promise_check.h"

namespace {

std::string bytesOf(const juce::String& text) { return std::string(text.toRawUTF8(), text.getNumBytesAsUTF8()); }

char linkFolder[] = "/tmp/tso-fuzz-link-XXXXXX";

void removeLinkFolder() {
  ::unlink((std::string(linkFolder) + "/link").c_str());
  ::rmdir(linkFolder);
}

const std::string& linkPath() {
  static const std::string path = [] {
    if (::mkdtemp(linkFolder) == nullptr) std::abort();
    std::atexit(removeLinkFolder);
    return std::string(linkFolder) + "/link";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  // The system takes no empty target, none with a null and none longer than a path.
  if (target.empty() || target.find('\0') != std::string::npos || target.size() >= 4096) return 0;
  ::unlink(linkPath().c_str());
  if (::symlink(target.c_str(), linkPath().c_str()) != 0) return 0;
  const std::optional<juce::File> found = tessaro::linkTarget(juce::File(juce::String(linkPath())));
  require(found.has_value() == tessaro::isCanonicalUtf8(target));
  if (found) {
    const std::string named = bytesOf(found->getFullPathName());
    require(std::strlen(found->getFullPathName().toRawUTF8()) == named.size());
    require(tessaro::isCanonicalUtf8(named));
    require(bytesOf(found->getFullPathName().trimStart()) == named);
    require(juce::File::isAbsolutePath(found->getFullPathName()));
  }
  return 0;
}
