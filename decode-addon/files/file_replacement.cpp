#include "decode-addon/files/file_replacement.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "common/file-replacement/file_identity.h"
#include "common/file-replacement/stand_in.h"
#include "common/file-replacement/temporary_file.h"
#include "platform/os/descriptors/positional_read.h"
#include "platform/os/descriptors/positional_write.h"

namespace {

namespace fs = std::filesystem;
namespace files = tessaro::files;
namespace os = tessaro::platform::os;

constexpr std::size_t kCopyBlockBytes = std::size_t{1} << 20;

void copyEdit(const LockedFile& original, const FileEdit& edit, int replacement) {
  std::vector<std::byte> block(kCopyBlockBytes);
  std::uint64_t written = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    if (!piece.isOriginal()) {
      os::writeAt(replacement, written, std::as_bytes(piece.bytes));
      written += piece.length;
      continue;
    }
    for (std::uint64_t done = 0; done < piece.length;) {
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), piece.length - done));
      const std::size_t count = os::readAt(original.descriptor(), piece.fileOffset + done, std::span(block.data(), wanted));
      if (count == 0) throw std::system_error(EIO, std::generic_category(), "the file is shorter than its size");
      os::writeAt(replacement, written, std::span(block.data(), count));
      written += count;
      done += count;
    }
  }
}

}  // namespace

namespace file_replacement {

bool replace(const LockedFile& original, const fs::path& path, const FileEdit& edit) {
  if (!files::canStandIn(original.descriptor())) return false;
  files::TemporaryFile replacement;
  try {
    // Private until it has the original's mode, so that nobody else opens it meanwhile.
    replacement = files::TemporaryFile::besideTarget(path, fs::perms::owner_read | fs::perms::owner_write);
  } catch (const files::TemporaryFileError&) {
    return false;  // a folder that takes no new files
  }
  // Given first, so that a file no new one can stand in for costs no copy.
  if (!files::carryIdentity(original.descriptor(), replacement.descriptor())) return false;
  copyEdit(original, edit, replacement.descriptor());
  if (!files::standIn(replacement, original.descriptor(), path)) return false;
  replacement.close();
  return true;
}

}  // namespace file_replacement
