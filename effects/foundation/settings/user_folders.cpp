/*
 * Finds the user's home, configuration and temporary folders from the environment, the password
 * database and user-dirs.dirs. The configuration lookup starts from the home folder and falls back
 * to .config beneath it. Text that cannot be converted counts as absent, so the next source or the
 * default is used.
 */
#include "effects/foundation/settings/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include "effects/foundation/text/outside_text.h"

namespace tessaro {

std::optional<juce::File> userHomeFolder() {
  // Absolute only: juce::File would fill in the working folder for a relative one, and HOME itself
  // for one that starts with "~".
  if (const std::optional<juce::String> home = environmentText("HOME"); home && home->startsWithChar('/'))
    return juce::File(*home);
  // Also reached when HOME is set but relative or not convertible. The entry lies in storage that
  // a later getpwuid call may overwrite, so its text is converted at once.
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    if (const std::optional<juce::String> home = utf8Text(entry->pw_dir); home && home->startsWithChar('/'))
      return juce::File(*home);
  }
  return std::nullopt;
}

std::optional<juce::File> userApplicationDataFolder() {
  const std::optional<juce::File> home = userHomeFolder();
  if (!home) return std::nullopt;
  const juce::File config = home->getChildFile(".config");
  const std::optional<juce::String> dirs = fileText(config.getChildFile("user-dirs.dirs"));
  if (!dirs) return config;
  return configFolderOfUserDirs(*dirs, *home).value_or(config);
}

std::optional<juce::File> configFolderOfUserDirs(const juce::String& userDirs, const juce::File& home) {
  juce::StringArray lines;
  lines.addLines(userDirs);
  for (const juce::String& entry : lines) {
    // For instance XDG_CONFIG_HOME="$HOME/.config", as JUCE reads it.
    const juce::String line = entry.trimStart();
    // A line commented out with "#" does not match.
    if (!line.startsWith("XDG_CONFIG_HOME")) continue;
    // With the home folder /home/user, the value "$HOME/.config" in quotes becomes
    // /home/user/.config. Blanks are trimmed before the quotes, since one after the closing quote
    // would keep that quote in the path.
    const juce::String path = line.replace("$HOME", home.getFullPathName())
                                  .fromFirstOccurrenceOf("=", false, false)
                                  .trim()
                                  .unquoted();
    const std::optional<juce::File> folder = juce::File::isAbsolutePath(path) ? pathFile(path) : std::nullopt;
    // A line that names no existing folder is passed over, and a later one can still match.
    if (folder && folder->isDirectory()) return folder;
  }
  return std::nullopt;
}

juce::File temporaryFolder() {
  const std::optional<juce::String> folder = environmentText("TMPDIR");
  const std::optional<juce::File> resolved =
      folder && juce::File::isAbsolutePath(*folder) ? pathFile(*folder) : std::nullopt;
  return resolved.value_or(juce::File("/tmp"));
}

}  // namespace tessaro
