/*
 * Scans single files and dropped files or folders, and puts the results into the list. A file
 * first passes the checks that avoid a scan: already listed, known to have no types, or
 * blacklisted. Then the format reads it, and the types found go both into the list and to the
 * caller. scanLock covers the checks and the bookkeeping but is released while plug-in code may
 * run; typesLock is taken for short accesses to the types.
 */
#include <optional>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/settings/folder_entries.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/pluginhost/pluginlist/custom_known_plugin_list.h"
#include "effects/pluginhost/vst3/vst3_factory_check.h"

using tessaro::LogLevel;

namespace juce {

bool CustomKnownPluginList::scanAndAddFile(const String& fileOrIdentifier, bool dontRescanIfAlreadyInList,
                                           OwnedArray<PluginDescription>& typesFound, AudioPluginFormat& format,
                                           const std::function<void(const PluginDescription&)>& onTypeFound) {
  const ScopedLock scanning(scanLock);
  // Answers from the list if it can: up-to-date types of this format are copied to the caller, and
  // false says that no scan took place. One outdated type is enough to go on to a scan.
  if (dontRescanIfAlreadyInList && getTypeForFile(fileOrIdentifier) != nullptr) {
    bool needsRescanning = false;
    {
      const ScopedLock lock(typesLock);
      for (const PluginDescription& type : types) {
        if (type.fileOrIdentifier != fileOrIdentifier || type.pluginFormatName != format.getName()) continue;
        if (format.pluginNeedsRescanning(type))
          needsRescanning = true;
        else
          typesFound.add(new PluginDescription(type));
      }
    }
    if (!needsRescanning) return false;
  }
  if (dontRescanIfAlreadyInList && hasUnreportedType(fileOrIdentifier, format.getName())) {
    TSO_LOG(LogLevel::Info, "Skipping plugin with no types: " + fileOrIdentifier);
    return false;
  }
  if (blacklist.contains(fileOrIdentifier)) return false;

  // Kept apart from typesFound, which may already hold types of earlier files when a whole drop is
  // scanned.
  OwnedArray<PluginDescription> found;
  {
    // Released for the scan, which can take long, and taken again at the end of this block, also
    // when an exception leaves it.
    const ScopedUnlock unlocked(scanLock);
    TSO_LOG(LogLevel::Debug, "Scan started for: " + fileOrIdentifier);
    ++scannedFileCount;
    TSO_LOG(LogLevel::Debug, "\tFinding types using default plugin format handler");
    const bool isVst3 = format.getName() == "VST3";
    if (pinVst3Modules && isVst3) keepVST3Loaded(fileOrIdentifier);
    // Kept until JUCE's format has read the factory: the module is entered once.
    std::optional<tessaro::Vst3FactoryCheck> factoryCheck;
    if (isVst3) factoryCheck.emplace(fileOrIdentifier);
    if (factoryCheck && factoryCheck->error()) {
      TSO_LOG(LogLevel::Error, "Blacklisting " + fileOrIdentifier + ": " + *factoryCheck->error());
      // The blacklist is changed under scanLock, which this block has given up. The inner lock is
      // released first on return, then the outer pair restores and releases its own, so the count
      // stays balanced.
      const ScopedLock relocked(scanLock);
      addToBlacklist(fileOrIdentifier);
      return false;
    }
    format.findAllTypesForFile(found, fileOrIdentifier);
    // JUCE's formats report types only once they return.
    if (onTypeFound)
      for (const PluginDescription* type : found) onTypeFound(*type);
    TSO_LOG(LogLevel::Debug, "Scan done for: " + fileOrIdentifier);
  }
  for (const PluginDescription* type : found) {
    addType(*type);
    typesFound.add(new PluginDescription(*type));
  }
  // The result is about this file alone, hence found and not typesFound.
  if (!typesFound.isEmpty()) return !found.isEmpty();

  TSO_LOG(LogLevel::Error, "No types found for: " + fileOrIdentifier);
  TSO_LOG(LogLevel::Warn,
          "Adding plugin to list with unreported types, this means it will be visible, but wont be scanned again");
  addUnreportedType(fileOrIdentifier, format);
  // True although there is no type: the file is now recorded, and a dropped file is not offered to
  // further formats.
  return true;
}

void CustomKnownPluginList::scanAndAddDragAndDroppedFiles(AudioPluginFormatManager& formatManager,
                                                          const StringArray& files,
                                                          OwnedArray<PluginDescription>& typesFound) {
  for (const String& given : files) {
    // Resolved here: JUCE's formats would fill in a relative or "~" name from unchecked folders.
    const File resolved = tessaro::pathFileOrMissing(given, "Plugin scan");
    const String file = resolved.getFullPathName();
    bool taken = false;
    for (AudioPluginFormat* format : formatManager.getFormats()) {
      // The first format whose scan returns true takes the file; after false, the next one is
      // tried.
      if (format->fileMightContainThisPluginType(file) && scanAndAddFile(file, true, typesFound, *format)) {
        taken = true;
        break;
      }
    }
    if (taken) continue;
    // What no format took is searched if it is a folder: its entries go through the same steps,
    // down through nested folders.
    if (!resolved.isDirectory()) continue;
    StringArray children;
    for (const tessaro::FolderEntry& entry : tessaro::folderEntries(resolved))
      // Links are not followed, so that a link cycle cannot recurse for ever.
      if (!entry.isLink) children.add(entry.file.getFullPathName());
    scanAndAddDragAndDroppedFiles(formatManager, children, typesFound);
  }
  scanFinished();
}

}  // namespace juce
