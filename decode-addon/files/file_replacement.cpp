#include "decode-addon/files/file_replacement.h"

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/stand_in.h"
#include "common/file-replacement/temporary_file.h"
#include "platform/os/descriptors/positional_write.h"

namespace {

namespace fs = std::filesystem;
namespace files = tessaro::files;
namespace os = tessaro::platform::os;

void copyEdit(const LockedFile& original, const FileEdit& edit, int replacement) {
  std::uint64_t written = 0;
  for (const FileEdit::Piece& piece : edit.pieces) {
    if (piece.isOriginal()) {
      files::forEachBlock(original.descriptor(), piece.fileOffset, piece.length, written,
                          [replacement](std::uint64_t at, std::span<const std::byte> block) { os::writeAt(replacement, at, block); });
    } else {
      os::writeAt(replacement, written, std::as_bytes(piece.bytes));
    }
    written += piece.length;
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
  // Written once it is known to stand in, so that a file no new one can stand in for costs no copy.
  if (!files::standIn(replacement, original.descriptor(), path,
                      [&] { copyEdit(original, edit, replacement.descriptor()); })) {
    return false;
  }
  replacement.close();
  return true;
}

}  // namespace file_replacement
