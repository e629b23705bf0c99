#pragma once
// Replacing a file by a new one renamed into place, so that a reader that holds the old file keeps
// it whole and a writer killed part way leaves the old file as it was. The new file is created
// beside the old one (common/atomic-file: exclusively, never through a link), given the old file's
// owner, group, mode and extended attributes, flushed to the device and renamed into place, and the
// folder is flushed after it; the old file's lock is held throughout.
//
// A rename keeps what makes the file the same file only where nothing holds on to the old one by
// itself: a file with other names (hard links), an owner, group or attribute that this process
// cannot give a new file, and a folder that takes no new files are rewritten in place instead
// (file_rewrite.h).
#include <filesystem>

#include "common/atomic-file/atomic_file.h"
#include "decode-addon/files/file_edit.h"
#include "decode-addon/files/locked_file.h"

namespace file_replacement {

// Gives the new file (its descriptor) the original's owner, group, mode and extended attributes;
// false when one of them cannot be given (the new file may then hold some of them).
bool carryIdentity(const LockedFile& original, int replacement) noexcept;

// Whether a new file renamed onto the original's name would stand for it wholly: the original has
// no other names.
bool canStandIn(const LockedFile& original);

// Writes the edit's content (the original's runs copied from it) into a new file beside the locked
// original at `path` (its own name, links resolved) and renames it into place. False, with nothing
// changed, when no new file can stand in for the original (see above). Throws
// tessaro::files::AtomicWriteError when the new file cannot be written or moved (the original is
// then as it was), std::system_error when the original cannot be read.
bool replace(const LockedFile& original, const std::filesystem::path& path, const FileEdit& edit);

}  // namespace file_replacement
