#pragma once
// Where the journal of a rewrite in place lies, so that the writer and the next open of the file
// find the same one: beside the file where its folder takes a new file and the file can name its
// journal (below), else in a folder of this system's own in the user's cache folder where that lies
// on the file's device, else in one in the system's temporary folder; named after the file's device
// and inode, so that an open by any of its names finds it there. The file names its journal in an
// extended attribute too, so that an open by a name in another folder (another hard link) finds one
// beside the name it was written through; where the file keeps no such attribute, its journal lies
// only in the folders of this system's own, which every open looks in. Those folders are this
// user's alone (mode 0700), so that no other user can put a file under a journal's name or take
// one (the system's temporary folder is shared). The encoder's temporary files of files whose
// folder takes no new files lie in them too.
#include <sys/stat.h>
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

// The folders in the order they are tried for the file (`file`, its status): `besideFolder` (the
// folder of the file's name, links resolved; left out when empty), "tessaro/rewrites" in the user's
// cache folder ($XDG_CACHE_HOME, else ~/.cache) when it lies on the file's device, and
// "tessaro-<user id>" in the system's temporary folder, for this user and, for a file of another
// owner, for its owner too (whose writers put theirs there). Those are left out unless they are
// folders that nobody but this user or the file's owner may enter; `create` makes this user's where
// they are missing (mode 0700, the cache folder with them). Never throws but for want of memory.
std::vector<std::filesystem::path> journalFolders(const std::filesystem::path& besideFolder, const struct stat& file,
                                                  bool create);

}  // namespace tessaro::files
