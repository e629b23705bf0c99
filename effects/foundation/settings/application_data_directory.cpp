#include "effects/foundation/settings/application_data_directory.h"

#include "effects/foundation/settings/user_folders.h"

namespace tessaro {

juce::File getApplicationDataDirectory() {
  const std::optional<juce::File> applicationData = userApplicationDataFolder();
  if (!applicationData) return {};
  const juce::File folder = applicationData->getChildFile("Tessaro");
  if (!folder.exists()) folder.createDirectory();
  if (folder.isSymbolicLink()) {
    const juce::File target = folder.getLinkedTarget();
    if (target != folder && juce::File::isAbsolutePath(target.getFullPathName())) return target;
  }
  return folder;
}

}  // namespace tessaro
