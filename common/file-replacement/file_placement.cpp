#include "common/file-replacement/file_placement.h"

#include <cerrno>

#include "common/file-replacement/file_bytes.h"
#include "common/file-replacement/file_names.h"
#include "platform/os/descriptors/file_flush.h"

namespace tessaro::files {

std::error_code placeFile(TemporaryFile& file, const std::filesystem::path& target, Move move, int replaced) {
  // Its bytes reach the device before the rename, so that a power cut never leaves a renamed file
  // without them.
  if (!platform::os::flushToDevice(file.descriptor())) throw PlacementError(PlacementStep::flush, systemError(errno));
  // Moved by name: only while the name still leads to this file. One that was removed may have left
  // the name to another writer's unfinished file.
  if (!file.stillNamed()) throw PlacementError(PlacementStep::move, systemError(ENOENT));
  if (replaced >= 0 && !namesFile(target, replaced, NameLookup::itself)) {
    throw PlacementError(PlacementStep::move, systemError(ESTALE));
  }
  std::error_code error;
  const bool moved = move != nullptr ? move(file.path(), target, error)
                                     : (std::filesystem::rename(file.path(), target, error), !error);
  if (!moved) throw PlacementError(PlacementStep::move, error ? error : systemError(EIO));
  // The rename lives in the folder's entries: until they reach the device, a power cut can bring
  // back the old file, or none, after this reported the new one in place.
  const std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  if (!platform::os::flushFolderToDevice(folder.c_str())) return systemError(errno);
  return {};
}

}  // namespace tessaro::files
