/*
 * Buffers bytes through a stream into a temporary file and then places that file on the target.
 * Two members carry the state: a non-null stream_ means bytes can still be written, a null one
 * with an open temporary means finished, and a closed temporary means committed or discarded.
 * commit runs finish itself, so callers may go straight from write to commit. A failure after
 * construction goes through fail, which discards before it throws.
 */
#include "common/atomic-file/atomic_file.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/file-replacement/file_bytes.h"
#include "platform/os/descriptors/file_flush.h"

namespace tessaro::files {

AtomicFile::AtomicFile(std::filesystem::path target, std::filesystem::perms permissions) : target_(std::move(target)) {
  try {
    temporary_ = TemporaryFile::besideTarget(target_, permissions);
  } catch (const TemporaryFileError& failure) {
    throw AtomicWriteError(AtomicWriteStep::Create, "cannot write", failure.path(), target_, systemError(failure.code()));
  }
  // The stream has a descriptor of its own, so that the temporary's lock outlives its close.
  const int streamed = ::dup(temporary_.descriptor());
  // fdopen takes over the duplicate, so a later fclose closes that one and leaves temporary_'s
  // descriptor open.
  stream_ = streamed >= 0 ? ::fdopen(streamed, "wb") : nullptr;
  if (stream_ == nullptr) {
    // Saved first, since close and remove may overwrite errno.
    const int error = errno;
    if (streamed >= 0) ::close(streamed);
    // The destructor does not run when the constructor throws, so the file is removed here.
    temporary_.remove();
    throw AtomicWriteError(AtomicWriteStep::Create, "cannot write", temporary_.path(), target_, systemError(error));
  }
}

// stream_ is a raw pointer, so the source's is nulled; otherwise both destructors would close it.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      stream_(std::exchange(other.stream_, nullptr)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    stream_ = std::exchange(other.stream_, nullptr);
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
  // Reached after finish, this also drops the finished file, since fail discards.
  if (stream_ == nullptr) fail(AtomicWriteStep::Write, systemError(EBADF));
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) fail(AtomicWriteStep::Write, systemError(errno));
}

void AtomicFile::write(std::string_view bytes) {
  write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void AtomicFile::finish() {
  if (temporary_.descriptor() < 0) fail(AtomicWriteStep::Write, systemError(EBADF));
  if (stream_ == nullptr) return;
  // Cleared before a step can fail, so that the discard in fail does not close the stream twice.
  std::FILE* stream = std::exchange(stream_, nullptr);
  // Buffered bytes that the device refuses show up only here; they reach the device before the
  // rename, so a power cut never leaves a renamed, empty target.
  int error = 0;
  if (!platform::os::flushToDevice(stream)) {
    error = systemError(errno).value();
  } else if (std::ferror(stream) != 0) {
    error = EIO;
  }
  // fclose runs even after a failed flush, to release the stream; the first error is the one kept.
  if (std::fclose(stream) != 0 && error == 0) error = systemError(errno).value();
  if (error != 0) fail(AtomicWriteStep::Write, systemError(error));
}

void AtomicFile::commit(Move move) {
  finish();
  std::error_code folderFlush;
  try {
    folderFlush = placeFile(temporary_, target_, move);
  } catch (const PlacementError& failure) {
    fail(failure.step() == PlacementStep::flush ? AtomicWriteStep::Write : AtomicWriteStep::Move, failure.code());
  }
  // In place, but not known to stay there after a power cut: the caller learns of it as of a move.
  if (folderFlush) fail(AtomicWriteStep::Move, folderFlush);
  // Closed only after the move, because this releases the lock that marks the file as in use.
  temporary_.close();
}

void AtomicFile::discard() noexcept {
  if (stream_ != nullptr) std::fclose(std::exchange(stream_, nullptr));
  temporary_.remove();
}

void AtomicFile::fail(AtomicWriteStep step, std::error_code code) {
  discard();
  throw AtomicWriteError(step, step == AtomicWriteStep::Move ? "cannot move the file into place" : "cannot write",
                         temporary_.path(), target_, code);
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, AtomicFile::Move move) {
  AtomicFile file(target);
  file.write(bytes);
  file.commit(move);
}

}  // namespace tessaro::files
