#pragma once
// A native HTTPS server of fixed files on 127.0.0.1, for benchmarks in which the scripted service
// (one JavaScript thread) would be the bottleneck: one thread per connection, keep-alive, HEAD
// and GET of the files it is given (404 for anything else). It presents the certificate of a
// scripted service's folder, so whoever trusts that service trusts this server too. It counts the
// CPU time of its own threads, so that a benchmark in the same process can leave it out.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaro::testing {

class FileServer {
 public:
  // The certificate chain and key in PEM files; throws std::runtime_error when they do not load or
  // no port can be had.
  FileServer(const std::string& certificateFile, const std::string& keyFile);
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  // Serves the bytes at the path (without query), replacing what was served there.
  void serve(const std::string& path, std::shared_ptr<const std::string> bytes);
  // "https://127.0.0.1:<port>"
  std::string origin() const;
  // The CPU time its threads have spent so far.
  std::chrono::nanoseconds cpuTime() const noexcept { return std::chrono::nanoseconds(cpuNanoseconds_.load()); }

 private:
  void acceptLoop();
  void converse(int socket);
  std::shared_ptr<const std::string> find(const std::string& path);

  void* context_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> cpuNanoseconds_{0};
  std::mutex filesLock_;
  std::map<std::string, std::shared_ptr<const std::string>> files_;
  std::mutex connectionsLock_;
  std::vector<int> sockets_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace tessaro::testing
