// The length of a track in a block file, read from its container's headers (beatport/client's
// trackLengthInBlockFile, which the store's migration runs over every block file). The input is
// filled with zeros to whole blocks as a block file is; a length found must lie in the last block
// with only zeros after it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "beatport/client/store/track_length.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  file.resize((size + 1023) / 1024 * 1024, 0);
  const beatport::BlockFileReader read = [&file](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    if (offset >= file.size()) return std::size_t{0};
    const std::size_t got = std::min<std::size_t>(count, file.size() - offset);
    std::memcpy(out, file.data() + offset, got);
    return got;
  };
  const auto length = beatport::trackLengthInBlockFile(file.size(), read);
  if (length) {
    if (*length <= file.size() - 1024 || *length >= file.size()) std::abort();
    if (std::any_of(file.begin() + static_cast<std::ptrdiff_t>(*length), file.end(), [](std::uint8_t byte) { return byte != 0; })) {
      std::abort();
    }
  }
  return 0;
}
