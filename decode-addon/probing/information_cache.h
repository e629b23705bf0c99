#pragma once
// The process-wide cache of the eight most recently used frame tables, shared by the chunk decoders
// and getAudioInformation. A table is filed under the path, the rate and the file's size and
// modification time when it was built, so a changed file is probed again.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "decode-addon/probing/audio_information.h"

// What identifies the content of a file for the cache.
struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t modified = 0;  // file-clock ticks
  bool operator==(const FileStamp&) const = default;
};

class InformationCache {
 public:
  static constexpr std::size_t kCapacity = 8;

  static InformationCache& instance();

  // The stamp of a file now; empty when it cannot be read (such files are never cached).
  static std::optional<FileStamp> stampOf(const std::string& path);

  // The table of the path and rate when the file still has the stamp it had when the table was built.
  std::shared_ptr<const AudioInformation> findInformation(const std::string& path, int sampleRate);

  // Files a table built from a file that had `stamp` before the build began.
  void storeInformation(const std::string& path, int sampleRate, const std::optional<FileStamp>& stamp,
                        std::shared_ptr<const AudioInformation> information);

 private:
  static std::string keyOf(const std::string& path, int sampleRate, const FileStamp& stamp);

  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<const AudioInformation>>> entries_;
  std::unordered_map<std::string, decltype(entries_)::iterator> index_;
};

// The table of a path and rate from the cache, or built (and stored) when missing or stale.
std::shared_ptr<const AudioInformation> cachedInformation(const std::string& path, int sampleRate);
