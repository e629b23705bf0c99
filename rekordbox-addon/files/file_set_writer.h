#pragma once
#include <string>
#include <vector>

#include "common/atomic-file/atomic_file.h"
#include "rekordbox-addon/anlz/bytes/bytes.h"

namespace tessaro::exporter::rekordbox {

// Writes a set of files (one ANLZ file, or the DAT, EXT and 2EX of a track) so that no target is
// touched until every file of the set is complete: each goes to a temporary file of this writer's
// own beside it (common/atomic-file), is flushed and checked on close, and only `commit` renames
// them into place, in the order written. Two writers of one target never share a temporary file;
// the last rename wins. Temporary files of a set that is not committed are removed, and those a
// writer killed part way left of a target go when the target is written again.
class FileSetWriter {
 public:
  FileSetWriter() = default;
  FileSetWriter(const FileSetWriter&) = delete;
  FileSetWriter& operator=(const FileSetWriter&) = delete;
  ~FileSetWriter() = default;

  // Throws FileAccessError "cannot write <path>", "short write to <path>", or "<path> is not a file"
  // when a pipe, a device or a socket stands at the path (links followed).
  void write(const std::string& path, const Bytes& bytes);

  // Renames every written file into place. A rename that fails throws FileAccessError
  // "cannot rename <temporary> to <path>"; files renamed before it stay in place.
  void commit();

 private:
  struct PendingFile {
    std::string path;
    files::AtomicFile file;
  };

  std::vector<PendingFile> pending_;
};

}  // namespace tessaro::exporter::rekordbox
