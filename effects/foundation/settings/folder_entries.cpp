/*
 * Lists one folder without descending into it, keeping the entries whose names convert to UTF-8
 * text. File system errors go into error codes: a folder that cannot be opened gives an empty
 * list, and a walk that fails midway gives what was found so far.
 */
#include "effects/foundation/settings/folder_entries.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "effects/foundation/text/outside_text.h"

namespace tessaro {

std::vector<FolderEntry> folderEntries(const juce::File& folder) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  std::filesystem::directory_iterator walk(folder.getFullPathName().toStdString(),
                                           std::filesystem::directory_options::skip_permission_denied, error);
  for (const std::filesystem::directory_iterator end; !error && walk != end; walk.increment(error)) {
    const std::optional<juce::String> name = utf8Text(walk->path().filename().native());
    if (!name) continue;
    // Kept apart from the walk's code, so a failed query leaves its flag false without ending the
    // loop.
    std::error_code status;
    FolderEntry entry;
    // Joined here: getChildFile takes a name that starts with "~" for a home folder.
    entry.file = juce::File(folder.getFullPathName() + "/" + *name);
    entry.isLink = walk->is_symlink(status);
    entry.isFolder = walk->is_directory(status);
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace tessaro
