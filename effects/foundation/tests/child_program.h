#pragma once
// Starts the foundation tests' child program and reads what it writes to a pipe.
#include <filesystem>
#include <string>
#include <vector>

#include "effects/foundation/process/spawned_process.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/pipe.h"

namespace tessaro::testing {

inline juce::String childProgramPath() {
  return juce::String((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tso_effects_foundation_test_child").string());
}

inline std::string readToEnd(int fd) {
  std::string text;
  std::vector<std::byte> buffer(4096);
  while (const std::size_t count = platform::os::readSome(fd, buffer))
    text.append(reinterpret_cast<const char*>(buffer.data()), count);
  return text;
}

struct ChildAnswer {
  std::optional<int> exitCode;
  std::string output;
};

// Runs the child in `mode`, handing it a pipe's write end whose number comes first after the mode.
inline ChildAnswer askChild(const juce::String& mode, const juce::StringArray& arguments,
                            std::vector<InheritedHandle> extra = {}) {
  platform::os::Pipe pipe = platform::os::Pipe::create();
  SpawnOptions options;
  options.executable = childProgramPath();
  options.arguments.add(mode);
  options.arguments.add(juce::String(pipe.writeEnd.get()));
  options.arguments.addArray(arguments);
  options.inheritedHandles.push_back({pipe.writeEnd.get(), -1});
  for (const InheritedHandle& handle : extra) options.inheritedHandles.push_back(handle);
  std::string error;
  std::optional<SpawnedProcess> child = SpawnedProcess::spawn(options, error);
  if (!child) return {std::nullopt, error};
  pipe.writeEnd.reset();
  ChildAnswer answer;
  answer.output = readToEnd(pipe.readEnd.get());
  answer.exitCode = child->wait(10000);
  return answer;
}

}  // namespace tessaro::testing
