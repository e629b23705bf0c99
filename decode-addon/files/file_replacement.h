#pragma once
// Replacing a file by a new one renamed into place, so that a reader that holds the old file keeps
// it whole and a writer killed part way leaves the old file as it was: the edit's content goes into
// a new file beside the old one, which stands in for it (common/file-replacement: its owner, group,
// mode and extended attributes, its data flushed, its name checked, renamed, the folder flushed);
// the old file's lock is held throughout. Where no new file can stand in for the old one (other
// names, an owner, group or attribute this process cannot give, a folder that takes no new files),
// it is rewritten in place instead (file_rewrite.h).
#include <filesystem>

#include "decode-addon/files/file_edit.h"
#include "decode-addon/files/locked_file.h"

namespace file_replacement {

// Writes the edit's content (the original's runs copied from it) into a new file beside the locked
// original at `path` (its own name, links resolved) and renames it into place. False, with nothing
// changed, when no new file can stand in for the original (see above). Throws
// tessaro::files::PlacementError when the new file cannot be flushed or moved (the original is then
// as it was), std::system_error when the original cannot be read or the new file written.
bool replace(const LockedFile& original, const std::filesystem::path& path, const FileEdit& edit);

}  // namespace file_replacement
