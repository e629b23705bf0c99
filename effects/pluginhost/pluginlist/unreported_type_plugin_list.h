#pragma once
// Plug-in files in which a scan found no types: shown to the user, never scanned again. An entry is
// named by its file and format; the same pair may be held twice.
#include <juce_audio_processors/juce_audio_processors.h>

struct UnreportedTypePluginDescription {
  juce::String format;
  juce::String file;
  juce::Time fileTime;
  juce::Time infoUpdateTime;
};

class UnreportedTypePluginList {
 public:
  static constexpr const char* kTag = "PLUGIN_WITHOUT_TYPES";

  void addType(const juce::String& fileOrIdentifier, const juce::AudioPluginFormat& format);
  void add(const UnreportedTypePluginDescription& entry) { entries.add(entry); }
  bool contains(const juce::String& file, const juce::String& formatName) const;
  bool containsFile(const juce::String& file) const;
  // Removes every entry of the description's file, whatever its format.
  void removeType(const juce::PluginDescription& description);
  void clear() { entries.clear(); }

  static std::unique_ptr<juce::XmlElement> toXml(const UnreportedTypePluginDescription& entry);
  // False, adding nothing, for an element with another tag.
  bool addFromXml(const juce::XmlElement& element);

  const juce::Array<UnreportedTypePluginDescription>& getEntries() const noexcept { return entries; }

 private:
  juce::Array<UnreportedTypePluginDescription> entries;
};
