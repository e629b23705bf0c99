/*
 * Takes size and write time from one query on an open descriptor; the path form opens the file
 * briefly and uses the same query.
 */
#include "decode-addon/files/file_stamp.h"

#include <exception>

#include "common/long-paths/local_file.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/unique_fd.h"

namespace os = tessaro::platform::os;

FileStamp FileStamp::ofDescriptor(int descriptor) {
  const os::FileInformation information = os::fileInformation(descriptor);
  return {information.size, information.lastWriteNanoseconds};
}

std::optional<FileStamp> FileStamp::ofPath(const std::string& path) noexcept {
  try {
    const os::UniqueFd file(tessaro::paths::openDescriptor(path, tessaro::paths::FileAccess::ReadOnly));
    if (!file) return std::nullopt;
    return ofDescriptor(file.get());
  } catch (const std::exception&) {
    // A failed query ends here as well, since nothing may leave a noexcept function.
    return std::nullopt;
  }
}
