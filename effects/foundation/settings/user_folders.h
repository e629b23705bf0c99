#pragma once
// The user's folders as JUCE finds them on Linux (File::getSpecialLocation), found through the one
// conversion of outside texts: JUCE takes the environment's paths and the lines of user-dirs.dirs as
// given, and its copies of a path that is not canonical UTF-8 write past their end.
#include <optional>

#include <juce_core/juce_core.h>

namespace tessaro {

// HOME, else the home folder of the user's password entry; none when neither is an absolute path in
// canonical UTF-8.
std::optional<juce::File> userHomeFolder();
// The folder XDG_CONFIG_HOME names in "<home>/.config/user-dirs.dirs" when it exists, else
// "<home>/.config"; none without a home folder.
std::optional<juce::File> userApplicationDataFolder();
// TMPDIR when it is set, absolute (or under "~") and resolves in canonical UTF-8, else "/tmp".
juce::File temporaryFolder();
// The absolute folder an XDG_CONFIG_HOME line of a user-dirs.dirs text names, "$HOME" read as the home
// folder, when it exists; none otherwise.
std::optional<juce::File> configFolderOfUserDirs(const juce::String& userDirs, const juce::File& home);

}  // namespace tessaro
