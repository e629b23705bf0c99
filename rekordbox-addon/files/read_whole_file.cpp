#include "rekordbox-addon/files/read_whole_file.h"

#include <cstdio>
#include <system_error>

#include "common/long-paths/local_file.h"
#include "rekordbox-addon/files/file_access_error.h"

namespace tessaro::exporter::rekordbox {

Bytes readWholeFile(const std::string& path) {
  try {
    paths::validatePath(path);
  } catch (const std::system_error&) {
    throw FileAccessError("cannot open " + path);  // malformed text names no file
  }
  // A folder has no size to read, and opening a pipe would wait for a writer.
  const paths::FileKind kind = paths::fileKindOf(path);
  if (kind == paths::FileKind::Directory || kind == paths::FileKind::Other) throw FileAccessError(path + " is not a file");
  const paths::UniqueFile file(paths::openFile(path, "rb"));
  if (!file) throw FileAccessError("cannot open " + path);
  if (std::fseek(file.get(), 0, SEEK_END) != 0) throw FileAccessError("cannot read " + path);
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) throw FileAccessError("cannot read " + path);
  if (size > kMaxReadableFileBytes) throw FileAccessError(path + " is too large to read");

  Bytes bytes(static_cast<std::size_t>(size));
  const std::size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
  if (got != bytes.size()) throw FileAccessError("short read from " + path);
  // Bytes beyond the size taken, or a failing read, mean the file was not read whole.
  const bool more = std::fgetc(file.get()) != EOF;
  if (std::ferror(file.get())) throw FileAccessError("cannot read " + path);
  if (more) throw FileAccessError(path + " changed while it was read");
  return bytes;
}

}  // namespace tessaro::exporter::rekordbox
