#pragma once
// Putting a complete temporary file in its target's place, the one way every writer of this system
// does it: the file's data flushed to the device, then, only while its own name still leads to it
// (and the target's name to the file it replaces, where the caller holds that one), one rename onto
// the target, and the target's folder flushed to the device. A reader sees the old file or the
// complete new one, a kill or a power cut before the rename leaves the old one, and none after the
// folder's flush brings it back.
#include <filesystem>
#include <system_error>

#include "common/file-replacement/placement_error.h"
#include "common/file-replacement/temporary_file.h"

namespace tessaro::files {

// Moves a finished file onto the target; false with the error when it did not.
using Move = bool (*)(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& error);

// Puts the file in the target's place (by `move`, one rename by default). `replaced` is the
// descriptor of the file the target names now, which the caller holds and whose content the new
// one was made from: the move is made only while the target still leads to it (itself, links
// resolved by the caller), so that a file another program renamed there meanwhile is never lost;
// -1 where the new content stands on its own. The file stays open and locked: the caller closes it.
// Throws PlacementError, with the target as it was (its code ENOENT when the temporary lost its
// name, ESTALE when the target no longer leads to the replaced file). Once moved, the file is in
// place: what is returned is the failure of the folder's flush, none where it reached the device,
// for a caller that tells its own caller that a power cut may still undo the move.
std::error_code placeFile(TemporaryFile& file, const std::filesystem::path& target, Move move = nullptr, int replaced = -1);

}  // namespace tessaro::files
