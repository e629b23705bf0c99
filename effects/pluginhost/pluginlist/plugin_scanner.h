#pragma once
// The driver of a folder scan: a fresh plug-in list on the directory (which reads the saved list),
// optionally emptied first, scanned on the caller's thread.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "effects/pluginhost/pluginlist/plugin_list.h"

class PluginScanner {
 public:
  using ProgressCallback = std::function<void(const juce::String& formatName, const juce::String& pluginName,
                                              int index, int total, const juce::String& descriptiveName)>;

  PluginList::ScanResult startScan(const juce::File& listDirectory, const std::vector<juce::File>& directories,
                                   bool rescanAll, int maxFilesPerScanner);
  std::shared_ptr<PluginList> getCurrentList();

  ProgressCallback progressCallback;
  std::function<void()> finishedCallback;

 private:
  std::mutex mutex;
  std::shared_ptr<PluginList> currentList;
};
