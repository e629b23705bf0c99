#pragma once
// The effects library's record of the VST3 plug-ins on the machine, kept in "pluginlist.xml" in
// the plug-in list directory. Every user makes its own PluginList on the directory, uses it and
// drops it; the file is the only shared state. A save reads the file again under an advisory lock
// beside it and keeps what other lists saved meanwhile for files this one did not change, so that
// two lists saving one after the other lose neither's scan results or blacklist entries.
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "effects/pluginhost/client/plugin_scan_in_helper.h"
#include "effects/pluginhost/pluginlist/custom_known_plugin_list.h"

class PluginList {
 public:
  using Filter = std::function<bool(const juce::PluginDescription&)>;
  using ProgressCallback = std::function<void(const juce::String& formatName, const juce::String& pluginName,
                                              int index, int total, const juce::PluginDescription& lastFound)>;

  struct ScanResult {
    bool finished = true;
    int numFilesPassed = 0;
  };

  static constexpr const char* kListFileName = "pluginlist.xml";
  static constexpr const char* kDeadMansPedalFileName = ".dead_mans_pedal.txt";
  static constexpr const char* kLockFileName = ".pluginlist.lock";

  explicit PluginList(const juce::File& directory);

  void restorePluginList();
  void savePluginList();
  const juce::File& getPluginListFile() const noexcept { return listFile; }
  juce::File getDeadMansPedalFile() const { return directory.getChildFile(kDeadMansPedalFileName); }
  juce::StringArray getBlacklistedFiles() const { return list.getBlacklistedFiles(); }
  juce::Array<juce::PluginDescription> getPlugins(const Filter& filter = {}) const;
  std::optional<juce::PluginDescription> findPlugin(const juce::PluginDescription& wanted,
                                                    const Filter& filter = {}) const;
  std::optional<juce::PluginDescription> findPluginByName(const juce::String& name,
                                                          const juce::StringArray& formatNames,
                                                          const Filter& filter = {}) const;
  static Filter getLoopCloudPluginFilter();
  static bool isBlacklistedPlugin(const juce::String& name);
  // The format's default locations, then the given folders.
  juce::FileSearchPath getFileSearchPath(juce::AudioPluginFormat& format,
                                         const std::vector<juce::File>& directories) const;

  // Lists the format's bundles below the folders by name and path only, opening none; an entry has
  // no unique id, so its first load scans it.
  void listPluginsWithoutOpening(juce::AudioPluginFormat& format, const juce::String& extension,
                                 const juce::String& formatName, std::vector<juce::File> folders);
  // The list then holds exactly the listed VST3 bundles, and is saved.
  void listVst3PluginsWithoutOpening(const std::vector<juce::File>& folders);

  ScanResult scanPlugins(const std::vector<juce::File>& directories, bool rescanAll, int maxFilesPerScanner);
  // Completes a description without a unique id by scanning its file: in the helper program when
  // settings are given, else here. True with the first type found.
  bool scanSinglePluginIfNecessary(juce::PluginDescription& description, const juce::String& formatName,
                                   const std::optional<tessaro::PluginScanInHelper>& helper);

  juce::CustomKnownPluginList& getList() noexcept { return list; }
  const juce::CustomKnownPluginList& getList() const noexcept { return list; }
  void setProgressCallback(ProgressCallback callback) { progressCallback = std::move(callback); }

  std::atomic<bool> cancelled{false};

 private:
  // The file an absolute listed path names, when it exists; a relative one names none.
  static std::optional<juce::File> existingFile(const juce::String& path);
  static bool fileExists(const juce::String& path);
  void scanPlugins(juce::AudioPluginFormat& format, bool rescanAll, const std::vector<juce::File>& directories,
                   int maxFilesPerScanner, ScanResult& result);

  ProgressCallback progressCallback;
  const juce::File directory;
  const juce::File listFile;
  juce::CustomKnownPluginList list;
  juce::VST3PluginFormat vst3Format;
  juce::Array<juce::AudioPluginFormat*> formats;
};

// Reads list file text into a list, as a restore does: nothing for text that is not XML, nests
// deeper than a list ever does, or is not UTF-8 in its canonical form.
bool readPluginListText(const juce::String& text, juce::CustomKnownPluginList& list, bool merge);

// The folder "Tessaro" in the user's application-data folder, made when missing; a link is followed.
juce::File getAppDataFolder();
