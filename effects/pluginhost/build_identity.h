#pragma once
// The build identity of the effects library and the plug-in host program: 16 lower-case hexadecimal
// digits fixed when the build is configured. The host sends it in "hello"; the engine side works only
// with a host of the same build, unless either side's text is "unknown".
#include <juce_core/juce_core.h>

namespace tessaro {

const juce::String& buildIdentity();

inline const char* const kUnknownBuildIdentity = "unknown";

}  // namespace tessaro
