#pragma once
// Named pipes (CreateNamedPipe, ConnectNamedPipe, CreateFile on "\\.\pipe\..."): byte-stream Unix
// sockets in a folder of this user's alone, mode 0700. Both ends check with SO_PEERCRED that the
// process on the other side runs as this user.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::platform::os {

// The folder that holds the channels: "$XDG_RUNTIME_DIR/tso-<uid>" when XDG_RUNTIME_DIR is an
// absolute path, else "/tmp/tso-<uid>". It is created with mode 0700 when missing; an existing one
// must be a real folder (no symbolic link) owned by this user, and is narrowed to 0700. Both ends
// of a channel must therefore see the same XDG_RUNTIME_DIR (a child inherits it by default).
// Throws std::system_error ("mkdir failed"; EPERM for a folder that is not this user's).
std::string namedChannelFolder();
// The socket path of a channel name: the folder plus posixObjectName(windowsName). Throws
// std::invalid_argument for a bad name, std::system_error (ENAMETOOLONG) for a path too long
// for a socket address.
std::string namedChannelPath(std::string_view windowsName);

// What connect() does when the server's queue of waiting clients is full (a busy pipe).
enum class BusyServer {
  wait,  // block until the server makes room
  fail,  // throw std::system_error (EAGAIN) at once, so that the caller can retry on its own terms
};

// One connected end.
class NamedChannel {
 public:
  NamedChannel() = default;
  NamedChannel(UniqueFd socket, pid_t peerProcessId, uid_t peerUserId)
      : socket_(std::move(socket)), peerProcessId_(peerProcessId), peerUserId_(peerUserId) {}

  // The client end: connects to a listening server of this user. Throws std::system_error
  // ("connect failed": ENOENT when no such channel exists, ECONNREFUSED when its server has gone;
  // EAGAIN when the server is busy and `busy` is fail; EACCES when the server runs as another user).
  static NamedChannel connect(std::string_view windowsName, BusyServer busy = BusyServer::wait);

  int fd() const noexcept { return socket_.get(); }
  bool valid() const noexcept { return socket_.valid(); }
  // The peer as it was when the connection was made.
  pid_t peerProcessId() const noexcept { return peerProcessId_; }
  uid_t peerUserId() const noexcept { return peerUserId_; }

  // Writes every byte; a peer that has gone gives EPIPE, never SIGPIPE. Throws std::system_error.
  void send(std::span<const std::byte> bytes);
  // Blocks until bytes arrive; 0 once the peer closed its end (or after shutdown()).
  std::size_t receive(std::span<std::byte> buffer);
  // Ends the stream both ways and wakes a thread blocked in receive() (CancelIoEx); idempotent.
  void shutdown() noexcept;
  void close() noexcept { socket_.reset(); }
  UniqueFd release() noexcept { return std::move(socket_); }

 private:
  UniqueFd socket_;
  pid_t peerProcessId_ = 0;
  uid_t peerUserId_ = 0;
};

// The server end: owns the name while it listens and removes it when closed.
class NamedChannelServer {
 public:
  NamedChannelServer() = default;
  NamedChannelServer(NamedChannelServer&&) noexcept;
  NamedChannelServer& operator=(NamedChannelServer&&) noexcept;
  ~NamedChannelServer();

  // Throws std::system_error ("bind failed", EADDRINUSE while another server listens on the name;
  // a socket left by a server that ended is replaced).
  static NamedChannelServer listen(std::string_view windowsName);

  // Waits for the next client of this user, up to the time-out (none: without limit); empty when
  // the time passes. A client running as another user is disconnected and the wait goes on.
  // Throws std::system_error ("accept failed").
  std::optional<NamedChannel> accept(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Readable while a client waits to be accepted (for waitForAny).
  int fd() const noexcept { return socket_.get(); }
  const std::string& path() const noexcept { return path_; }
  void close() noexcept;

 private:
  UniqueFd socket_;
  std::string path_;
};

}  // namespace tessaro::platform::os
