/*
 * Gives each test folders of its own that vanish with it, plug-in descriptions that need no file
 * behind them, and the paths of the real test bundles.
 */
#pragma once
// Temporary folders and hand-made descriptions for the plug-in list tests.
#include <juce_audio_processors/juce_audio_processors.h>

#include "testing/paths/test_folders.h"

namespace pluginlist_test {

class TempFolder {
 public:
  // The random 64-bit number in the name keeps folders apart when several exist at once.
  TempFolder()
      : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("tso-pluginlist-" + juce::String(juce::Random::getSystemRandom().nextInt64()))) {
    file.createDirectory();
  }
  ~TempFolder() { file.deleteRecursively(); }
  const juce::File file;
};

// The one id fills both id fields; tests pass 0 for a plug-in that still needs a scan.
inline juce::PluginDescription describe(const juce::String& name, const juce::String& file, int uniqueId) {
  juce::PluginDescription description;
  description.name = description.descriptiveName = name;
  description.pluginFormatName = "VST3";
  description.fileOrIdentifier = file;
  description.uniqueId = description.deprecatedUid = uniqueId;
  description.version = "1.0";
  description.manufacturerName = "Tessaro Tests";
  return description;
}

inline juce::File testBundle(const char* name) {
  return juce::File((test_folders::tests() / "vst3").string()).getChildFile(name);
}

}  // namespace pluginlist_test
