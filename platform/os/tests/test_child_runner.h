#pragma once
// Starts the tests' child program and collects what it writes to its standard output.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/processes/child_process.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/pipe.h"

namespace tessaro::platform::os::testing {

inline std::string testChildPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tso_platform_os_test_child").string();
}

inline std::string readToEnd(int fd) {
  std::string text;
  std::vector<std::byte> buffer(65536);
  while (const std::size_t count = readSome(fd, buffer)) {
    text.append(reinterpret_cast<const char*>(buffer.data()), count);
  }
  return text;
}

struct ChildRun {
  ExitStatus status;
  std::string output;
};

// Starts the child with `arguments` and the extra descriptors, its standard output on a pipe read
// here to the end, then waits for it.
inline ChildRun runTestChild(std::vector<std::string> arguments,
                             std::vector<InheritedDescriptor> descriptors = {}) {
  Pipe output = Pipe::create();
  descriptors.push_back({output.writeEnd.get(), STDOUT_FILENO});
  ChildProcess child = ChildProcess::spawn({testChildPath(), std::move(arguments), descriptors, {}, {}});
  output.writeEnd.reset();
  ChildRun run;
  run.output = readToEnd(output.readEnd.get());
  run.status = child.wait();
  return run;
}

inline ChildProcess startTestChild(std::vector<std::string> arguments,
                                   std::vector<InheritedDescriptor> descriptors = {}) {
  return ChildProcess::spawn({testChildPath(), std::move(arguments), std::move(descriptors), {}, {}});
}

}  // namespace tessaro::platform::os::testing
