/*
 * Runs folder scans and completes single entries. A folder scan first prunes entries that are
 * incomplete or whose file is gone, then hands each format to a directory scanner and saves after
 * the files it passes, so a plug-in that takes the process down costs little of the work done. A
 * scan can stop early on the cancelled flag or on a file limit; the latter clears
 * ScanResult::finished so the caller can go on with a new scanner. The single-file path shares the
 * same list and save.
 */
#include <memory>

#include "effects/foundation/logging/logger.h"
#include "effects/pluginhost/pluginlist/custom_plugin_directory_scanner.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"

using tessaro::LogLevel;

PluginList::ScanResult PluginList::scanPlugins(const std::vector<juce::File>& directories, bool rescanAll,
                                               int maxFilesPerScanner) {
  list.pinVst3Modules = true;
  for (const juce::PluginDescription& type : list.getTypes()) {
    // Entries made by listPluginsWithoutOpening() have no version, so they go here and the scan
    // adds the full ones.
    if (type.version.isNotEmpty()) continue;
    TSO_LOG(LogLevel::Info, "Removing outdated plugin listing to prevent duplicates: " + type.fileOrIdentifier);
    list.removeType(type);
  }
  savePluginList();
  ScanResult result;
  for (const juce::PluginDescription& type : list.getTypes()) {
    // Identifiers starting with "AudioUnit:" are not absolute paths, so fileExists() would refuse
    // them and they would be removed as missing.
    if (type.fileOrIdentifier.startsWith("AudioUnit:") || fileExists(type.fileOrIdentifier)) continue;
    TSO_LOG(LogLevel::Info, "Removing " + type.fileOrIdentifier + " from list as it no longer exists");
    list.removeType(type);
  }
  for (juce::AudioPluginFormat* format : formats) {
    if (!result.finished) break;
    scanPlugins(*format, rescanAll, directories, maxFilesPerScanner, result);
  }
  savePluginList();
  return result;
}

void PluginList::scanPlugins(juce::AudioPluginFormat& format, bool rescanAll,
                             const std::vector<juce::File>& directories, int maxFilesPerScanner, ScanResult& result) {
  TSO_LOG(LogLevel::Debug, "Plugin scan starting");
  const juce::FileSearchPath searchPath = getFileSearchPath(format, directories);
  TSO_LOG(LogLevel::Debug, "Creating scanner");
  juce::CustomPluginDirectoryScanner scanner(list, format, searchPath, getDeadMansPedalFile());
  // Puts anything changed in the list while the scanner was built on disk before the first plug-in
  // is opened.
  savePluginList();
  const auto limitReached = [&] {
    // Zero or less means no limit. The count belongs to the list, so it carries on from one format
    // to the next.
    return maxFilesPerScanner > 0 && list.scannedFileCount.load() >= maxFilesPerScanner;
  };
  // With a limit of 10 already used up and 3 files waiting, the run ends unfinished; with none
  // waiting it goes on and still counts as finished.
  if (limitReached() && !scanner.getFilesToScan().isEmpty()) {
    TSO_LOG(LogLevel::Info, "Loaded " + juce::String(list.scannedFileCount.load()) + " plugins, leaving " +
                                format.getName() + " to a new scanner");
    result.finished = false;
    return;
  }
  TSO_LOG(LogLevel::Info, "Files to scan: [" + scanner.getFilesToScan().joinIntoString(", ") + "]");

  const int total = scanner.getFilesToScan().size();
  juce::PluginDescription current;
  int index = 0;
  // Passes several blacklisted files in a row. They raise neither the index nor numFilesPassed, so
  // the index may stay below what the total suggests.
  const auto skipBlacklisted = [&] {
    while (isBlacklistedPlugin(scanner.getNextPluginFileThatWillBeScanned())) {
      TSO_LOG(LogLevel::Info, "Skipping blacklisted plugin: " + scanner.getNextPluginFileThatWillBeScanned());
      if (!scanner.skipNextFile()) break;
    }
  };
  const auto report = [&] {
    const juce::String name = scanner.getNextPluginFileThatWillBeScanned();
    TSO_LOG(LogLevel::Info,
            "Scanning plugin: " + name + " (" + format.getName() + ") - " + current.descriptiveName);
    if (progressCallback) progressCallback(format.getName(), name, index, total, current);
  };
  skipBlacklisted();
  report();
  for (;;) {
    juce::String name;
    const bool more = scanner.scanNextFile(!rescanAll, name, [&](const juce::PluginDescription& found) {
      current = found;
      report();
    });
    if (!more) break;
    // Saved before anything else is opened. The round that ends the loop leaves above this line,
    // and the outer scanPlugins() saves its results.
    savePluginList();
    ++result.numFilesPassed;
    // Looked at between files only, so a file being scanned is completed first. finished stays
    // true, and callers have to check cancelled as well.
    if (cancelled) {
      TSO_LOG(LogLevel::Info, "Scanning cancelled");
      break;
    }
    if (limitReached()) {
      TSO_LOG(LogLevel::Info,
              "Loaded " + juce::String(list.scannedFileCount.load()) + " plugins, leaving the rest to a new scanner");
      result.finished = false;
      break;
    }
    skipBlacklisted();
    current = juce::PluginDescription();
    // The report after a file still carries that file's index: callers count files from it.
    report();
    // For files A, B and C the reports between scans are A with 0, B with 0 and C with 1, while
    // types found in B are reported with 1.
    ++index;
  }
  // Each way out of the loop comes through here, so the file outlives the scan only if the process
  // ended in the middle of it.
  getDeadMansPedalFile().deleteFile();
  TSO_LOG(LogLevel::Info, "Failed files: [" + scanner.getFailedFiles().joinIntoString(",") + "]");
  TSO_LOG(LogLevel::Debug, "Plugin scan done");
}

