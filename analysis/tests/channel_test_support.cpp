#include "analysis/tests/channel_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaro::inference::testing {

std::string uniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::pair<platform::os::NamedChannel, platform::os::NamedChannel> connectedPair() {
  platform::os::NamedChannelServer server = platform::os::NamedChannelServer::listen(uniqueName("tso-test-pair"));
  const std::string name = server.path().substr(server.path().rfind('/') + 1);
  platform::os::NamedChannel client = platform::os::NamedChannel::connect(name);
  std::optional<platform::os::NamedChannel> accepted = server.accept(std::chrono::seconds(5));
  if (!accepted) throw std::runtime_error("no connection");
  return {std::move(*accepted), std::move(client)};
}

void RecordingDelegate::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

void RecordingDelegate::onMessage(std::span<const std::uint8_t> payload) {
  std::lock_guard lock(mutex_);
  messages_.emplace_back(payload.begin(), payload.end());
  changed_.notify_all();
}

void RecordingDelegate::onDisconnected() {
  std::lock_guard lock(mutex_);
  ++disconnects_;
  changed_.notify_all();
}

std::vector<std::vector<std::uint8_t>> RecordingDelegate::waitForMessages(std::size_t count,
                                                                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return messages_.size() >= count || disconnects_ > 0; });
  return messages_;
}

bool RecordingDelegate::waitForDisconnect(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return disconnects_ > 0; });
}

int RecordingDelegate::disconnects() {
  std::lock_guard lock(mutex_);
  return disconnects_;
}

std::vector<std::vector<std::uint8_t>> RecordingDelegate::messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

StderrCapture::StderrCapture() {
  char pattern[] = "/tmp/tso_stderr_XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = pattern;
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrCapture::~StderrCapture() {
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string StderrCapture::text() const {
  std::fflush(stderr);
  std::ifstream in(path_);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace tessaro::inference::testing
