#include "rekordbox-addon/files/file_set_writer.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "rekordbox-addon/files/file_access_error.h"
#include "rekordbox-addon/files/open_file.h"

namespace tessaro::exporter::rekordbox {
namespace {

void removeQuietly(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(path), ignored);
}

}  // namespace

FileSetWriter::~FileSetWriter() { discardPending(); }

void FileSetWriter::write(const std::string& path, const Bytes& bytes) {
  const std::string temporary = temporaryPathFor(path);
  std::FILE* file = openFile(temporary, "wb");
  if (file == nullptr) throw FileAccessError("cannot write " + path);
  const std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  // Buffered bytes that the device refuses only show up when they are flushed and closed.
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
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
    std::filesystem::rename(std::filesystem::path(next.temporary), std::filesystem::path(next.path), error);
    if (error) throw FileAccessError("cannot rename " + next.temporary + " to " + next.path);
    pending_.erase(pending_.begin());
  }
}

void FileSetWriter::discardPending() {
  for (const PendingFile& file : pending_) removeQuietly(file.temporary);
  pending_.clear();
}

}  // namespace tessaro::exporter::rekordbox