// True does not promise a unique id: a file known to report no types also gives true, with the
// description unchanged.
bool PluginList::scanSinglePluginIfNecessary(juce::PluginDescription& description, const juce::String& formatName,
                                             const std::optional<tessaro::PluginScanInHelper>& helper) {
  TSO_LOG(LogLevel::Debug, "Scanning plugin if necessary");
  if (description.uniqueId != 0 || formatName != "VST3") return true;
  TSO_LOG(LogLevel::Info, "Scanning plugin... (" + description.fileOrIdentifier + " " + formatName + ")");
  if (list.hasUnreportedType(description.fileOrIdentifier, description.pluginFormatName)) {
    TSO_LOG(LogLevel::Info, "Not scanning protected plugins...");
    return true;
  }
  // A file can hold several types, so this repeats until none is left and the new scan replaces
  // them all. They stay removed if the scan finds nothing.
  while (const std::unique_ptr<juce::PluginDescription> known = list.getTypeForFile(description.fileOrIdentifier))
    list.removeType(*known);

  juce::OwnedArray<juce::PluginDescription> collected;
  if (helper) {
    tessaro::PluginScanInHelperResult scanned =
        tessaro::scanPluginInHelper(*helper, description.fileOrIdentifier, formatName);
    if (scanned.shouldBlacklist) {
      TSO_LOG(LogLevel::Error, "Blacklisting " + description.fileOrIdentifier + ": " + scanned.error);
      list.addToBlacklist(description.fileOrIdentifier);
    }
    for (const juce::PluginDescription* type : scanned.types) {
      list.addType(*type);
      // The list and the caller need the type after the helper's result is gone, so collected owns
      // its own copy.
      collected.add(new juce::PluginDescription(*type));
    }
  } else {
    juce::AudioPluginFormatManager formatManager;
    formatManager.addDefaultFormats();
    list.scanAndAddDragAndDroppedFiles(formatManager, juce::StringArray(description.fileOrIdentifier), collected);
  }
  // Comes before the test for an empty result, so that a new blacklist entry or the removals above
  // are kept when nothing was found.
  savePluginList();
  if (collected.isEmpty()) return false;
  description = *collected.getFirst();
  return true;
}
