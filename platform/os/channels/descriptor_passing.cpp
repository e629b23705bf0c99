/*
 * Passes open descriptors between processes as ancillary data beside ordinary bytes on a Unix
 * socket. The sender attaches them to its first chunk and loops until all bytes are taken. The
 * receiver makes one successful read, puts each arriving descriptor under an owner and only then
 * judges their number. Both size their control buffer for the same limit per message.
 */
#include "platform/os/channels/descriptor_passing.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>

#include "platform/os/errno_error.h"

namespace tessaro::platform::os {

SocketPair SocketPair::create() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw errnoError("socketpair");
  return SocketPair{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

void sendWithDescriptors(int socket, std::span<const std::byte> bytes, std::span<const int> descriptors) {
  if (descriptors.size() > kMaxDescriptorsPerMessage) {
    throw errorCode(EINVAL, "sendmsg failed: too many descriptors in one message");
  }
  // Without this test the loop below would not run for empty bytes, and the descriptors would be
  // dropped without an error.
  if (bytes.empty() && !descriptors.empty()) {
    throw errorCode(EINVAL, "sendmsg failed: descriptors need at least one byte to travel with");
  }
  // The buffer is accessed through cmsghdr pointers, so it needs that type's alignment.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerMessage)];
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    iovec part{const_cast<std::byte*>(bytes.data() + sent), bytes.size() - sent};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // The descriptors ride on the first chunk only.
    if (sent == 0 && !descriptors.empty()) {
      const std::size_t length = sizeof(int) * descriptors.size();
      std::memset(control, 0, sizeof control);
      message.msg_control = control;
      // CMSG_SPACE counts the padding after the data, CMSG_LEN does not: on 64-bit Linux three
      // descriptors, 12 bytes, give 32 and 28.
      message.msg_controllen = CMSG_SPACE(length);
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(length);
      std::memcpy(CMSG_DATA(header), descriptors.data(), length);
    }
    const ssize_t count = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (count < 0) {
      // Nothing was sent, so `sent` is unchanged and a repeated first chunk carries its
      // descriptors again.
      if (errno == EINTR) continue;
      throw errnoError("sendmsg");
    }
    sent += static_cast<std::size_t>(count);
  }
}

ReceivedMessage receiveWithDescriptors(int socket, std::span<std::byte> buffer, std::size_t maxDescriptors) {
  maxDescriptors = std::min(maxDescriptors, kMaxDescriptorsPerMessage);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerMessage)];
  iovec part{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // Room for the whole limit, so that a message with too many descriptors still hands over all of
  // them to be closed here rather than leaving some in flight.
  message.msg_controllen = sizeof control;
  ssize_t count;
  do {
    // The flag sets close-on-exec as the descriptors are created, leaving no moment in which a
    // fork and exec on another thread could inherit them.
    count = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (count < 0 && errno == EINTR);
  if (count < 0) throw errnoError("recvmsg");

  ReceivedMessage received;
  received.byteCount = static_cast<std::size_t>(count);
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The payload length divided by the size of an int: (28 - 16) / 4 = 3 descriptors on 64-bit
    // Linux.
    const std::size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      received.descriptors.emplace_back(fd);
    }
  }
  // MSG_CTRUNC means that control data did not fit and was cut off. Throwing destroys `received`,
  // which closes what arrived; the bytes already read do not reach the caller either.
  if ((message.msg_flags & MSG_CTRUNC) || received.descriptors.size() > maxDescriptors) {
    throw errorCode(EMSGSIZE, "recvmsg failed: more descriptors than expected");
  }
  return received;
}

void setSocketBufferSizes(int socket, std::size_t bytes) noexcept {
  // The cap of 2^30 keeps the conversion to int in range for any size_t.
  const int size = static_cast<int>(std::min<std::size_t>(bytes, 1u << 30));
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void shutdownSocket(int socket) noexcept { ::shutdown(socket, SHUT_RDWR); }

}  // namespace tessaro::platform::os
