// The child program of the platform tests: each command does one thing a test checks from the
// parent's side, and its exit code tells how it went (0 done, 3 a platform call failed, 77 the
// command needs a privilege this machine lacks).
#include <dirent.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/descriptor_passing.h"
#include "platform/os/channels/named_channel.h"
#include "platform/os/channels/pipe.h"
#include "platform/os/memory/shared_memory.h"
#include "platform/os/channels/wake_event.h"

namespace os = tessaro::platform::os;

namespace {

std::span<const std::byte> bytesOf(const std::string& text) { return std::as_bytes(std::span(text)); }

void writeText(int fd, const std::string& text) { os::writeAll(fd, bytesOf(text)); }

// Prints a line "number=target" for each open descriptor. The numbers are collected first and the
// targets looked up after the folder is closed; the descriptor that reads the folder is skipped,
// since it belongs to the listing itself.
int listDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(dir)) fds.push_back(fd);
  }
  ::closedir(dir);
  std::string line;
  for (int fd : fds) {
    // readlink writes no terminator; the zeroed buffer and the size less one supply it.
    char target[256] = {};
    ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    line += std::to_string(fd) + "=" + target + "\n";
  }
  writeText(1, line);
  return 0;
}

// Ignored signals and the signal mask survive exec, so the output shows what the starting process
// passed on. Both calls get a null new value and therefore just read the current state.
int reportSignals() {
  struct sigaction action {};
  ::sigaction(SIGPIPE, nullptr, &action);
  sigset_t blocked;
  ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
  int blockedCount = 0;
  // 1 to 31 are the standard signals; the real-time ones above them are not counted.
  for (int signal = 1; signal < 32; ++signal) blockedCount += sigismember(&blocked, signal);
  writeText(1, std::string("SIGPIPE=") + (action.sa_handler == SIG_DFL ? "default" : "changed") +
                   " blocked=" + std::to_string(blockedCount) + "\n");
  return 0;
}

// Ends when a read returns 0, so the parent must close its writing end before it waits for the
// child.
int echo() {
  std::vector<std::byte> buffer(65536);
  while (const std::size_t count = os::readSome(0, buffer)) os::writeAll(1, std::span(buffer).first(count));
  return 0;
}

// Opens and maps for reading only. A length past the object's end makes map throw, which main
// turns into exit code 3.
int readSharedMemory(const std::string& name, std::uint64_t length) {
  os::NamedSharedMemory memory = os::NamedSharedMemory::open(name, false);
  os::MappedView view = os::MappedView::map(memory.fd(), length, false);
  os::writeAll(1, std::span(static_cast<const std::byte*>(view.data()), length));
  return 0;
}

// Copies the text without a terminating zero, so bytes after it in the object stay as they were.
int writeSharedMemory(const std::string& name, const std::string& text) {
  os::NamedSharedMemory memory = os::NamedSharedMemory::open(name);
  os::MappedView view = os::MappedView::map(memory.fd(), text.size());
  std::memcpy(view.data(), text.data(), text.size());
  return 0;
}

// Waits on the first event and signals the second, `rounds` times.
int pingPong(int waitFd, int signalFd, int rounds) {
  // The numbers name descriptors inherited from the parent; wrapping them in UniqueFd makes this
  // process close them when the events go.
  os::WakeEvent waitOn = os::WakeEvent::adopt(os::UniqueFd(waitFd), os::ResetMode::automatic);
  os::WakeEvent answer = os::WakeEvent::adopt(os::UniqueFd(signalFd), os::ResetMode::automatic);
  for (int i = 0; i < rounds; ++i) {
    // The limit lets the child end with 1 when the parent stops signalling, instead of hanging.
    if (!waitOn.wait(std::chrono::seconds(10))) return 1;
    answer.signal();
  }
  return 0;
}

// Receives a pipe's write end and a memory region, uses both, and sends back the read end of a
// pipe of its own.
int exchangeDescriptors(int socket) {
  std::vector<std::byte> buffer(64);
  os::ReceivedMessage message = os::receiveWithDescriptors(socket, buffer);
  // The order is part of the protocol: the pipe's write end comes first, the memory region second.
  if (message.descriptors.size() != 2) return 1;
  const std::string label(reinterpret_cast<const char*>(buffer.data()), message.byteCount);
  writeText(message.descriptors[0].get(), "child got " + label);
  // Closed at once, because the parent's read of the pipe cannot reach its end while this copy is
  // open.
  message.descriptors[0].reset();
  os::MappedView region = os::MappedView::map(message.descriptors[1].get(), 4096);
  // Twenty characters and the terminating zero.
  std::memcpy(region.data(), "written by the child", 21);

  os::Pipe own = os::Pipe::create();
  const int descriptors[] = {own.readEnd.get()};
  os::sendWithDescriptors(socket, bytesOf("back"), descriptors);
  // The message carries its own reference to the read end, so this copy can go before the write;
  // the pipe still has a reader and the write raises no SIGPIPE.
  own.readEnd.reset();
  writeText(own.writeEnd.get(), "through the child's pipe");
  return 0;
}

