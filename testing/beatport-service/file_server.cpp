/*
 * Serves byte strings held in memory over HTTPS on a loopback port. The constructor loads the
 * certificate, listens and starts the accepting thread, which gives each connection a thread of
 * its own running converse(). That thread answers requests one after another until the client
 * leaves, a request is unusable or the server stops. One lock guards the files and another the
 * lists of sockets and threads. The destructor ends the accepting thread first and then the
 * connections.
 */
#include "testing/beatport-service/file_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace tessaro::testing {
namespace {

// Checked only before another read while a request's head is incomplete, so the buffer can pass it
// by up to one read of 16384 bytes.
constexpr std::size_t kLargestRequest = 65536;
// SSL_write takes its length as an int, so large files go out in pieces: 600000 bytes become
// 262144, 262144 and 75712.
constexpr std::size_t kWritePiece = 256 * 1024;

// This clock covers the calling thread alone, so a difference means something only between two
// readings on the same thread.
std::int64_t threadCpuNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool writeAll(SSL* tls, const char* data, std::size_t size) {
  while (size > 0) {
    const int piece = static_cast<int>(std::min(size, kWritePiece));
    const int written = SSL_write(tls, data, piece);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

FileServer::FileServer(const std::string& certificateFile, const std::string& keyFile) {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) throw std::runtime_error("the file server has no TLS context");
  context_ = context;
  if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    // The destructor doesn't run when a constructor throws, so each failing path releases what it
    // has made so far.
    SSL_CTX_free(context);
    throw std::runtime_error("the file server's certificate does not load");
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays 0 from the zeroed address, which lets the system pick a free one; getsockname
  // below reads back which.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (listener_ >= 0) ::close(listener_);
    SSL_CTX_free(context);
    throw std::runtime_error("the file server cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because the new thread uses the listener and its connections use the TLS context
  // at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FileServer::~FileServer() {
  // Set before the shutdown, so that the accepting thread, once woken, sees the flag and returns
  // instead of trying again.
  stopping_.store(true);
  ::shutdown(listener_, SHUT_RDWR);
  // Joined before the listener is closed, so its descriptor number can't be reused while accept4
  // still has it. From here on no connection can be added, which lets the join loop below run
  // without the lock.
  acceptor_.join();
  ::close(listener_);
  {
    // Shutting the sockets down wakes threads blocked in a read or write. The lock must be
    // released before the joins, since each connection thread takes it on its way out.
    std::lock_guard<std::mutex> guard(connectionsLock_);
    for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
  }
  for (std::thread& connection : connections_) connection.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

// An answer already being sent keeps the old bytes alive through its own shared pointer. A null
// pointer makes the path answer 404.
void FileServer::serve(const std::string& path, std::shared_ptr<const std::string> bytes) {
  std::lock_guard<std::mutex> guard(filesLock_);
  files_[path] = std::move(bytes);
}

std::string FileServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

// Returns a shared pointer copied under the lock, so a long transfer doesn't hold up serve() or
// other connections.
std::shared_ptr<const std::string> FileServer::find(const std::string& path) {
  std::lock_guard<std::mutex> guard(filesLock_);
  const auto found = files_.find(path);
  return found != files_.end() ? found->second : nullptr;
}

void FileServer::acceptLoop() {
  while (!stopping_.load()) {
    const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (stopping_.load()) return;
      continue;
    }
    // Header and body are separate writes; without this the system could hold back a small one
    // until earlier data is acknowledged.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard<std::mutex> guard(connectionsLock_);
    sockets_.push_back(socket);
    // A finished thread stays in the list until the destructor joins it, because destroying a
    // joinable std::thread ends the process.
    connections_.emplace_back([this, socket] { converse(socket); });
  }
}

void FileServer::converse(int socket) {
  // A client that goes away mid-answer makes a write fail, never end the process.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::int64_t started = threadCpuNanoseconds();
  SSL* tls = SSL_new(static_cast<SSL_CTX*>(context_));
  SSL_set_fd(tls, socket);
  std::string pending;
  if (SSL_accept(tls) == 1) {
    char buffer[16384];
    while (!stopping_.load()) {
      const std::size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (pending.size() > kLargestRequest) break;
        const int got = SSL_read(tls, buffer, sizeof buffer);
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // The request line: method, target; the body of a request is not read (none is sent here).
      const std::string head = pending.substr(0, end);
      // Bytes after the blank line stay in the buffer as the start of the next request.
      pending.erase(0, end + 4);
      const std::size_t firstSpace = head.find(' ');
      // When the first search finds nothing, npos + 1 wraps to 0 and this one also finds nothing,
      // so the check below catches both.
      const std::size_t secondSpace = head.find(' ', firstSpace + 1);
      if (firstSpace == std::string::npos || secondSpace == std::string::npos) break;
      const std::string method = head.substr(0, firstSpace);
      // For "GET /a/b?x=1 HTTP/1.1" the spaces are at 3 and 12, giving the 8 characters
      // "/a/b?x=1", then "/a/b" once the query is cut off.
      std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
      target = target.substr(0, target.find('?'));
      const std::shared_ptr<const std::string> file = method == "GET" || method == "HEAD" ? find(target) : nullptr;
      std::string answer;
      if (file) {
        answer = "HTTP/1.1 200 OK\r\nContent-Type: audio/mp4\r\nContent-Length: " + std::to_string(file->size()) + "\r\n\r\n";
      } else {
        // The length 23 is the size of the JSON text that follows; change them together, or a
        // client on a kept connection loses its place.
        answer = "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 23\r\n\r\n{\"detail\":\"Not found.\"}";
      }
      bool sent = writeAll(tls, answer.data(), answer.size());
      if (sent && file && method == "GET") sent = writeAll(tls, file->data(), file->size());
      const std::int64_t now = threadCpuNanoseconds();
      // Added after each answer, so cpuTime() moves on while the connection is open; resetting the
      // start keeps time from being counted twice.
      cpuNanoseconds_.fetch_add(now - started);
      started = now;
      if (!sent) break;
    }
  }
  SSL_shutdown(tls);
  SSL_free(tls);
  // Adds what the last answer didn't cover, including the handshake when no request was answered.
  cpuNanoseconds_.fetch_add(threadCpuNanoseconds() - started);
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    // Removed before the close, after which the number may belong to another descriptor that the
    // destructor would then shut down.
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), socket), sockets_.end());
  }
  ::close(socket);
}

}  // namespace tessaro::testing
