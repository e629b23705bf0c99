/*
 * Moves length-framed messages over one pipe, with a reader thread that feeds received bytes to
 * the frame assembler and passes complete payloads to the delegate. Sends either write under a
 * mutex or go through a queue to a writer thread. Two flags keep the directions apart: one stops
 * sends, the other settles whether the owner or the reader ended the channel, so that the delegate
 * hears only of ends the owner did not cause. The file also holds the client's connect with its
 * retry loop.
 */
#include "analysis/ipc/channel.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "analysis/ipc/exception.h"

namespace tessaro::inference::ipc {
namespace {

constexpr std::size_t kBadFrameHeadBytes = 120;

// Builds the whole line first and prints it with one call, so output of other threads does not
// land in its middle. Bytes outside printable ASCII appear as hex, for example a line break as
// \x0a. The buffered span points into the assembler's buffer, so it must be used before that
// buffer changes.
void reportBadFrame(const FrameAssembler::BadFrame& bad) {
  std::string text = "[ipc] bad frame: payloadSize=" + std::to_string(bad.payloadSize) +
                     " max=" + std::to_string(FrameAssembler::kMaxPayload) +
                     " buffered=" + std::to_string(bad.buffered.size()) + " head=";
  const std::size_t shown = std::min(bad.buffered.size(), kBadFrameHeadBytes);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::uint8_t byte = bad.buffered[i];
    if (byte >= 0x20 && byte <= 0x7e) {
      text += static_cast<char>(byte);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    }
  }
  text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

const char* connectNote(int code) {
  switch (code) {
    case EAGAIN: return " (EAGAIN: pipe busy)";
    case ENOENT: return " (ENOENT: no such pipe)";
    case ECONNREFUSED: return " (ECONNREFUSED: no such pipe)";
    case EINVAL: return " (EINVAL: bad pipe name)";
    default: return "";
  }
}

}  // namespace

Channel::Channel(platform::os::NamedChannel pipe, ChannelDelegate& delegate, Sending sending)
    : pipe_(std::move(pipe)), delegate_(delegate), queued_(sending == Sending::queued) {
  if (queued_) writer_ = std::thread([this] { writeLoop(); });
}

Channel::~Channel() { close(); }

// A second call would assign to a thread that is still joinable, which makes std::thread terminate
// the program.
void Channel::start() { reader_ = std::thread([this] { readLoop(); }); }

void Channel::readLoop() {
  for (;;) {
    // A failed send does not end reading: what the peer sent before its end still arrives.
    if (ended_.load()) return;
    const std::span<std::uint8_t> room = frames_.reserve();
    std::size_t received = 0;
    int readError = 0;
    try {
      // Zero bytes without an exception is the end of the stream. An exception leaves the count at
      // zero as well, so both endings share the branch below and differ only in readError.
      received = pipe_.receive(std::as_writable_bytes(room));
    } catch (const std::system_error& error) {
      readError = error.code().value();
    }
    if (received == 0) {
      // The owner's close() shuts the pipe down, which reads as its end: that end is quiet.
      if (ended_.exchange(true)) return;
      // Cleared before the delegate is told, so a send from inside onDisconnected already returns
      // false.
      open_.store(false);
      if (readError != 0) {
        std::fprintf(stderr, "[ipc] channel read failed: errno=%d (%s)\n", readError, std::strerror(readError));
        std::fflush(stderr);
      }
      delegate_.onDisconnected();
      return;
    }
    const std::optional<FrameAssembler::BadFrame> bad =
        frames_.commit(received, [this](std::span<const std::uint8_t> payload) { delegate_.onMessage(payload); });
    if (bad) {
      // Valid frames that came before the bad one in the same read have already been delivered at
      // this point.
      reportBadFrame(*bad);
      if (ended_.exchange(true)) return;
      open_.store(false);
      delegate_.onDisconnected();
      return;
    }
  }
}

bool Channel::send(std::span<const std::uint8_t> payload) {
  if (!open_.load()) return false;
  if (!queued_) {
    // Held over size and payload together; otherwise two senders could mix their bytes and the
    // peer would lose the frame boundaries.
    std::lock_guard lock(sendMutex_);
    return write(payload);
  }
  {
    const std::lock_guard lock(queueMutex_);
    if (closing_) return false;
    // Copies the payload, because the caller's span need not outlive this call. The closing_ test
    // under the same lock keeps frames from joining a queue that close() has already emptied.
    queue_.emplace_back(payload.begin(), payload.end());
  }
  frameQueued_.notify_one();
  return true;
}

// Under the send mutex, or on the writer thread.
bool Channel::write(std::span<const std::uint8_t> payload) {
  // Tested again here because the channel may have ended while the caller waited for the mutex or
  // the frame sat in the queue.
  if (!open_.load() || !pipe_.valid()) return false;
  const auto size = static_cast<std::uint32_t>(payload.size());
  // Little-endian, as FrameAssembler reads it: a payload of 300 bytes is announced as 2c 01 00 00.
  const std::uint8_t header[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                  static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
  try {
    pipe_.send(std::as_bytes(std::span(header)));
    if (!payload.empty()) pipe_.send(std::as_bytes(payload));
  } catch (const std::system_error&) {
    // Part of the frame may already be out, and the peer would take later bytes as its remainder,
    // so nothing more may be sent.
    open_.store(false);
    return false;
  }
  return true;
}

void Channel::writeLoop() {
  for (;;) {
    std::deque<std::vector<std::uint8_t>> frames;
    {
      std::unique_lock lock(queueMutex_);
      frameQueued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      // Takes all waiting frames at once and writes them without the lock, so send() never waits
      // on the pipe.
      frames.swap(queue_);
    }
    for (const std::vector<std::uint8_t>& frame : frames) {
      if (write(frame)) continue;
      const std::lock_guard lock(queueMutex_);
      // Later sends then return false instead of filling a queue that no thread empties.
      closing_ = true;
      queue_.clear();
      return;
    }
  }
}

void Channel::close() {
  // Set before the pipe is shut down, so the reader takes the end that follows as the owner's and
  // stays quiet.
  ended_.store(true);
  open_.store(false);
  {
    const std::lock_guard lock(queueMutex_);
    // Changed under the mutex, so the writer cannot miss it between testing its condition and
    // going to sleep.
    closing_ = true;
    queue_.clear();
  }
  frameQueued_.notify_all();
  // Shutting the pipe down wakes the reader, and any writer blocked on a full pipe, at once.
  pipe_.shutdown();
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
  if (writer_.joinable()) writer_.join();
  // Waits for a direct sender still inside write() before the pipe is released; a later one finds
  // open_ false.
  std::lock_guard lock(sendMutex_);
  pipe_.close();
}

platform::os::NamedChannel connectToHostPipe(const std::string& pipeName) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  int attempts = 0;
  int code = 0;
  for (;;) {
    try {
      return platform::os::NamedChannel::connect(pipeName, platform::os::BusyServer::fail);
    } catch (const std::system_error& error) {
      code = error.code().value();
    } catch (const std::invalid_argument&) {
      code = EINVAL;
    }
    ++attempts;
    if (code != EAGAIN) break;
    // Ends the retries from exactly 30 s on. The test runs between attempts, so the total can be
    // somewhat longer than that.
    if (Clock::now() - start > std::chrono::nanoseconds(29999999999)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  throw IpcError("Connecting to the host pipe failed: " + std::to_string(code) + connectNote(code) + " after " +
                 std::to_string(elapsed) + " ms, " + std::to_string(attempts) + " attempt(s)");
}

}  // namespace tessaro::inference::ipc
