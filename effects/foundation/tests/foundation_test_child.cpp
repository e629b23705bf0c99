// The child program of the foundation tests: it runs one mode given by its first argument and
// answers through descriptors it inherited.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "effects/foundation/process/shared_memory_region.h"
#include "effects/foundation/process/spawned_process.h"
#include "effects/foundation/process/wake_event_pair.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/descriptors/unique_fd.h"

namespace {

// Sends the characters without a closing null, so a reader finds the end by the newlines or by the
// pipe closing.
void send(int fd, const std::string& text) {
  tessaro::platform::os::writeAll(fd, std::as_bytes(std::span(text.data(), text.size())));
}

// Reads leading digits only and reports no error: "12" gives 12, "x" gives 0.
int number(const char* text) { return std::atoi(text); }

// Every open descriptor as "n=target" lines, without the one that lists them.
std::string openDescriptors() {
  std::string lines;
  // The link holds this process's id, say "4321", so the listing's own descriptor is the one
  // pointing at /proc/4321/fd.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self");
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // With an error code, an entry whose link cannot be read is skipped instead of throwing.
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target == std::filesystem::path("/proc") / self / "fd") continue;
    lines += entry.path().filename().string() + "=" + target.string() + "\n";
  }
  return lines;
}

// Reports through the exit status, with a number of its own for each step that fails, so the
// parent can tell where it stopped.
int region(int argc, char** argv) {
  // region <answer pipe> <region> <size> <event 0> <event 1>
  if (argc < 7) return 2;
  std::string error;
  auto shared = tessaro::SharedMemoryRegion::openInherited(tessaro::OwnedHandle(number(argv[3])),
                                                           std::uint64_t(std::atoll(argv[4])), error);
  if (!shared) return 10;
  std::vector<tessaro::OwnedHandle> handles;
  handles.emplace_back(number(argv[5]));
  handles.emplace_back(number(argv[6]));
  auto events = tessaro::WakeEventPair::fromInherited(std::move(handles), error);
  if (!events) return 11;
  // The contents are compared only after the peer's wake, which tells that they have been written.
  if (!tessaro::WakeEventPair::waitForPeer(&*events, 5000)) return 12;
  auto* bytes = static_cast<unsigned char*>(shared->data());
  // The first four bytes are left out, being the place of the answer. Byte 250 holds 250, byte 251
  // holds 0 and byte 4096 holds 80, so data shifted by a page would not match.
  for (std::uint64_t i = 4; i < shared->size(); ++i)
    if (bytes[i] != static_cast<unsigned char>(i % 251)) return 13;
  // The answer must be in place before the wake, or the peer could look too early.
  std::memcpy(bytes, "OK!!", 4);
  return tessaro::WakeEventPair::wakePeer(&*events) ? 0 : 14;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "exit") return number(argv[2]);
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(number(argv[2])));
    return 0;
  }
  if (mode == "echo-args") {
    std::string text;
    // Arguments 0 to 2 are the program, the mode and the descriptor. An empty argument still
    // shows, as an empty line.
    for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + '\n';
    send(number(argv[2]), text);
    return 0;
  }
  if (mode == "list-fds") {
    send(number(argv[2]), openDescriptors());
    return 0;
  }
  if (mode == "stdout") {
    send(1, std::string(argv[2]) + "\n");
    return 0;
  }
  if (mode == "spawn-without-stderr") {
    // Closes this process's standard error, then starts a child that lists what it got.
    tessaro::platform::os::UniqueFd(2).reset();
    tessaro::SpawnOptions options;
    options.executable = juce::String(std::filesystem::read_symlink("/proc/self/exe").string());
    // The second child writes to this same number, so it is both named here and handed on below.
    options.arguments = {"list-fds", argv[2]};
    options.inheritedHandles.push_back({number(argv[2]), -1});
    std::string error;
    auto child = tessaro::SpawnedProcess::spawn(options, error);
    if (!child) return 20;
    // Passes on the second child's own status; 21 stands for a wait that gave none.
    return child->wait(-1).value_or(21);
  }
  if (mode == "region") return region(argc, argv);
  return 3;
}
