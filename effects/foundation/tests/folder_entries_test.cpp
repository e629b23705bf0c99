// A folder's entries are named inside the folder whatever their names: one called "~" or "~user" is
// no home folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/foundation/settings/folder_entries.h"

namespace tessaro {
namespace {

TEST(FolderEntries, NamesThatStartWithATildeStayInTheFolder) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("folder-entries-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "~");
  std::filesystem::create_directories(folder / "~root");
  std::filesystem::create_directories(folder / "plain");
  std::vector<std::string> named;
  for (const FolderEntry& entry : folderEntries(juce::File(juce::String(folder.string())))) {
    named.push_back(entry.file.getFullPathName().toStdString());
    EXPECT_TRUE(entry.isFolder) << named.back();
  }
  std::sort(named.begin(), named.end());
  EXPECT_EQ(named, (std::vector<std::string>{(folder / "plain").string(), (folder / "~").string(),
                                             (folder / "~root").string()}));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tessaro
