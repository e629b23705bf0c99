#pragma once
// The plug-in list: known plug-in types, a blacklist of files never to scan again, and files in
// which a scan found no types. It offers what JUCE's KnownPluginList offers under the same names,
// plus the unreported types, a count of scanned files and a switch that keeps scanned VST3 modules
// loaded.
//
// It also remembers which files this object changed since it was read, so that a save can merge
// the file's newer entries for other files instead of overwriting them.
#include <atomic>
#include <functional>
#include <set>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/pluginhost/pluginlist/unreported_type_plugin_list.h"

namespace juce {

class CustomKnownPluginList : public ChangeBroadcaster {
 public:
  static constexpr const char* kRootTag = "KNOWNPLUGINS";
  static constexpr const char* kBlacklistTag = "BLACKLISTED";

  ~CustomKnownPluginList() override = default;

  void clear();
  Array<PluginDescription> getTypes() const;
  std::unique_ptr<PluginDescription> getTypeForFile(const String& fileOrIdentifier) const;
  // Replaces a duplicate (false) or inserts at the front (true), dropping the file's unreported
  // entries.
  bool addType(const PluginDescription& type);
  void removeType(const PluginDescription& type);
  bool isListingUpToDate(const String& fileOrIdentifier, AudioPluginFormat& format) const;
  const StringArray& getBlacklistedFiles() const noexcept { return blacklist; }
  void addToBlacklist(const String& pluginId);
  void clearBlacklistedFiles();
  // Stable, by format name, then by name in natural order ignoring case.
  void sortByFormat();

  std::unique_ptr<XmlElement> createXml() const;
  void recreateFromXml(const XmlElement& root);
  // Takes the element's entries for every file this object has not changed since it was read (and
  // drops its own for those files), keeping its own for the files it changed; the blacklists are
  // joined unless this object cleared its own. After clear, only this object's types count.
  void mergeFromXml(const XmlElement& root);
  // Forgets the changes, after the list was written.
  void markSaved();

  bool scanAndAddFile(const String& fileOrIdentifier, bool dontRescanIfAlreadyInList,
                      OwnedArray<PluginDescription>& typesFound, AudioPluginFormat& format,
                      const std::function<void(const PluginDescription&)>& onTypeFound = {});
  void scanAndAddDragAndDroppedFiles(AudioPluginFormatManager& formatManager, const StringArray& files,
                                     OwnedArray<PluginDescription>& typesFound);
  void scanFinished() {}

  void addUnreportedType(const String& fileOrIdentifier, AudioPluginFormat& format);
  bool hasUnreportedType(const String& file, const String& formatName) const;
  Array<UnreportedTypePluginDescription> getUnreportedTypes() const;

  std::atomic<int> scannedFileCount{0};
  std::atomic<bool> pinVst3Modules{false};

 private:
  void markChanged(const String& file);
  bool changedHere(const String& file) const { return changedFiles.count(file) != 0; }

  UnreportedTypePluginList unreportedTypes;
  Array<PluginDescription> types;
  StringArray blacklist;
  CriticalSection scanLock;
  CriticalSection typesLock;
  std::set<String> changedFiles;
  bool typesCleared = false;
  bool blacklistCleared = false;
};

// Loads the modules of a VST3 plug-in for good, so that they are never unloaded.
void keepVST3Loaded(const String& pluginPath);
// The module files keepVST3Loaded loads: the file itself, or for a bundle without a
// "moduleinfo.json" every ".vst3" entry inside it; none for a relative or missing path.
StringArray getVST3ModulesToPin(const String& pluginPath);

}  // namespace juce
