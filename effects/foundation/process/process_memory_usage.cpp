#include "effects/foundation/process/process_memory_usage.h"

#include <juce_core/juce_core.h>

#include "effects/foundation/text/outside_text.h"

namespace tessaro {

std::optional<std::uint64_t> processMemoryUsage(std::uint32_t processId) {
  const juce::File status("/proc/" + juce::String(processId) + "/status");
  // The kernel writes the process's name into the file as it was given.
  const std::optional<juce::String> text = fileText(status);
  if (!text) return std::nullopt;
  juce::StringArray lines;
  lines.addLines(*text);
  std::optional<std::uint64_t> anonymous;
  std::uint64_t swapped = 0;
  for (const juce::String& line : lines) {
    const auto kilobytes = [&line] { return std::uint64_t(line.fromFirstOccurrenceOf(":", false, false).trim().getLargeIntValue()); };
    if (line.startsWith("RssAnon:"))
      anonymous = kilobytes() * 1024;
    else if (line.startsWith("VmSwap:"))
      swapped = kilobytes() * 1024;
  }
  if (!anonymous) return std::nullopt;
  return *anonymous + swapped;
}

}  // namespace tessaro
