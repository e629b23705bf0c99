#pragma once
// A new file in the place of an existing one, as that same file to its user. A rename keeps what
// makes a file the same file only where nothing holds on to the old one by itself: a file with
// other names (hard links), an owner, group or attribute that this process cannot give a new file,
// and a folder that takes no new files keep the file, and its content is rewritten in place instead
// (RewriteJournal).
#include <filesystem>
#include <functional>

#include "common/file-replacement/temporary_file.h"

namespace tessaro::files {

// Whether a new file renamed onto the existing one's name could stand for it wholly: it has no
// other names. Throws std::system_error when the file cannot be examined.
bool canStandIn(int existing);

// Puts the temporary file in the place of the existing file (`existing`, held by the caller under
// its exclusive lock; `target`, its own name, links resolved) where it can stand in for it: it has
// no other names, the temporary lies in its folder, and the new file takes its owner, group, mode
// and extended attributes; then `write` gives it its content, where it has none yet, and it is put
// in place (placeFile; it stands in once moved, whatever the folder's flush). False, with nothing
// changed, where no new file can: nothing is written then. Throws PlacementError, and what `write`
// throws.
bool standIn(TemporaryFile& replacement, int existing, const std::filesystem::path& target,
             const std::function<void()>& write = {});

}  // namespace tessaro::files
