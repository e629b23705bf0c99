/*
 * Passes open descriptors through Unix socket pairs, first within one process and then to a child,
 * and checks what arrives by using it: text written to a received pipe end must come out at the
 * other end. The end-of-stream checks depend on close order, because a pipe reads as ended only
 * when no copy of its write end is left open. The refusal cases compare errno values taken from
 * the thrown system_error.
 */
#include "platform/os/channels/descriptor_passing.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/os/channels/pipe.h"
#include "platform/os/memory/shared_memory.h"
#include "platform/os/tests/test_child_runner.h"
#include "platform/os/tests/error_of.h"

namespace tessaro::platform::os {
namespace {

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

// The directory iterator's own descriptor is counted as well, but equally in each call, so two
// counts can be compared.
std::size_t openDescriptorCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

using testing::errorOf;

TEST(DescriptorPassing, DescriptorsTravelWithTheirBytes) {
  SocketPair pair = SocketPair::create();
  Pipe pipe = Pipe::create();
  const int sent[] = {pipe.writeEnd.get()};
  sendWithDescriptors(pair.first.get(), bytesOf("pipe"), sent);
  // From here the copy in flight is what keeps the write end open.
  pipe.writeEnd.reset();

  std::array<std::byte, 16> buffer{};
  ReceivedMessage message = receiveWithDescriptors(pair.second.get(), buffer);
  EXPECT_EQ(message.byteCount, 4u);
  ASSERT_EQ(message.descriptors.size(), 1u);
  EXPECT_EQ(::fcntl(message.descriptors[0].get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  writeAll(message.descriptors[0].get(), bytesOf("through the received end"));
  // Drops the last write end; without this readToEnd would wait forever for the end of the stream.
  message.descriptors[0].reset();
  EXPECT_EQ(testing::readToEnd(pipe.readEnd.get()), "through the received end");
}

TEST(DescriptorPassing, TooManyDescriptorsAreRefusedAndClosed) {
  SocketPair pair = SocketPair::create();
  Pipe pipe = Pipe::create();
  const int three[] = {pipe.readEnd.get(), pipe.writeEnd.get(), pipe.readEnd.get()};
  sendWithDescriptors(pair.first.get(), bytesOf("x"), three);
  // Counted after the send and before the receive, so a descriptor that the refused receive left
  // open would show up as a higher count.
  const std::size_t before = openDescriptorCount();
  std::array<std::byte, 4> buffer{};
  EXPECT_EQ(errorOf([&] { receiveWithDescriptors(pair.second.get(), buffer, 2); }), EMSGSIZE);
  EXPECT_EQ(openDescriptorCount(), before);
}

TEST(DescriptorPassing, RefusesBadSendsWithoutASignal) {
  SocketPair pair = SocketPair::create();
  Pipe pipe = Pipe::create();
  const int one[] = {pipe.readEnd.get()};
  EXPECT_EQ(errorOf([&] { sendWithDescriptors(pair.first.get(), {}, one); }), EINVAL);
  // One above the limit; repeating a single descriptor is enough, since each entry counts.
  std::vector<int> tooMany(kMaxDescriptorsPerMessage + 1, pipe.readEnd.get());
  EXPECT_EQ(errorOf([&] { sendWithDescriptors(pair.first.get(), bytesOf("x"), tooMany); }), EINVAL);
  pair.second.reset();
  EXPECT_EQ(errorOf([&] { sendWithDescriptors(pair.first.get(), bytesOf("x"), one); }), EPIPE);
}

TEST(DescriptorPassing, ShutdownWakesABlockedReceiver) {
  SocketPair pair = SocketPair::create();
  // Stays empty until the receive returns, so a result of 0 bytes differs from no result.
  std::optional<std::size_t> received;
  std::thread receiver([&] {
    std::array<std::byte, 4> buffer{};
    received = receiveWithDescriptors(pair.first.get(), buffer).byteCount;
  });
  // Gives the receiver time to block; if it is slower than that, the receive still finds the
  // socket shut down and returns 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  shutdownSocket(pair.first.get());
  receiver.join();
  EXPECT_EQ(received, 0u);
}

TEST(DescriptorPassing, ExchangesDescriptorsWithAnotherProcess) {
  SocketPair pair = SocketPair::create();
  ChildProcess child = testing::startTestChild({"exchange-descriptors", "3"}, {{pair.second.get(), 3}});
  pair.second.reset();

  Pipe pipe = Pipe::create();
  UniqueFd region = createAnonymousRegion("exchange", 4096);
  const int sent[] = {pipe.writeEnd.get(), region.get()};
  sendWithDescriptors(pair.first.get(), bytesOf("label"), sent);
  // The child's copy must now be the last one, so that its closing ends the read below.
  pipe.writeEnd.reset();
  EXPECT_EQ(testing::readToEnd(pipe.readEnd.get()), "child got label");

  std::array<std::byte, 16> buffer{};
  ReceivedMessage answer = receiveWithDescriptors(pair.first.get(), buffer);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), answer.byteCount), "back");
  ASSERT_EQ(answer.descriptors.size(), 1u);
  EXPECT_EQ(testing::readToEnd(answer.descriptors[0].get()), "through the child's pipe");
  EXPECT_EQ(child.wait(), (ExitStatus{0, 0}));

  // Mapped after the child has exited, so its writes to the shared region are complete.
  MappedView view = MappedView::map(region.get(), 4096, false);
  EXPECT_STREQ(static_cast<const char*>(view.data()), "written by the child");
}

}  // namespace
}  // namespace tessaro::platform::os
