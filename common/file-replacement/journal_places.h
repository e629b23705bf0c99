#pragma once
// Where the journal of a rewrite in place lies (rewrite_journal.h), so that the next open of the file
// finds it by the file's name, as a database's hot journal lies beside it: ".<name>.rewrite-journal"
// in the file's own folder; where that folder takes no new file, in this system's folder in the
// user's cache folder, or where the user has none, in the system's folder for temporary files that
// outlive a restart (/var/tmp), named from the file's path. Where the file system keeps extended
// attributes the file names its journal in one, so that an open through any of its names (another
// hard link), under any mount point, finds it; where it keeps none (FAT, exFAT), the name beside the
// file finds it.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file-replacement/rewrite_record.h"

namespace tessaro::files {

// The extended attribute in which a file names its journal while one lasts.
inline constexpr const char* kJournalAttribute = "user.tessaro.rewrite-journal";

// The extended attribute in which a journal carries the token of its record from its creation (in
// hexadecimal), so that one never sealed is known for the journal that a file's attribute names.
inline constexpr const char* kJournalTokenAttribute = "user.tessaro.rewrite-token";

// The token that the attribute's value names; none for a value that is not one. Never throws.
std::optional<RewriteToken> parseToken(std::string_view value) noexcept;

// The journal beside the file at `file` (absolute, links resolved): ".<name>.rewrite-journal" in its
// folder, a name too long for that cut and told apart by a hash of the whole. Never throws but for
// want of memory.
std::filesystem::path journalBeside(const std::filesystem::path& file);

// The folder for the journals of files whose folder takes no new file (and for encoders' temporary
// files of such files): "tessaro/rewrite-journals" in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), else "tessaro-<user id>" in /var/tmp; one that only this user may enter (mode 0700),
// never one in memory. Made where missing when `create`. By its real path (links resolved) where
// that keeps the form of one, so that a journal in it is named as every spelling of the folder finds
// it. None where there is none. Never throws but for want of memory.
std::optional<std::filesystem::path> fallbackFolder(bool create);

// The journal in that folder of the file at `file`: named by a hash of its path.
std::filesystem::path journalIn(const std::filesystem::path& folder, const std::filesystem::path& file);

// What a file's attribute holds: the token of its journal's record, the journal's path when it was
// made, and its path from the top of the file's file system, empty where it lies on another.
struct JournalAttribute {
  RewriteToken token{};
  std::filesystem::path path;
  std::filesystem::path fromTop;

  std::string encode() const;
  // None for a value that is not one: another form, a path that is not absolute and normal, one from
  // the top that climbs out of it, a name that no journal has, or a journal on another file system
  // than the file's outside a folder for journals (a journal lies there only when it lies in one).
  // Never throws but for want of memory.
  static std::optional<JournalAttribute> parse(std::string_view value);
};

// The top of the file system of the folder as this process sees it: the last of its ancestors on
// its device (a mount point, or a btrfs subvolume's folder). Never throws but for want of memory.
std::filesystem::path topOf(const std::filesystem::path& folder);

// A place where a journal may lie: `below` (relative) under `folder`, looked up from that folder
// without leaving its mount (entryOnSameMount).
struct JournalPlace {
  std::filesystem::path folder;
  std::filesystem::path below;

  std::filesystem::path path() const { return folder / below; }
};

// Where the journal that the attribute names may lie, seen from the file's name `file` (absolute):
// where it lay on the file's own file system, its path from the top under each of the folders above
// `file` on the file's device (one is the top of the file system, wherever it is mounted now); and
// its path, where that lies in one of this user's folders for journals (by the cache folder the
// environment names or by the home folder's, or in /var/tmp; as spelled, or by their real paths). A journal of this system's lies in
// no other place, so that an attribute made elsewhere leads to no other file, and to no other file
// system (whose server may stall). Never throws but for want of memory.
std::vector<JournalPlace> journalsNamedBy(const JournalAttribute& attribute, const std::filesystem::path& file);

// The status of what lies at the place (a link at its end not followed), looked up as the place
// says; false, with errno set, where there is nothing or the lookup would leave a mount.
bool statusAt(const JournalPlace& place, struct stat& status) noexcept;

// The value of the open file's journal attribute as stored; none where it has none. Never throws but
// for want of memory.
std::optional<std::string> journalAttributeOf(int file);

// A place where the journal of a file may lie, and what leads there: the file's name, its attribute.
struct SoughtPlace {
  JournalPlace place;
  bool byName = false;
  bool byAttribute = false;
};

// Where the journal of the file named `name` (absolute, links resolved; empty where it has none) may
// lie, each place once: beside it and in the fallback folder, then where its attribute leads
// (journalsNamedBy). Never throws but for want of memory.
std::vector<SoughtPlace> journalPlacesOf(const std::filesystem::path& name, const std::optional<JournalAttribute>& attribute);

}  // namespace tessaro::files
