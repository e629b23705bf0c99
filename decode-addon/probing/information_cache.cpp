/*
 * Finds frame tables by a key holding the file's size and modification time, in a list ordered
 * from most to least recently used with a map from key to list position. One mutex guards both; it
 * is not held while a file is stamped or a table built, so two threads that miss together may both
 * build.
 */
#include "decode-addon/probing/information_cache.h"

InformationCache& InformationCache::instance() {
  static InformationCache cache;
  return cache;
}

std::string InformationCache::keyOf(const std::string& path, int sampleRate, const FileStamp& stamp) {
  return path + "|" + std::to_string(sampleRate) + "|" + std::to_string(stamp.size) + "|" + std::to_string(stamp.modified);
}

std::shared_ptr<const AudioInformation> InformationCache::findInformation(const std::string& path, int sampleRate) {
  const std::optional<FileStamp> stamp = FileStamp::ofPath(path);
  if (!stamp) return nullptr;
  const std::string key = keyOf(path, sampleRate, *stamp);
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Moving the node leaves its iterator valid, so the map needs no update.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void InformationCache::storeInformation(const std::string& path, int sampleRate,
                                        std::shared_ptr<const AudioInformation> information) {
  const std::optional<FileStamp> stamp = information->stamp();
  if (!stamp) return;
  const std::string key = keyOf(path, sampleRate, *stamp);
  std::lock_guard lock(mutex_);
  // Two nodes with one key would let the eviction of the older erase the map entry of the newer.
  if (const auto found = index_.find(key); found != index_.end()) {
    entries_.erase(found->second);
    index_.erase(found);
  }
  entries_.emplace_front(key, std::move(information));
  index_[key] = entries_.begin();
  while (entries_.size() > kCapacity) {
    // The map entry goes first, because its key is read from the node that pop_back destroys.
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

std::shared_ptr<const AudioInformation> cachedInformation(const std::string& path, int sampleRate) {
  InformationCache& cache = InformationCache::instance();
  if (auto information = cache.findInformation(path, sampleRate)) return information;
  auto information = std::make_shared<const AudioInformation>(path, sampleRate);
  cache.storeInformation(path, sampleRate, information);
  return information;
}
