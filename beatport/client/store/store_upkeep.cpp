#include "beatport/client/store/store_upkeep.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>

#include "beatport/client/core/support/file_system.h"
#include "beatport/client/store/track_length.h"

namespace beatport {

bool fillSizes(DataStore& store, const std::string& assetFolder) {
  Statement update = store.prepare(fmt::format("UPDATE {} SET size = ? WHERE id = ?", "tracks"));
  for (const FolderEntry& entry : listFolder(assetFolder)) {
    if (!entry.regularFile) continue;
    const std::string& name = entry.name;
    if (name.size() < 3 || name.compare(name.size() - 3, 3, "trk") != 0) continue;
    const std::string path = joinPath(assetFolder, name);
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(name.c_str(), &end, 10);
    const long long id = (end == name.c_str() || errno == ERANGE) ? 0 : parsed;
    if (id == 0) {
      removeFile(path);
      continue;
    }
    // The file holds the zero bytes that filled its last block; the track's own headers say where
    // it ends, when they can.
    const std::uint64_t size = trackLengthInBlockFile(path).value_or(fileSize(path).value_or(0));
    sqlite3_bind_int64(update.get(), 1, static_cast<sqlite3_int64>(size));
    sqlite3_bind_int64(update.get(), 2, id);
    const int code = sqlite3_step(update.get());
    sqlite3_reset(update.get());
    if (code != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace beatport
