/*
 * Provides named local channels as Unix stream sockets at paths derived from a name inside a
 * per-user folder. A server binds the path, listens and accepts; a client derives the same path
 * and connects. Each end compares the user id that the kernel reports for its peer with its own
 * effective id before it hands out a connection. The server object owns the path together with its
 * listening socket and gives up both in close(), which its destructor and move assignment also
 * call.
 */
#include "platform/os/channels/named_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/memory/object_name.h"
#include "platform/os/errno_error.h"

namespace tessaro::platform::os {
namespace {

// Once this queue is full, a further connect() blocks or fails, as its BusyServer argument
// selects.
constexpr int kListenBacklog = 16;

// The path must be shorter than sun_path, as namedChannelPath() ensures; the copy includes the
// terminating zero.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

UniqueFd newSocket(int extraFlags = 0) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0));
  if (!socket) throw errnoError("socket");
  return socket;
}

// The kernel supplies these values, not the peer process, so the peer cannot simply claim another
// id in its data.
ucred peerCredentials(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    throw errnoError("getsockopt(SO_PEERCRED)");
  }
  return credentials;
}

// Whether a server still accepts on the path (a refused connection means its server has ended).
bool serverListensOn(const std::string& path) {
  UniqueFd probe = newSocket();
  const sockaddr_un address = addressOf(path);
  // A successful probe joins the server's queue and closes on return, so that server may accept a
  // client that is already gone.
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // Other errors, such as EACCES, count as a live server, so that listen() does not remove a path
  // it could not judge.
  return errno != ECONNREFUSED && errno != ENOENT;
}

}  // namespace

std::string namedChannelFolder() {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  const std::string base = (runtimeDir != nullptr && runtimeDir[0] == '/') ? runtimeDir : "/tmp";
  const std::string folder = base + "/tso-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw errnoError("mkdir " + folder);
  // Checked through a descriptor of the folder itself, so the checks and the narrowing concern the
  // same object; in a sticky /tmp nobody else can move it away afterwards.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    // O_DIRECTORY and O_NOFOLLOW make a plain file or a symbolic link fail with one of these
    // codes.
    if (errno == ENOTDIR || errno == ELOOP) {
      throw errorCode(EPERM, "open failed: " + folder + " is not a folder");
    }
    throw errnoError("open " + folder);
  }
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) throw errnoError("fstat");
  if (info.st_uid != ::geteuid()) {
    throw errorCode(EPERM, "open failed: " + folder + " belongs to another user");
  }
  // The mask covers the set-id and sticky bits too, so 01700 is reset to 0700 just as 0755 is.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) throw errnoError("fchmod");
  return folder;
}

std::string namedChannelPath(std::string_view windowsName) {
  const std::string name = posixObjectName(windowsName);
  // No separator is added, so this relies on the object name starting with a slash.
  std::string path = namedChannelFolder() + name;
  // Equality is refused too, since the terminating zero needs a byte: with the 108 bytes of Linux
  // the longest path has 107.
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    throw errorCode(ENAMETOOLONG, "named channel path too long: " + path);
  }
  return path;
}

NamedChannel NamedChannel::connect(std::string_view windowsName, BusyServer busy) {
  const std::string path = namedChannelPath(windowsName);
  const sockaddr_un address = addressOf(path);
  // A Unix socket's connect never completes later: without blocking it succeeds at once or gives
  // EAGAIN for a full queue.
  const int connectFlags = busy == BusyServer::fail ? SOCK_NONBLOCK : 0;
  UniqueFd socket = newSocket(connectFlags);
  while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) throw errnoError("connect " + path);
    // An interrupted attempt is repeated on a fresh socket, so no state of the old one carries
    // over; the assignment closes it.
    socket = newSocket(connectFlags);
  }
  // Only the connect was meant not to wait. Left non-blocking, the socket would make receive()
  // fail with EAGAIN whenever no data is there.
  if (connectFlags != 0) {
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw errnoError("fcntl");
  }
  const ucred peer = peerCredentials(socket.get());
  if (peer.uid != ::geteuid()) {
    throw errorCode(EACCES, "connect failed: the server of " + path + " runs as another user (uid " +
                                std::to_string(peer.uid) + ")");
  }
  return NamedChannel(std::move(socket), peer.pid, peer.uid);
}

