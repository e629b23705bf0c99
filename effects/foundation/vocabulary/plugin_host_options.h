#pragma once
// The command-line options of the plug-in host program: each is one argument, the option text
// followed directly by its value.
#include <juce_core/juce_core.h>

namespace tessaro::host_options {

// Scan mode: the plug-in file, its format name, and a new temporary ".xml" file for the result.
const juce::String scanPlugin{"--scan-plugin="};
const juce::String scanFormat{"--scan-format="};
const juce::String scanOutput{"--scan-output="};

// Host mode: the channel's read and write descriptors ("r,w"), and the audio region's descriptor and
// size in bytes, 1 to 4448320 ("d:size").
const juce::String pluginHostChannel{"--plugin-host-channel="};
const juce::String pluginHostRegion{"--plugin-host-region="};

}  // namespace tessaro::host_options
