/*
 * Runs one scan on the calling thread and passes its progress on through the callbacks. The list
 * in use is published under the mutex before scanning starts, so another thread can fetch it with
 * getCurrentList() and set its cancelled flag. The mutex guards only that pointer, not the
 * callbacks or the list.
 */
#include "effects/pluginhost/pluginlist/plugin_scanner.h"

#include "effects/foundation/logging/logger.h"

using tessaro::LogLevel;

std::shared_ptr<PluginList> PluginScanner::getCurrentList() {
  const std::lock_guard lock(mutex);
  return currentList;
}

PluginList::ScanResult PluginScanner::startScan(const juce::File& listDirectory,
                                                const std::vector<juce::File>& directories, bool rescanAll,
                                                int maxFilesPerScanner) {
  auto list = std::make_shared<PluginList>(listDirectory);
  {
    const std::lock_guard lock(mutex);
    currentList = list;
  }
  list->setProgressCallback([this](const juce::String& formatName, const juce::String& pluginName, int index,
                                   int total, const juce::PluginDescription& found) {
    if (progressCallback) progressCallback(formatName, pluginName, index, total, found.descriptiveName);
  });
  TSO_LOG(LogLevel::Info, "Scanner: plugin list configured");
  if (rescanAll) {
    list->getList().clear();
    list->getList().clearBlacklistedFiles();
    TSO_LOG(LogLevel::Info, "Scanner: plugin list cleared");
  }
  const PluginList::ScanResult result = list->scanPlugins(directories, rescanAll, maxFilesPerScanner);
  // A cancelled scan still has finished set, so both are tested. Neither a cancelled scan nor one
  // stopped by the limit calls finishedCallback.
  if (list->cancelled || !result.finished) return result;
  TSO_LOG(LogLevel::Info, "Scanner: plugin list scanned");
  if (finishedCallback) finishedCallback();
  return result;
}
