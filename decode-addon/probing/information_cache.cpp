#include "decode-addon/probing/information_cache.h"

#include <filesystem>
#include <system_error>

#include "common/long-paths/local_file.h"

InformationCache& InformationCache::instance() {
  static InformationCache cache;
  return cache;
}

std::optional<FileStamp> InformationCache::stampOf(const std::string& path) {
  std::error_code failure;
  const std::filesystem::path file = tessaro::paths::localPath(path);
  const std::uintmax_t size = std::filesystem::file_size(file, failure);
  if (failure) return std::nullopt;
  const auto modified = std::filesystem::last_write_time(file, failure);
  if (failure) return std::nullopt;
  return FileStamp{size, static_cast<std::int64_t>(modified.time_since_epoch().count())};
}

std::string InformationCache::keyOf(const std::string& path, int sampleRate, const FileStamp& stamp) {
  return path + "|" + std::to_string(sampleRate) + "|" + std::to_string(stamp.size) + "|" + std::to_string(stamp.modified);
}

std::shared_ptr<const AudioInformation> InformationCache::findInformation(const std::string& path, int sampleRate) {
  const std::optional<FileStamp> stamp = stampOf(path);
  if (!stamp) return nullptr;
  const std::string key = keyOf(path, sampleRate, *stamp);
  std::lock_guard lock(mutex_);
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->second;
}

void InformationCache::storeInformation(const std::string& path, int sampleRate, const std::optional<FileStamp>& stamp,
                                        std::shared_ptr<const AudioInformation> information) {
  if (!stamp) return;
  const std::string key = keyOf(path, sampleRate, *stamp);
  std::lock_guard lock(mutex_);
  if (const auto found = index_.find(key); found != index_.end()) {
    entries_.erase(found->second);
    index_.erase(found);
  }
  entries_.emplace_front(key, std::move(information));
  index_[key] = entries_.begin();
  while (entries_.size() > kCapacity) {
    index_.erase(entries_.back().first);
    entries_.pop_back();
  }
}

std::shared_ptr<const AudioInformation> cachedInformation(const std::string& path, int sampleRate) {
  InformationCache& cache = InformationCache::instance();
  if (auto information = cache.findInformation(path, sampleRate)) return information;
  const std::optional<FileStamp> stamp = InformationCache::stampOf(path);
  auto information = std::make_shared<const AudioInformation>(path, sampleRate);
  cache.storeInformation(path, sampleRate, stamp, information);
  return information;
}
