/*
 * Decides whether a temporary file can replace an existing one, and only then has it filled and
 * moved into place.
 */
#include "common/file-replacement/stand_in.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "common/file-replacement/carried_attributes.h"
#include "common/file-replacement/file_placement.h"

namespace tessaro::files {

bool canStandIn(int existing) {
  struct stat status {};
  if (::fstat(existing, &status) != 0) throw std::system_error(errno, std::generic_category(), "fstat failed");
  return status.st_nlink <= 1;
}

bool standIn(TemporaryFile& replacement, int existing, const std::filesystem::path& target,
             const std::function<void()>& write) {
  // carryAttributes comes last because it works on the replacement itself, which the two earlier
  // refusals leave untouched.
  if (replacement.path().parent_path() != target.parent_path() || !canStandIn(existing) ||
      !carryAttributes(existing, replacement.descriptor())) {
    return false;
  }
  if (write) write();
  placeFile(replacement, target, nullptr, existing);
  return true;
}

}  // namespace tessaro::files
