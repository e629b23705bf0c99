#pragma once
// Where the journal of a rewrite in place lies, so that the writer and the next open of the file
// find the same one whatever name, mount point or device number the file is next opened by: always
// on the file's own file system, where it outlives a restart as the file does (never in a folder in
// memory), in the first of a folder of this system's own in the user's cache folder where that lies
// on the file's file system, one at the top of the file system, and the folder beside the file where
// the file can name its journal (first for a file with one name, which is opened by that name alone). Its name comes from the file's inode and birth time, which tell it
// from every other file of its file system under any mount. The file names its journal in an
// extended attribute by its path from the top of the file system, so that an open by a name in
// another folder (another hard link), under any mount point, finds one beside the name it was
// written through. The folders of this system's own are this user's alone (mode 0700), so that no
// other user can put a file under a journal's name or take one. The encoder's temporary files of
// files whose folder takes no new files lie in them too.
//
// Older builds named a journal by the file's device and inode, and put it beside the file, in the
// cache folder or in the system's temporary folder; the next open still finishes those.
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
// the inode it tells a file from a later one that took its inode.
std::uint64_t birthOf(int descriptor) noexcept;
// The same of the file at the path, links followed.
std::uint64_t birthAt(const std::filesystem::path& path) noexcept;

// The identity of the open file's file system, the same under every device number and mount point it
// gets: its UUID folded into 64 bits; 0 where the file system has none or the system does not tell.
std::uint64_t fileSystemOf(int descriptor) noexcept;

// The extended attribute in which a file names the journal of its rewrite while one lasts.
inline constexpr const char* kJournalAttribute = "user.tessaro.rewrite-journal";

// The journal path that the attribute's value names, when it is one that a writer of this file
// would have made: an absolute, normal path of at most PATH_MAX bytes without NUL, ending in
// `journalName`; none for anything else, so that the attribute can lead nowhere but to a file of
// that one name. Never throws but for want of memory.
std::optional<std::filesystem::path> journalNamedBy(std::string_view attribute, std::string_view journalName);

// ".<inode>-<birth>.journal", both in hexadecimal.
std::string journalName(ino_t inode, std::uint64_t birth);
// What older builds named the journal: ".<device>-<inode>.rewrite", both in hexadecimal.
std::string olderJournalName(dev_t device, ino_t inode);

// The folders in the order they are tried for the file (`file`, its status), each on its device:
// "tessaro/rewrites" in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), ".tessaro-<user
// id>" at the top of the file system (of this user and, for a file of another owner, of its owner,
// whose writers put theirs there), then `besideFolder` (the folder of the file's name, links
// resolved; left out when empty), which comes first for a file with one name. Those of this system's own are left out unless they are folders
// that nobody but this user or the file's owner may enter; `create` makes the first of this user's
// where it is missing and none before it is there (mode 0700, the cache folder with it). Never
// throws but for want of memory.
std::vector<std::filesystem::path> journalFolders(const std::filesystem::path& besideFolder, const struct stat& file,
                                                  bool create);

// Where older builds put the file's journals: `besideFolder`, "tessaro/rewrites" in the user's cache
// folder on its device, and "tessaro-<user id>" in the system's temporary folder, of this user and of
// the file's owner. Never throws but for want of memory.
std::vector<std::filesystem::path> olderJournalFolders(const std::filesystem::path& besideFolder, const struct stat& file);

// The attribute's value for the journal at `journal` (absolute, normal) on the file system of
// `device`: its path from the top of the file system; none where the mount it lies under shows
// another. Never throws but for want of memory.
std::optional<std::string> attributeFor(const std::filesystem::path& journal, dev_t device);

// The journals that the file's attribute (`attribute`) leads to: one of its journals (named by its
// inode and birth time) under each mount that shows the folder of the file's file system that the
// value names, or an older build's journal (named by its device and inode) at the absolute path that
// the value is. Never throws but for want of memory.
std::vector<std::filesystem::path> journalsNamedBy(std::string_view attribute, const struct stat& file, std::uint64_t birth);

}  // namespace tessaro::files
