#include "effects/foundation/settings/application_data_directory.h"

namespace tessaro {

juce::File getApplicationDataDirectory() {
  const juce::File folder =
      juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Tessaro");
  if (!folder.exists()) folder.createDirectory();
  if (folder.isSymbolicLink()) {
    const juce::File target = folder.getLinkedTarget();
    if (target != folder && juce::File::isAbsolutePath(target.getFullPathName())) return target;
  }
  return folder;
}

}  // namespace tessaro
