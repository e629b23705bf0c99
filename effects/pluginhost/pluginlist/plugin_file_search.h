#pragma once
// Where plug-in files are found: the search of JUCE's VST3 format and its default folders, done through
// the checked folder listing (foundation/settings/folder_entries.h) and the checked home folder, since
// JUCE's own listing and its "~" take names and paths as given.
#include <juce_audio_processors/juce_audio_processors.h>

namespace tessaro {

// JUCE's VST3 folders on Linux: "<home>/.vst3" (with a home folder), "/usr/lib/vst3", "/usr/local/lib/vst3".
juce::FileSearchPath defaultPluginFolders();
// Every entry below the folders that the format might hold a plug-in in, in JUCE's order; the folders
// that are no plug-in are searched in turn, links to folders too, each folder once, so that a link
// cycle ends.
juce::StringArray searchPluginFiles(juce::AudioPluginFormat& format, const juce::FileSearchPath& folders);

}  // namespace tessaro
