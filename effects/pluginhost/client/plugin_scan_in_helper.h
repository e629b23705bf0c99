#pragma once
// Scanning one plug-in file in a short run of the plug-in host program, so that a plug-in that
// crashes or hangs while it is examined costs only that child process. The child writes what it
// found to a file in a folder of this scan's own (0700); a child that hangs beyond the time-out or
// ends with a code other than 0 or 1 marks the file for the blacklist.
#include <juce_audio_processors/juce_audio_processors.h>

namespace tessaro {

struct PluginScanInHelper {
  juce::File executable;        // the plug-in host program
  juce::StringArray arguments;  // put before the scan options
  int timeout = 60000;          // milliseconds
};

struct PluginScanInHelperResult {
  bool shouldBlacklist = false;
  juce::OwnedArray<juce::PluginDescription> types;
  juce::String error;  // empty on success
};

PluginScanInHelperResult scanPluginInHelper(const PluginScanInHelper& settings, const juce::String& pluginFile,
                                            const juce::String& formatName);

// The descriptions of a scan result file's text: every child of its root that JUCE reads as a
// description, in order; none for a text that is not XML, nests deeper than a result ever does, or
// is not UTF-8 in its canonical form (what JUCE writes).
void readPluginScanResult(const juce::String& text, juce::OwnedArray<juce::PluginDescription>& types);

}  // namespace tessaro
