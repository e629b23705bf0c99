#include "rekordbox-addon/files/file_set_writer.h"

#include <system_error>
#include <utility>

#include "common/file-replacement/temporary_file.h"
#include "common/long-paths/local_file.h"
#include "rekordbox-addon/files/file_access_error.h"

namespace tessaro::exporter::rekordbox {

void FileSetWriter::write(const std::string& path, const Bytes& bytes) {
  std::filesystem::path target;
  try {
    target = paths::localPath(path);
  } catch (const std::system_error&) {
    throw FileAccessError("cannot write " + path);
  }
  // The rename would put a file in place of a pipe or a device.
  if (paths::fileKindOf(path) == paths::FileKind::Other) throw FileAccessError(path + " is not a file");
  // What an export killed part way left of this target goes with the next write of it.
  files::removeAbandonedTemporaries(target);
  try {
    files::AtomicFile file(target);
    // The data reaches the stick before the rename, so a pulled stick never holds a renamed, empty file.
    file.write(bytes);
    file.finish();
    pending_.push_back(PendingFile{path, std::move(file)});
  } catch (const files::AtomicWriteError& error) {
    throw FileAccessError((error.step() == files::AtomicWriteStep::Create ? "cannot write " : "short write to ") + path);
  }
}

void FileSetWriter::commit() {
  while (!pending_.empty()) {
    PendingFile next = std::move(pending_.front());
    pending_.erase(pending_.begin());
    const std::string temporary = next.file.temporaryPath().string();
    try {
      next.file.commit();
    } catch (const files::AtomicWriteError&) {
      throw FileAccessError("cannot rename " + temporary + " to " + next.path);
    }
  }
}

}  // namespace tessaro::exporter::rekordbox
