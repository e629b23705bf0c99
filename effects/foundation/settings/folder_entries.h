#pragma once
// A folder's entries, listed without JUCE: JUCE's listing takes every name as the file system gives
// it, and its copies of a name that is not canonical UTF-8 write past their end. Such names are left
// out here, since nothing the library looks for can be named by them.
#include <vector>

#include <juce_core/juce_core.h>

namespace tessaro {

struct FolderEntry {
  juce::File file;
  bool isFolder = false;  // a folder, or a link to one
  bool isLink = false;
};

// The entries of the folder, hidden ones included, in no particular order; none when it cannot be read.
std::vector<FolderEntry> folderEntries(const juce::File& folder);

}  // namespace tessaro
