#pragma once
// The process-wide cache of the eight most recently used frame tables, shared by the chunk decoders
// and getAudioInformation. A table is filed under the path, the rate and the stamp (size and
// modification time) the file had when the table was built from it, so a changed file is probed
// again.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "decode-addon/files/file_stamp.h"
#include "decode-addon/probing/audio_information.h"

class InformationCache {
 public:
  static constexpr std::size_t kCapacity = 8;

  static InformationCache& instance();

  // The table of the path and rate when the file still has the stamp it had when the table was built.
  std::shared_ptr<const AudioInformation> findInformation(const std::string& path, int sampleRate);

  // Files a table built from the file at the path, under the stamp the file had as the table was
  // built from it.
  void storeInformation(const std::string& path, int sampleRate, std::shared_ptr<const AudioInformation> information);

 private:
  static std::string keyOf(const std::string& path, int sampleRate, const FileStamp& stamp);

  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<const AudioInformation>>> entries_;
  std::unordered_map<std::string, decltype(entries_)::iterator> index_;
};

// The table of a path and rate from the cache, or built (and stored) when missing or stale.
std::shared_ptr<const AudioInformation> cachedInformation(const std::string& path, int sampleRate);
