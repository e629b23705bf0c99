/*
 * Lists the cache folder once and deletes the oldest segment files until the total is low enough;
 * a separate sweep clears old entries out of the temporary folder. A file's name alone decides
 * whether it counts and which key it belongs to, so the name checks here must agree with how
 * segment files are named. Files whose size or time can't be read are skipped and left out of the
 * totals.
 */
#include "engine/stems/cache_trim.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "engine/stems/segment_file_name.h"

namespace tessaro::audio_engine::stems {
namespace fs = std::filesystem;
namespace {

struct Listed {
  std::string name;
  std::uint64_t size = 0;
  fs::file_time_type time;
};

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool isCacheFileName(const std::string& name) {
  std::string_view rest(name);
  bool legacy = false;
  if (rest.ends_with(".aac")) {
    rest.remove_suffix(4);
    legacy = true;
  }
  if (!rest.starts_with("v5_") && !rest.starts_with("v4_")) return false;
  const std::size_t last = rest.rfind('_');
  // The index's underscore must come after the prefix's: in "v5_7" the last underscore is at
  // position 2, so there is no key part and the name is refused.
  if (last < 3 || !allDigits(rest.substr(last + 1))) return false;
  if (!legacy) return true;
  if (!rest.starts_with("v4_")) return false;
  // The legacy container exists only for the stems type, which has no suffix.
  const std::string_view key = rest.substr(3, last - 3);
  for (const std::string_view suffix : {"-stems-fast", "-mdx-vocals", "-mdx-instrumental"}) {
    if (key.size() > suffix.size() && key.ends_with(suffix)) return false;
  }
  return true;
}

CacheTrim trimCache(const fs::path& cacheDirectory, std::uint64_t limitBytes, const std::set<std::string>& keysToKeep) {
  std::set<std::string> keep;
  // Keys parsed from file names are in sanitized form, so the wanted keys must be too, or "a/b"
  // would never match its "a%2Fb" files.
  for (const std::string& key : keysToKeep) keep.insert(sanitizeKey(key));

  std::vector<Listed> files;
  std::error_code error;
  fs::directory_iterator entries(cacheDirectory, error);
  if (!error) {
    for (; entries != fs::directory_iterator(); ++entries) {
      const fs::directory_entry& entry = *entries;
      std::error_code status;
      if (!entry.is_regular_file(status)) continue;
      std::string name = entry.path().filename().string();
      if (!isCacheFileName(name)) continue;
      Listed listed;
      listed.name = std::move(name);
      listed.size = fs::file_size(entry.path(), status);
      if (status) continue;
      // Segment files appear only by a move and are never written again, so their last-write
      // time is the time they were made.
      listed.time = fs::last_write_time(entry.path(), status);
      if (status) continue;
      files.push_back(std::move(listed));
    }
  }

  CacheTrim trim;
  for (const Listed& file : files) trim.totalBytes += file.size;
  trim.remainingBytes = trim.totalBytes;
  if (limitBytes >= trim.totalBytes) return trim;

  // With a limit of 1000 and 1200 bytes in files of 100, the target is 900 and the three oldest
  // go. The gap below the limit leaves room for new segments before the next trim has to delete
  // again.
  const auto target = static_cast<std::uint64_t>(static_cast<double>(limitBytes) * 0.9);
  std::stable_sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.time < b.time; });
  for (const Listed& file : files) {
    if (trim.remainingBytes <= target) break;
    // Files of the earlier layout are never read again: no key keeps them.
    if (const auto key = parseSegmentFileName(file.name);
        key && keep.contains(*key) && !isEarlierLayoutFileName(file.name)) {
      continue;
    }
    std::error_code removal;
    fs::remove(cacheDirectory / file.name, removal);
    // A file that is already gone counts as removed. One that can't be deleted stays in the total,
    // so newer files go in its place.
    if (removal && removal != std::errc::no_such_file_or_directory) continue;
    trim.removed.push_back(file.name);
    trim.remainingBytes -= file.size;
  }
  return trim;
}

void removeStaleTemporaryFiles(const fs::path& cacheDirectory, std::int64_t ageSeconds) {
  std::error_code error;
  fs::directory_iterator entries(tempDirectory(cacheDirectory), error);
  if (error) return;
  const auto now = fs::file_time_type::clock::now();
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return;
    std::error_code status;
    const fs::file_time_type written = entries->last_write_time(status);
    if (status) continue;
    // A recent file may still be in the middle of its write, so only entries past the age go.
    // remove deletes a folder only when it is empty.
    if (now - written > std::chrono::seconds(ageSeconds)) {
      fs::remove(entries->path(), status);
    }
  }
}

}  // namespace tessaro::audio_engine::stems
