// The small text files the effects library reads through its one conversion of outside bytes (dataText):
// the plug-in scanner's crash marker and the user's user-dirs.dirs; and a process's status file, read
// as bytes. A marker names non-empty single lines of its text, a configuration folder found is an
// absolute folder, and a memory figure is a whole number of kilobytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "effects/foundation/process/process_memory_usage.h"
#include "effects/foundation/settings/user_folders.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/pluginhost/pluginlist/custom_plugin_directory_scanner.h"
#include "fuzz/support/promise_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const std::optional<juce::String> text = tessaro::dataText(data, size)) {
    for (const juce::String& entry : juce::CustomPluginDirectoryScanner::deadMansPedalEntries(*text)) {
      require(entry.isNotEmpty() && !entry.containsAnyOf("\r\n") && text->contains(entry));
    }
    if (const std::optional<juce::File> folder = tessaro::configFolderOfUserDirs(*text, juce::File("/nonexistent/home"))) {
      require(juce::File::isAbsolutePath(folder->getFullPathName()));
    }
  }
  if (const std::optional<std::uint64_t> bytes =
          tessaro::memoryUsageOfStatus(std::string_view(reinterpret_cast<const char*>(data), size))) {
    require(*bytes % 1024 == 0);
  }
  return 0;
}