// The kernel may take only part of the data, so the span shrinks by what went out: of 10 bytes
// with 4 taken, 6 remain for the next turn.
void NamedChannel::send(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw errnoError("send");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(count));
  }
}

// Returns after one successful read, which may bring less than the buffer holds; a caller that
// needs a fixed amount has to loop.
std::size_t NamedChannel::receive(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t count = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw errnoError("recv");
  }
}

// The descriptor stays open, so its number cannot be reused while another thread is still blocked
// on it.
void NamedChannel::shutdown() noexcept {
  if (socket_) ::shutdown(socket_.get(), SHUT_RDWR);
}

// The exchange leaves the source with an empty path, which a plain string move does not guarantee.
NamedChannelServer::NamedChannelServer(NamedChannelServer&& other) noexcept
    : socket_(std::move(other.socket_)), path_(std::exchange(other.path_, {})) {}

NamedChannelServer& NamedChannelServer::operator=(NamedChannelServer&& other) noexcept {
  if (this != &other) {
    // The channel held so far is closed first, while path_ still names the file to remove.
    close();
    socket_ = std::move(other.socket_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

NamedChannelServer::~NamedChannelServer() { close(); }

NamedChannelServer NamedChannelServer::listen(std::string_view windowsName) {
  NamedChannelServer server;
  const std::string path = namedChannelPath(windowsName);
  const sockaddr_un address = addressOf(path);
  // Non-blocking, so that a client that gives up between the wake-up and accept() cannot leave
  // accept() blocked.
  UniqueFd socket = newSocket(SOCK_NONBLOCK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // A socket file outlives its server, so this error alone does not show that the name is in
    // use. The probe decides, and only a leftover socket is removed before the second bind.
    if (errno != EADDRINUSE) throw errnoError("bind " + path);
    if (serverListensOn(path)) throw errorCode(EADDRINUSE, "bind failed: a server listens on " + path);
    struct stat info {};
    // lstat() looks at a symbolic link itself, so a link counts as something other than a socket
    // and is kept.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISSOCK(info.st_mode)) {
      throw errorCode(EADDRINUSE, "bind failed: " + path + " is not a socket");
    }
    ::unlink(path.c_str());
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw errnoError("bind " + path);
    }
  }
  // Ownership of the path starts only after a successful bind. An earlier failure therefore leaves
  // another server's file alone, while a failing listen() below lets the destructor remove the new
  // one.
  server.path_ = path;
  server.socket_ = std::move(socket);
  if (::listen(server.socket_.get(), kListenBacklog) != 0) throw errnoError("listen");
  return server;
}

std::optional<NamedChannel> NamedChannelServer::accept(std::optional<std::chrono::milliseconds> timeout) {
  // Fixed once, so interrupted waits and rejected clients do not extend the total time; unused
  // when there is no time-out.
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
  for (;;) {
    std::optional<std::chrono::milliseconds> left;
    if (timeout) {
      // Rounding up turns 0.4 ms left into 1 ms rather than 0, which would end the wait early. A
      // passed deadline gives 0, not a negative time.
      left = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    }
    const std::array<int, 1> fds{socket_.get()};
    if (!waitForAny(fds, left)) return std::nullopt;
    // On Linux the accepted socket does not inherit the listener's non-blocking mode, so receive()
    // on it blocks as documented.
    UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) {
      // EAGAIN and ECONNABORTED mean that the client left before it was accepted; the wait resumes
      // with the time that remains.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      throw errnoError("accept");
    }
    const ucred peer = peerCredentials(client.get());
    // For a peer of another user, `client` goes out of scope here, which closes the connection
    // before the next wait.
    if (peer.uid == ::geteuid()) return NamedChannel(std::move(client), peer.pid, peer.uid);
  }
}

void NamedChannelServer::close() noexcept {
  // The file goes while the socket still listens. In the reverse order a new server could find the
  // path dead, replace it, and then lose its own file to this unlink. A second call finds no
  // socket and removes nothing.
  if (socket_ && !path_.empty()) ::unlink(path_.c_str());
  socket_.reset();
  path_.clear();
}

}  // namespace tessaro::platform::os
