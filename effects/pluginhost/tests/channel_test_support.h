#pragma once
// What the channel tests and their child program share: raw frames as the wire carries them, and a
// channel to a child program started with the child's ends of two socket pairs.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "effects/foundation/process/spawned_process.h"
#include "effects/pluginhost/message_channel.h"

namespace pluginhost_testing {

inline std::vector<std::byte> encodeFrame(std::int32_t route, const std::string& payload, std::uint32_t handleCount = 0,
                                          std::uint32_t declaredSize = 0xffffffffu) {
  const std::uint32_t size = declaredSize == 0xffffffffu ? std::uint32_t(payload.size()) : declaredSize;
  std::vector<std::byte> bytes(16 + 8 * std::size_t(handleCount));
  std::memcpy(bytes.data(), "TOSC", 4);
  const std::uint32_t words[3] = {std::uint32_t(route), handleCount, size};
  for (int w = 0; w < 3; ++w)
    for (int i = 0; i < 4; ++i) bytes[std::size_t(4 + 4 * w + i)] = std::byte(words[w] >> (8 * i));
  for (char c : payload) bytes.push_back(std::byte(c));
  return bytes;
}

inline std::string textOf(const juce::MemoryBlock& block) {
  return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

inline juce::MemoryBlock blockOf(const std::string& text) { return juce::MemoryBlock(text.data(), text.size()); }

struct ChildChannel {
  std::optional<tessaro::SpawnedProcess> process;
  std::unique_ptr<tessaro::MessageChannel> channel;
  std::string error;
};

inline juce::String childProgramPath() {
  return juce::String(
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "tso_effects_pluginhost_test_child").string());
}

// Starts the child in `mode` with "<read> <write>" of its channel ends after the mode; the channel
// returned is the engine's end (it accepts no handles) and is not started yet.
inline ChildChannel startChild(const juce::String& mode, const juce::StringArray& extra = {}) {
  ChildChannel result;
  tessaro::OwnedHandle toChildRead, toChildWrite, fromChildRead, fromChildWrite;
  juce::String error;
  if (!tessaro::createPipe(toChildRead, toChildWrite, error) || !tessaro::createPipe(fromChildRead, fromChildWrite, error)) {
    result.error = error.toStdString();
    return result;
  }
  tessaro::OwnedHandle childRead = tessaro::duplicateInheritable(toChildRead.get(), error);
  tessaro::OwnedHandle childWrite = tessaro::duplicateInheritable(fromChildWrite.get(), error);
  tessaro::SpawnOptions options;
  options.executable = childProgramPath();
  options.arguments.add(mode);
  options.arguments.add(juce::String(childRead.get()));
  options.arguments.add(juce::String(childWrite.get()));
  options.arguments.addArray(extra);
  options.inheritedHandles = {{childRead.get(), -1}, {childWrite.get(), -1}};
  std::string spawnError;
  result.process = tessaro::SpawnedProcess::spawn(options, spawnError);
  result.error = spawnError;
  result.channel = std::make_unique<tessaro::MessageChannel>(std::move(fromChildRead), std::move(toChildWrite), false);
  return result;
}

}  // namespace pluginhost_testing
