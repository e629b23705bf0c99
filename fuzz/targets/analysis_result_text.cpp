// What the analysis add-on reads out of the program's texts: error codes of module errors, the
// values an audio view result names, and views block headers. A code is always an upper-case word,
// and a header that passes never states views past the block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis-addon/results/result_text.h"

namespace results = tessaro::inference::results;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string code = results::errorCodeFromMessage(text);
  if (code.size() < 3) std::abort();
  for (const char c : code) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) std::abort();
  }
  (void)results::jsonStringValue(text, "viewsShm");
  (void)results::jsonIntegerValue(text, "viewsShmSize");
  if (size >= 24) {
    std::uint64_t blockSize = 0;
    std::memcpy(&blockSize, data + 16, 8);
    if (const auto lengths = results::viewsLengths(data, blockSize)) {
      if (16 + 4ull * lengths->first + 2ull * lengths->second > blockSize) std::abort();
    }
  }
  return 0;
}
