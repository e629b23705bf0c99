#pragma once
// Walks the plug-in files of a search path for one format, from the last file to the first, with
// the crash marker ("dead man's pedal"): a file's path is in the marker while it is scanned, and a
// file found in the marker when a scanner starts is blacklisted and scanned first, i.e. never.
#include <atomic>
#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/pluginhost/pluginlist/custom_known_plugin_list.h"

namespace juce {

class CustomPluginDirectoryScanner {
 public:
  CustomPluginDirectoryScanner(CustomKnownPluginList& list, AudioPluginFormat& format, FileSearchPath directories,
                               const File& deadMansPedalFile);
  ~CustomPluginDirectoryScanner();

  String getNextPluginFileThatWillBeScanned() const;
  // Scans the next file; false when it was the last. A scan left by an exception takes its file
  // out of the marker again, so that the next scan does not blacklist a plug-in that did not crash.
  bool scanNextFile(bool dontRescanIfAlreadyInList, String& nameOfPluginBeingScanned,
                    const std::function<void(const PluginDescription&)>& onTypeFound = {});
  bool skipNextFile();

  const StringArray& getFilesToScan() const noexcept { return filesToScan; }
  const StringArray& getFailedFiles() const noexcept { return failedFiles; }

  static StringArray readDeadMansPedalFile(const File& file);
  // The plug-in files a marker text names, one a line.
  static StringArray deadMansPedalEntries(const String& text);
  static void writeDeadMansPedalFile(const File& file, const StringArray& entries);

 private:
  void updateProgress();

  CustomKnownPluginList& list;
  AudioPluginFormat& format;
  StringArray filesToScan;
  File deadMansPedalFile;
  StringArray failedFiles;
  std::atomic<int> nextIndex{0};
  std::atomic<float> progress{0.0f};
};

}  // namespace juce
