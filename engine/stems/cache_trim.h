#pragma once
// Keeping the stem cache folder under its size limit, and clearing leftovers of interrupted
// writes from its temporary folder.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace tessaro::audio_engine::stems {

struct CacheTrim {
  std::vector<std::string> removed;  // file names, in removal order
  std::uint64_t totalBytes = 0;      // of the cache's files before
  std::uint64_t remainingBytes = 0;  // and after
};

// When the cache's files exceed the limit, removes the oldest of them until they are within 90 %
// of it, keeping the files of the given audio keys. Only files named as this cache names its
// segments count and go: a cache folder shared with other files leaves those alone. Throws
// std::filesystem::filesystem_error when the listing fails half-way.
CacheTrim trimCache(const std::filesystem::path& cacheDirectory, std::uint64_t limitBytes,
                    const std::set<std::string>& keysToKeep);

// Removes what lies in the temporary folder longer than the age (by its last-write time).
void removeStaleTemporaryFiles(const std::filesystem::path& cacheDirectory, std::int64_t ageSeconds);

// True for a name this cache gives its segment files: "v5_" (or, for the earlier layout, "v4_") + key
// + [type suffix] + "_" + a decimal index, or the legacy stems name "v4_" + key + "_" + index + ".aac".
bool isCacheFileName(const std::string& name);

}  // namespace tessaro::audio_engine::stems
