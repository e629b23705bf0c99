/*
 * Finds plug-in files by walking the search folders depth first and asking the format about each
 * entry. One set of visited folders is shared by the whole search, so overlapping search paths do
 * not list a folder twice.
 */
#include "effects/pluginhost/pluginlist/plugin_file_search.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include "effects/foundation/settings/folder_entries.h"
#include "effects/foundation/settings/user_folders.h"

namespace tessaro {
namespace {

using FolderIdentity = std::pair<dev_t, ino_t>;

void searchFolder(juce::AudioPluginFormat& format, const juce::File& folder, std::set<FolderIdentity>& seen,
                  juce::StringArray& found) {
  struct stat status {};
  // stat follows links, so a folder and a link to it have the same device and inode and count as
  // one. A folder that cannot be read this way is passed over.
  if (::stat(folder.getFullPathName().toRawUTF8(), &status) != 0 || !seen.insert({status.st_dev, status.st_ino}).second) {
    return;
  }
  for (const FolderEntry& entry : folderEntries(folder)) {
    const juce::String path = entry.file.getFullPathName();
    // A match is not entered, even if it is a folder: a bundle counts as one plug-in.
    if (format.fileMightContainThisPluginType(path)) {
      found.add(path);
    } else if (entry.isFolder) {
      searchFolder(format, entry.file, seen, found);
    }
  }
}

}  // namespace

juce::FileSearchPath defaultPluginFolders() {
  juce::FileSearchPath folders;
  if (const std::optional<juce::File> home = userHomeFolder()) folders.add(home->getChildFile(".vst3"));
  folders.add(juce::File("/usr/lib/vst3"));
  folders.add(juce::File("/usr/local/lib/vst3"));
  return folders;
}

juce::StringArray searchPluginFiles(juce::AudioPluginFormat& format, const juce::FileSearchPath& folders) {
  juce::StringArray found;
  std::set<FolderIdentity> seen;
  for (int index = 0; index < folders.getNumPaths(); ++index) searchFolder(format, folders[index], seen, found);
  return found;
}

}  // namespace tessaro
