#pragma once
#include <juce_core/juce_core.h>

namespace tessaro {

// The folder "Tessaro" in the user's application-data folder (userApplicationDataFolder), created when
// missing (a failure is ignored); when it is a symbolic link whose target resolves, the target; no
// folder (an empty File) when the user's folders cannot be read. Reports no failure.
juce::File getApplicationDataDirectory();

}  // namespace tessaro
