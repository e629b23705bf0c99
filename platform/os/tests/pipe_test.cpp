/*
 * Checks pipe creation, capacity, reading and writing, and waiting on several descriptors at once.
 * Ends are closed by resetting their UniqueFd, which is how the tests produce an end of stream or
 * a missing reader.
 */
#include "platform/os/channels/pipe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <string>

#include "platform/os/descriptors/descriptor_io.h"

namespace tessaro::platform::os {
namespace {

using namespace std::chrono_literals;

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

TEST(Pipe, EndsAreCloseOnExecAndCapacityCanBeRaised) {
  Pipe pipe = Pipe::create(1 << 20);
  EXPECT_EQ(::fcntl(pipe.readEnd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(pipe.writeEnd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_GE(pipeCapacity(pipe.readEnd.get()), std::size_t{1} << 20);

  Pipe plain = Pipe::create();
  // 100000 bytes need 25 pages of 4096, and the kernel rounds that up to a power of two: 32 pages,
  // or 131072 bytes.
  EXPECT_EQ(setPipeCapacity(plain.readEnd.get(), 100000), 131072u);  // rounded up to pages
  EXPECT_EQ(pipeCapacity(plain.writeEnd.get()), 131072u);
  EXPECT_THROW(setPipeCapacity(-1, 4096), std::system_error);
}

TEST(Pipe, BytesArriveAndTheEndReadsAsZero) {
  Pipe pipe = Pipe::create();
  writeAll(pipe.writeEnd.get(), bytesOf("abc"));
  // Bytes already written stay readable after this; the zero comes once they are drained.
  pipe.writeEnd.reset();
  std::array<std::byte, 16> buffer{};
  EXPECT_EQ(readSome(pipe.readEnd.get(), buffer), 3u);
  EXPECT_EQ(readSome(pipe.readEnd.get(), buffer), 0u);
}

TEST(Pipe, WritingToAGoneReaderIsAnErrorNotASignal) {
  // SIGPIPE keeps its default here, which would end the test process.
  Pipe pipe = Pipe::create();
  pipe.readEnd.reset();
  try {
    writeAll(pipe.writeEnd.get(), bytesOf("nobody reads this"));
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::broken_pipe);
    EXPECT_STREQ(error.what(), "write failed: Broken pipe");
  }
  // The write must leave no trace in the thread: neither a SIGPIPE still pending nor the signal
  // left blocked.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
}

TEST(WaitForAny, ReportsTheLowestReadyDescriptorOrTheTimeOut) {
  Pipe first = Pipe::create();
  Pipe second = Pipe::create();
  const std::array<int, 2> fds{first.readEnd.get(), second.readEnd.get()};
  // A zero time-out only polls, while nullopt further down waits without limit.
  EXPECT_EQ(waitForAny(fds, 0ms), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitForAny(fds, 30ms), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

  writeAll(second.writeEnd.get(), bytesOf("x"));
  EXPECT_EQ(waitForAny(fds, std::nullopt), 1u);
  first.writeEnd.reset();  // the end of a stream counts as ready
  // Both are ready now, the second still holding its unread byte, and the lower index wins.
  EXPECT_EQ(waitForAny(fds, 0ms), 0u);

  // poll skips negative descriptors, so without a check of its own waitForAny would wait forever
  // on -1.
  for (int notOpen : {999, -1}) {
    const std::array<int, 1> closed{notOpen};
    try {
      waitForAny(closed, std::nullopt);
      FAIL() << notOpen;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::errc::bad_file_descriptor);
    }
  }
}

}  // namespace
}  // namespace tessaro::platform::os
