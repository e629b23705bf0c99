#include "rekordbox-addon/files/file_set_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "common/long-paths/local_file.h"
#include "platform/os/file_flush.h"
#include "rekordbox-addon/files/file_access_error.h"

namespace tessaro::exporter::rekordbox {
namespace {

void removeQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(paths::localPath(path), ignored);
}

// Null when the file cannot be created, also when its path is malformed text.
std::FILE* createFile(const std::string& path) {
  try {
    return paths::openFile(path, "wb");
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace

FileSetWriter::~FileSetWriter() { discardPending(); }

void FileSetWriter::write(const std::string& path, const Bytes& bytes) {
  const std::string temporary = temporaryPathFor(path);
  std::FILE* file = createFile(temporary);
  if (file == nullptr) throw FileAccessError("cannot write " + path);
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Buffered bytes that the device refuses only show up when they are flushed and closed; the data
  // reaches the stick before the rename, so a pulled stick never holds a renamed, empty file.
  const bool flushed = platform::os::flushToDevice(file) && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  if (written != bytes.size() || !flushed || !closed) {
    removeQuietly(temporary);
    throw FileAccessError("short write to " + path);
  }
  pending_.push_back(PendingFile{path, temporary});
}

void FileSetWriter::commit() {
  while (!pending_.empty()) {
    const PendingFile& next = pending_.front();
    std::error_code error;
    std::filesystem::rename(paths::localPath(next.temporary), paths::localPath(next.path), error);
    if (error) throw FileAccessError("cannot rename " + next.temporary + " to " + next.path);
    pending_.erase(pending_.begin());
  }
}

void FileSetWriter::discardPending() {
  for (const PendingFile& file : pending_) removeQuietly(file.temporary);
  pending_.clear();
}

}  // namespace tessaro::exporter::rekordbox
