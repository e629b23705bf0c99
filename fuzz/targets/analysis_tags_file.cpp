// Files as the tags module reads them (FFmpeg's guarded input, then TagLib), handed over as an
// in-memory file: the module answers with a JSON object or an error object, never anything else.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/import/tags_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("tags", 0);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  tessaro::inference::import::TagsModule module;
  const std::string json = module.analyzeFile("/proc/self/fd/" + std::to_string(fd), [](int) {});
  ::close(fd);
  if (json.size() < 2 || json.front() != '{' || json.back() != '}') std::abort();
  if (json.rfind("{\"error\": \"", 0) != 0 && json.rfind("{\"title\": \"", 0) != 0) std::abort();
  return 0;
}