int connectChannel(const std::string& name) {
  os::NamedChannel channel = os::NamedChannel::connect(name);
  channel.send(bytesOf("hello from " + std::to_string(::getpid())));
  std::vector<std::byte> buffer(256);
  const std::size_t count = channel.receive(buffer);
  os::writeAll(1, std::span(buffer).first(count));
  return 0;
}

// Speaks to a Unix socket without NamedChannel. Listening, it serves one client and drops what it
// sends until it hangs up; connecting, it sends nothing and waits for the other side to close.
int rawSocket(const std::string& path, bool listen) {
  os::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address and a limit one short of the array keep the path terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  if (listen) {
    ::unlink(path.c_str());
    if (::bind(socket.get(), generic, sizeof address) != 0 || ::listen(socket.get(), 4) != 0) return 3;
    // Printed after listen has succeeded, so a parent that waits for this line can connect at
    // once.
    writeText(1, "listening\n");
    os::UniqueFd client(::accept(socket.get(), nullptr, nullptr));
    std::vector<std::byte> buffer(16);
    while (client && os::readSome(client.get(), buffer) > 0) {
    }
    return 0;
  }
  if (::connect(socket.get(), generic, sizeof address) != 0) return 3;
  std::vector<std::byte> buffer(16);
  return os::readSome(socket.get(), buffer) == 0 ? 0 : 1;  // 0: the server hung up unheard
}

// Runs as another effective user while keeping root's file-system identity, so that it reaches the
// private channel folder but its socket carries the other user's credentials.
bool changedUser = false;

bool becomeOtherUser(uid_t uid) {
  // The value -1 leaves the real and saved ids as they are. Changing the effective id also changes
  // the file-system id, so setfsuid(0) has to come after it.
  if (::setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) return false;
  changedUser = true;
  ::setfsuid(0);
  // setfsuid reports no error and returns the previous id. Passing the invalid -1 changes nothing,
  // so the result is the id now in force.
  return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == 0;
}

// A missing argument makes at() throw and a malformed number makes stoll throw; main turns both
// into exit code 3.
int run(std::vector<std::string> args) {
  const std::string command = args.empty() ? "" : args[0];
  auto number = [&](std::size_t i) { return std::stoll(args.at(i)); };
  if (command == "fds") return listDescriptors();
  if (command == "signals") return reportSignals();
  if (command == "echo") return echo();
  if (command == "exit") return static_cast<int>(number(1));
  if (command == "sleep") {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (command == "where") {
    char cwd[4096] = {};
    ::getcwd(cwd, sizeof cwd);
    const char* value = std::getenv(args.at(1).c_str());
    writeText(1, std::string(cwd) + "\n" + (value ? value : "<unset>") + "\n");
    return 0;
  }
  if (command == "write-to") {
    // Takes pairs of descriptor and text: "write-to 5 a 7 b" writes "a" to 5 and "b" to 7. A
    // number left without a text is ignored.
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) writeText(static_cast<int>(number(i)), args[i + 1]);
    return 0;
  }
  if (command == "read-shm") return readSharedMemory(args.at(1), static_cast<std::uint64_t>(number(2)));
  if (command == "write-shm") return writeSharedMemory(args.at(1), args.at(2));
  if (command == "ping-pong") {
    return pingPong(static_cast<int>(number(1)), static_cast<int>(number(2)), static_cast<int>(number(3)));
  }
  if (command == "exchange-descriptors") return exchangeDescriptors(static_cast<int>(number(1)));
  if (command == "connect-channel") return connectChannel(args.at(1));
  if (command == "raw-listen") return rawSocket(args.at(1), true);
  if (command == "raw-connect") return rawSocket(args.at(1), false);
  if (command == "as-user") {
    if (!becomeOtherUser(static_cast<uid_t>(number(1)))) return 77;
    // Runs the rest as a command of its own: "as-user 1000 echo" becomes "echo" under user 1000.
    return run(std::vector<std::string>(args.begin() + 2, args.end()));
  }
  std::cerr << "unknown command: " << command << "\n";
  return 2;
}

}  // namespace

// LeakSanitizer's question before its check at exit: a child that acts as another user has lost
// the right to trace itself, which the check needs, so it is left out.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return changedUser ? 1 : 0; }

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 3;
  }
}
