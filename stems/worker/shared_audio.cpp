/*
 * Moves floats between memory and a named shared memory object with pread and pwrite, turning
 * float indexes into byte offsets. open() has to succeed first; after that each transfer asks for
 * the object's current size before it starts. Failures leave as std::runtime_error with the
 * block's name in the text.
 */
#include "stems/worker/shared_audio.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tessaro::stems_worker {

void SharedAudio::open(const std::string& name, std::uint64_t size) {
  close();
  try {
    mapping_ = platform::os::NamedSharedMemory::open(name, true);
  } catch (const std::system_error& error) {
    throw std::runtime_error("Failed to open shared memory '" + name + "': error " + std::to_string(error.code().value()));
  }
  name_ = name;
  std::uint64_t real = 0;
  try {
    real = mapping_.size();
  } catch (const std::system_error& error) {
    // Closed before the throw, so a failed open leaves no block held.
    close();
    throw std::runtime_error("Failed to map shared memory '" + name + "': error " + std::to_string(error.code().value()));
  }
  // A size of 0 is refused like a block that is too small, both reported as EINVAL.
  if (size == 0 || real < size) {
    close();
    throw std::runtime_error("Failed to map shared memory '" + name + "': error " + std::to_string(EINVAL));
  }
}

void SharedAudio::close() noexcept { mapping_.close(); }

void SharedAudio::requireBytes(std::uint64_t end) const {
  std::uint64_t real = 0;
  try {
    // If the size can't be read it counts as 0, and the job fails with the "shrank" message.
    real = mapping_.size();
  } catch (const std::system_error&) {
  }
  if (real < end) {
    throw std::runtime_error("Shared memory '" + name_ + "' shrank to " + std::to_string(real) + " bytes during the job");
  }
}

void SharedAudio::read(std::uint64_t index, std::uint64_t count, float* to) const {
  // Float index 1010 and 500 floats give offset 4040 and 2000 bytes, so the block must reach byte
  // 6040.
  const std::uint64_t offset = index * sizeof(float), bytes = count * sizeof(float);
  requireBytes(offset + bytes);
  auto* target = reinterpret_cast<char*>(to);
  for (std::uint64_t done = 0; done < bytes;) {
    const ssize_t got = ::pread(mapping_.fd(), target + done, bytes - done, static_cast<off_t>(offset + done));
    // A signal interrupted the call before any byte moved; the same piece is tried again.
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 means the end of the object, so it must end the loop, which would otherwise
    // never finish.
    if (got <= 0) {
      requireBytes(offset + bytes);  // a block that shrank meanwhile says so
      throw std::runtime_error("Failed to read shared memory '" + name_ + "'");
    }
    done += static_cast<std::uint64_t>(got);
  }
}

void SharedAudio::write(std::uint64_t index, std::uint64_t count, const float* from) const {
  const std::uint64_t offset = index * sizeof(float), bytes = count * sizeof(float);
  requireBytes(offset + bytes);
  const auto* source = reinterpret_cast<const char*>(from);
  for (std::uint64_t done = 0; done < bytes;) {
    const ssize_t put = ::pwrite(mapping_.fd(), source + done, bytes - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw std::runtime_error("Failed to write shared memory '" + name_ + "'");
    // The kernel may take fewer bytes than asked; the next round goes on after them.
    done += static_cast<std::uint64_t>(put);
  }
}

}  // namespace tessaro::stems_worker
