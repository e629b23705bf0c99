// trackdecode's tag reading from a file held in memory, on any bytes: the format is chosen by the
// first bytes, then TagLib's generic tag, audio properties and the format's own tag are read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "decode-addon/tags/tag_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  readTagsFromBuffer(data, size, error);
  return 0;
}
