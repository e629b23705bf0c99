#pragma once
// Where the journal of a rewrite in place lies, so that the writer and the next open of the file
// find the same one: beside the file where its folder takes a new file, else in the user's cache
// folder where that lies on the file's device, else in the system's temporary folder; named after
// the file's device and inode, so that an open by any of its names in those folders finds it. The
// file itself names its journal too, in an extended attribute, so that an open by a name in any
// other folder (another hard link) finds it where the file system keeps such attributes.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::files {

// When the open file was made, in nanoseconds since 1970; 0 where the file system does not tell. With
// the device and inode it tells a file from a later one that took its inode.
std::uint64_t birthOf(int descriptor) noexcept;

// The extended attribute in which a file names the journal of its rewrite while one lasts.
inline constexpr const char* kJournalAttribute = "user.tessaro.rewrite-journal";

// The journal path that the attribute's value names, when it is one that a writer of this file
// would have made: an absolute, normal path of at most PATH_MAX bytes without NUL, ending in
// `journalName`; none for anything else, so that the attribute can lead nowhere but to a file of
// that one name. Never throws but for want of memory.
std::optional<std::filesystem::path> journalNamedBy(std::string_view attribute, std::string_view journalName);

// ".<device>-<inode>.rewrite", both in hexadecimal.
std::string journalName(dev_t device, ino_t inode);

// The folders in the order they are tried: `besideFolder` (the folder of the file's name, links
// resolved; left out when empty), the user's cache folder ($XDG_CACHE_HOME, else ~/.cache) when it
// exists on `device`, and the system's temporary folder. Never throws but for want of memory.
std::vector<std::filesystem::path> journalFolders(const std::filesystem::path& besideFolder, dev_t device);

}  // namespace tessaro::files
