#include "effects/foundation/settings/application_data_directory.h"

#include "effects/foundation/settings/user_folders.h"
#include "effects/foundation/text/outside_text.h"

namespace tessaro {

juce::File getApplicationDataDirectory() {
  const std::optional<juce::File> applicationData = userApplicationDataFolder();
  if (!applicationData) return {};
  const juce::File folder = applicationData->getChildFile("Tessaro");
  if (!folder.exists()) folder.createDirectory();
  // A link whose target is not UTF-8 text is used as it is: the system follows it all the same.
  if (const std::optional<juce::File> target = linkTarget(folder)) {
    if (*target != folder && juce::File::isAbsolutePath(target->getFullPathName())) return *target;
  }
  return folder;
}

}  // namespace tessaro
