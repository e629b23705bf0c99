#include "rekordbox-addon/files/read_whole_file.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "rekordbox-addon/files/file_access_error.h"
#include "rekordbox-addon/files/open_file.h"

namespace tessaro::exporter::rekordbox {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Bytes readWholeFile(const std::string& path) {
  // A folder has no size to read, and opening a pipe would wait for a writer.
  if (path.find('\0') == std::string::npos) {
    std::error_code missing;
    const std::filesystem::file_status status = std::filesystem::status(path, missing);
    if (!missing && status.type() != std::filesystem::file_type::regular) throw FileAccessError(path + " is not a file");
  }
  std::unique_ptr<std::FILE, FileCloser> file(openFile(path, "rb"));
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
