/*
 * Moves the original standard output to a private descriptor and sends each JSON value there as
 * one flushed line. open() has to come before the first write, which would otherwise mark the
 * channel broken.
 */
#include "stems/worker/protocol_channel.h"

#include <unistd.h>

namespace tessaro::stems_worker {

bool ProtocolChannel::open() {
  const int reply = ::dup(1);
  if (reply < 0) return false;
  // Only after the dup above, since this replaces descriptor 1.
  if (::dup2(2, 1) < 0) return false;
  file_ = ::fdopen(reply, "wb");
  return file_ != nullptr;
}

bool ProtocolChannel::write(const Json& value) {
  const std::string line = serialize(value) + "\n";
  std::lock_guard lock(mutex_);
  if (broken_ || file_ == nullptr) {
    broken_ = true;
    return false;
  }
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) broken_ = true;
  return !broken_;
}

bool ProtocolChannel::isBroken() {
  std::lock_guard lock(mutex_);
  return broken_;
}

}  // namespace tessaro::stems_worker
