/*
 * Checks channels that are Unix sockets found by name in a private per-user folder. Each test
 * points XDG_RUNTIME_DIR at a fresh temporary folder, so names cannot clash with a running
 * program's. A server listens on a name, a client connects to it, and accept hands out the
 * matching end; children play the peer where a different process or user matters. Refusals are
 * compared by errno, so a test can tell a missing name from a dead, busy or foreign server.
 */
#include "platform/os/channels/named_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/os/tests/test_child_runner.h"
#include "platform/os/tests/error_of.h"

namespace tessaro::platform::os {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

// Does a single receive of at most 256 bytes; an empty string means that the stream has ended.
std::string receiveText(NamedChannel& channel) {
  std::array<std::byte, 256> buffer{};
  const std::size_t count = channel.receive(buffer);
  return std::string(reinterpret_cast<const char*>(buffer.data()), count);
}

using testing::errorOf;

// Every case gets its own runtime folder.
class NamedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tso_channels_XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so the name is copied from there
    // afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtimeDir_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(runtimeDir_);
  }
  // Built independently of the code under test; for user 1000 it ends in "/tso-1000".
  std::string expectedFolder() const { return runtimeDir_ + "/tso-" + std::to_string(::geteuid()); }

  std::string runtimeDir_;
};

TEST_F(NamedChannelTest, FolderIsCreatedPrivate) {
  EXPECT_EQ(namedChannelFolder(), expectedFolder());
  struct stat info {};
  // lstat does not follow links, so a symlink in the folder's place would fail the directory
  // check.
  ASSERT_EQ(::lstat(expectedFolder().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_EQ(namedChannelPath("Local\\tso-1"), expectedFolder() + "/Local\\tso-1");

  ::chmod(expectedFolder().c_str(), 0755);
  // A second call must tighten an existing folder from 0755 back to 0700, not merely accept it.
  namedChannelFolder();
  ASSERT_EQ(::lstat(expectedFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ::setenv("XDG_RUNTIME_DIR", "relative/folder", 1);
  // A relative runtime folder is ignored and /tmp takes its place.
  EXPECT_EQ(namedChannelFolder(), "/tmp/tso-" + std::to_string(::geteuid()));
}

TEST_F(NamedChannelTest, FolderThatIsNotOursIsRefused) {
  fs::create_directory(runtimeDir_ + "/elsewhere");
  // The link leads to a folder of the same user, so what is refused is the link itself.
  fs::create_directory_symlink(runtimeDir_ + "/elsewhere", expectedFolder());
  EXPECT_EQ(errorOf([] { namedChannelFolder(); }), EPERM);
  fs::remove(expectedFolder());

  std::ofstream(expectedFolder()) << "a file";
  EXPECT_EQ(errorOf([] { namedChannelFolder(); }), EPERM);
  fs::remove(expectedFolder());

  // Giving a folder to another user takes root, so this part is left out for other users.
  if (::geteuid() == 0) {
    fs::create_directory(expectedFolder());
    ASSERT_EQ(::chown(expectedFolder().c_str(), 65534, 65534), 0);
    EXPECT_EQ(errorOf([] { namedChannelFolder(); }), EPERM);
  }
}

TEST_F(NamedChannelTest, ChildConnectsByNameAndPeersAreKnown) {
  NamedChannelServer server = NamedChannelServer::listen("tso-session-0000abcd");
  ChildProcess child = testing::startTestChild({"connect-channel", "tso-session-0000abcd"});
  std::optional<NamedChannel> channel = server.accept(5000ms);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->peerProcessId(), child.pid());
  EXPECT_EQ(channel->peerUserId(), ::geteuid());
  EXPECT_EQ(receiveText(*channel), "hello from " + std::to_string(child.pid()));
  channel->send(bytesOf("welcome"));
  EXPECT_EQ(child.wait(), (ExitStatus{0, 0}));
  EXPECT_EQ(receiveText(*channel), "");  // the child's end closed
}

TEST_F(NamedChannelTest, ClientSeesTheServersProcess) {
  NamedChannelServer server = NamedChannelServer::listen("in-process");
  NamedChannel client = NamedChannel::connect("in-process");
  EXPECT_EQ(client.peerProcessId(), ::getpid());
  // No waiting is needed: connect has already returned, so the connection is in the server's
  // queue.
  std::optional<NamedChannel> accepted = server.accept(0ms);
  ASSERT_TRUE(accepted);
  client.send(bytesOf("ping"));
  EXPECT_EQ(receiveText(*accepted), "ping");
  EXPECT_EQ(server.accept(20ms), std::nullopt);
}

TEST_F(NamedChannelTest, NamesAreOwnedOneServerAtATime) {
  EXPECT_EQ(errorOf([] { NamedChannel::connect("missing"); }), ENOENT);
  {
    NamedChannelServer server = NamedChannelServer::listen("owned");
    EXPECT_TRUE(fs::exists(server.path()));
    EXPECT_EQ(errorOf([] { NamedChannelServer::listen("owned"); }), EADDRINUSE);
  }
  // The server's destructor has removed its socket file, which is why connect now finds no name
  // instead of a refusing one.
  EXPECT_FALSE(fs::exists(namedChannelPath("owned")));
  EXPECT_EQ(errorOf([] { NamedChannel::connect("owned"); }), ENOENT);

  // A socket left behind by a server that died is replaced; anything else at the path is kept.
  const std::string stale = namedChannelPath("stale");
  {
    // Closing a bound socket leaves its file in place, just as a killed server would; connecting
    // to it gives ECONNREFUSED.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  EXPECT_EQ(errorOf([] { NamedChannel::connect("stale"); }), ECONNREFUSED);
  NamedChannelServer replaced = NamedChannelServer::listen("stale");
  EXPECT_NO_THROW(NamedChannel::connect("stale"));

  std::ofstream(namedChannelPath("a-file")) << "data";
  EXPECT_EQ(errorOf([] { NamedChannelServer::listen("a-file"); }), EADDRINUSE);
  EXPECT_TRUE(fs::exists(namedChannelPath("a-file")));

  // A Unix socket address has room for 108 bytes of path, and this name alone takes 120.
  EXPECT_EQ(errorOf([] { NamedChannelServer::listen(std::string(120, 'n')); }), ENAMETOOLONG);
  EXPECT_THROW(NamedChannelServer::listen("a/b"), std::invalid_argument);
}

TEST_F(NamedChannelTest, ABusyServerCanBeRefusedInsteadOfWaitedFor) {
  NamedChannelServer server = NamedChannelServer::listen("busy");
  // The server accepts nobody, so its queue fills up; the client that finds it full is refused.
  std::vector<NamedChannel> queued;
  int refusal = 0;
  // The bound of 1000 ends the loop if no connection is ever refused; the check after it then
  // fails.
  while (refusal == 0 && queued.size() < 1000) {
    refusal = errorOf([&] { queued.push_back(NamedChannel::connect("busy", BusyServer::fail)); });
  }
  EXPECT_EQ(refusal, EAGAIN);
  ASSERT_FALSE(queued.empty());
  // A connection made that way blocks again like any other.
  std::optional<NamedChannel> accepted = server.accept(0ms);
  ASSERT_TRUE(accepted);
  accepted->send(bytesOf("ready"));
  // Connections are accepted in the order they were made, so the server's first one pairs with the
  // front of the list.
  EXPECT_EQ(receiveText(queued.front()), "ready");
}

TEST_F(NamedChannelTest, ShutdownWakesABlockedReceive) {
  NamedChannelServer server = NamedChannelServer::listen("cancel");
  NamedChannel client = NamedChannel::connect("cancel");
  std::optional<NamedChannel> accepted = server.accept(0ms);
  std::optional<std::string> received;
  std::thread reader([&] { received = receiveText(client); });
  // Lets the reader block first; a later reader would find the channel shut down and get the same
  // empty text.
  std::this_thread::sleep_for(20ms);
  client.shutdown();
  reader.join();
  EXPECT_EQ(received, "");
}

// The folder keeps other users out; these cases reach it as another user with root's file access,
// so that only the credential check stands between them and the channel.
TEST_F(NamedChannelTest, PeersOfAnotherUserAreRefusedOnBothSides) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  NamedChannelServer server = NamedChannelServer::listen("guarded");
  ChildProcess intruder = testing::startTestChild({"as-user", "65534", "raw-connect", server.path()});
  // A peer of the wrong user is dropped inside accept, so the caller sees a time-out and no
  // channel.
  EXPECT_EQ(server.accept(500ms), std::nullopt);
  const ExitStatus intruderStatus = intruder.wait();
  if (intruderStatus.code == 77) GTEST_SKIP() << "cannot change the effective user here";
  EXPECT_EQ(intruderStatus, (ExitStatus{0, 0}));  // it was hung up on
  // Frees the name, so that the impostor can listen at the same path.
  server.close();

  Pipe output = Pipe::create();
  ChildProcess impostor = ChildProcess::spawn({testing::testChildPath(),
                                               {"as-user", "65534", "raw-listen", namedChannelPath("guarded")},
                                               {{output.writeEnd.get(), STDOUT_FILENO}},
                                               {},
                                               {}});
  // With this copy closed, an impostor that dies before writing ends the read below with 0 instead
  // of hanging it.
  output.writeEnd.reset();
  std::array<std::byte, 16> line{};
  // Holds back the connect until the impostor has written its first output.
  ASSERT_GT(readSome(output.readEnd.get(), line), 0u);
  EXPECT_EQ(errorOf([] { NamedChannel::connect("guarded"); }), EACCES);
  EXPECT_EQ(impostor.wait(), (ExitStatus{0, 0}));
}

}  // namespace
}  // namespace tessaro::platform::os
