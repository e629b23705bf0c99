#pragma once
// Handles attached to channel messages (DuplicateHandle into the peer): descriptors travel with a
// message over a Unix socket (SCM_RIGHTS) and arrive as new descriptors in the receiving process.
#include <cstddef>
#include <span>
#include <vector>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::platform::os {

// Two connected stream sockets, close-on-exec; one end usually goes to a child.
struct SocketPair {
  UniqueFd first;
  UniqueFd second;

  // Throws std::system_error ("socketpair failed").
  static SocketPair create();
};

// The most descriptors one message carries (the kernel's own limit is 253).
inline constexpr std::size_t kMaxDescriptorsPerMessage = 64;

// Sends the bytes with duplicates of `descriptors` attached to their first byte; the caller keeps
// its own descriptors. At least one byte must go with descriptors. Never raises SIGPIPE.
// Throws std::system_error ("sendmsg failed"; EINVAL for too many descriptors or none with no bytes).
void sendWithDescriptors(int socket, std::span<const std::byte> bytes, std::span<const int> descriptors);

struct ReceivedMessage {
  std::size_t byteCount = 0;  // 0: the peer closed its end
  std::vector<UniqueFd> descriptors;  // close-on-exec, owned by the receiver
};

// Receives what is there, up to the buffer's size, with the descriptors attached to those bytes.
// More descriptors than `maxDescriptors` fail with EMSGSIZE, after closing every one that arrived.
// Throws std::system_error ("recvmsg failed").
ReceivedMessage receiveWithDescriptors(int socket, std::span<std::byte> buffer,
                                       std::size_t maxDescriptors = kMaxDescriptorsPerMessage);

// Asks for send and receive buffers of `bytes` each (the buffer size that CreatePipe suggests); the
// kernel may grant less (net.core.wmem_max and rmem_max cap it). Best effort: a refusal is ignored.
void setSocketBufferSizes(int socket, std::size_t bytes) noexcept;

// Wakes every thread blocked on the socket and ends the stream both ways (the stand-in for
// cancelling a pending read); the descriptor stays open until its owner closes it.
void shutdownSocket(int socket) noexcept;

}  // namespace tessaro::platform::os
