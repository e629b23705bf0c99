#pragma once
// Scan mode of the plug-in host program: one plug-in file, examined with every format of the given
// name, its types written as a "PLUGINS" element of "PLUGIN" descriptions to the output file.
#include <juce_core/juce_core.h>

namespace tessaro {

// 0 when the result file holds at least one type, 1 when it holds none, 2 when an option is missing
// or empty or the file could not be written.
int runPluginScanHelper(const juce::StringArray& arguments);

// "--scan-plugin=" has a value.
bool isPluginScanMode(const juce::StringArray& arguments);

}  // namespace tessaro
