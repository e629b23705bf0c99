#pragma once
// What a name leads to: whether it still leads to an open file, and which file a write through it
// replaces (the one rule for links that every writer follows).
#include <filesystem>

#include "platform/os/descriptors/unique_fd.h"

namespace tessaro::files {

// How a name is looked at: as the entry itself (the name of a temporary file, where a link to the
// file must not count), or through the links it passes (a name the user gave).
enum class NameLookup { itself, throughLinks };

// Whether the name leads to the open file (the same device and inode). Never throws.
bool namesFile(const std::filesystem::path& name, int descriptor, NameLookup lookup) noexcept;

// Removes the name while it (itself, not through a link) still leads to the open file, which may by
// then have left it to another writer's. False, with errno set, only where the removal failed.
bool removeName(const std::filesystem::path& name, int descriptor) noexcept;

// Removes the entry `name` of the folder open as `folder` (AT_FDCWD: a path) as removeName does.
bool removeEntry(int folder, const std::filesystem::path& name, int descriptor) noexcept;

// The entry at the relative path `below` of the folder open as `folder`, opened O_PATH with `flags`
// (O_NOFOLLOW: a link at its end is the entry; O_DIRECTORY), looked up without leaving the folder's
// mount: a path that would enter another file system fails with EXDEV before anything is asked of
// it, so that one whose server stalls (a FUSE daemon stopped, a share gone) cannot hold the lookup.
// Links on the way are followed while they stay on the mount. Invalid, with errno set, where there
// is none. Never throws.
platform::os::UniqueFd entryOnSameMount(int folder, const std::filesystem::path& below, int flags) noexcept;

// The file that a write through the name replaces: where the name leads through links to a file
// that exists, that file's own path (every link resolved), so that the file gets its new content
// beside its own name and the links stay; otherwise the name itself (a link that leads nowhere is
// replaced). Never throws.
std::filesystem::path replacedPath(const std::filesystem::path& name) noexcept;

// The path the open file was opened by, as the system keeps it after renames; empty when the
// system cannot tell or the file has lost that name. Never throws.
std::filesystem::path openedPath(int descriptor) noexcept;

}  // namespace tessaro::files
