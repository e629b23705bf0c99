#include "stems/separation/model_cache.h"

#include <algorithm>

#include "stems/core/logger.h"

namespace tessaro::separation {
namespace {

using core::LogLevel;

constexpr std::uint64_t kMiB = 1048576ull;

bool inUse(const CachedModel& entry) { return entry.model.use_count() > 1; }

bool hasPrefix(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::uint64_t estimateModelBytes(ModelFamily family, const std::string& device) {
  const bool cpu = device == "cpu";
  if (family == ModelFamily::Mdx) return (cpu ? 1400 : 3700) * kMiB;
  return (cpu ? 1100 : 2700) * kMiB;
}

std::vector<std::string> selectEvictions(std::vector<EvictionCandidate> candidates, const MemoryHeadroom& headroom,
                                         std::uint64_t needed, std::uint64_t reserve) {
  std::vector<std::string> keys;
  if (!headroom.pressure && !headroom.availableBytes) return keys;
  const std::uint64_t target = needed + reserve;
  std::uint64_t free = headroom.availableBytes.value_or(0);
  if (!headroom.pressure && free >= target) return keys;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const EvictionCandidate& a, const EvictionCandidate& b) { return a.lastUsed < b.lastUsed; });
  for (const EvictionCandidate& candidate : candidates) {
    if (candidate.inUse) continue;
    if (!headroom.pressure && free >= target) break;
    keys.push_back(candidate.key);
    free += candidate.estimatedBytes;
  }
  return keys;
}

ModelCache& ModelCache::instance() {
  static ModelCache cache;
  return cache;
}

ModelCache::ModelCache(std::function<Clock::time_point()> clock) : clock_(std::move(clock)) {}

Clock::time_point ModelCache::now() const { return clock_ ? clock_() : Clock::now(); }

void ModelCache::markInUse(Clock::time_point time) {
  for (auto& [key, entry] : table_) {
    if (inUse(entry)) entry.lastUsed = time;
  }
}

std::shared_ptr<core::OnnxModelBase> ModelCache::getOrLoad(ModelFamily family, const std::string& modelPath,
                                                           const std::string& device, const std::string& requestedPath,
                                                           const ModelParameters& parameters, const Loader& load) {
  std::lock_guard lock(mutex_);
  const std::string key = modelPath + "_" + device;
  const Clock::time_point start = now();
  const auto found = table_.find(key);
  if (found != table_.end() && found->second.family == family && found->second.parameters == parameters) {
    TSO_STEM_LOG(LogLevel::DEBUG, "Using cached model:", modelPath, "device:", device);
    found->second.lastUsed = start;
    if (!requestedPath.empty() && requestedPath != modelPath) found->second.requestedPath = requestedPath;
    return found->second.model;
  }
  ensureHeadroom(family, device);
  TSO_STEM_LOG(LogLevel::INFO, "Loading new model into cache:", modelPath, "device:", device);
  std::shared_ptr<core::OnnxModelBase> model = load();
  CachedModel entry{family,
                    modelPath,
                    requestedPath.empty() ? modelPath : requestedPath,
                    device,
                    model,
                    start,
                    estimateModelBytes(family, device),
                    parameters};
  table_.insert_or_assign(key, std::move(entry));
  return model;
}

std::shared_ptr<demucs::DemucsOnnx> ModelCache::getDemucs(const std::string& modelPath, const std::string& device,
                                                          std::int32_t sampleRate, std::uint64_t segmentFrames,
                                                          std::int32_t channels) {
  const ModelParameters parameters{sampleRate, segmentFrames, channels, {}};
  auto model = getOrLoad(ModelFamily::Demucs, modelPath, device, modelPath, parameters, [&] {
    return std::static_pointer_cast<core::OnnxModelBase>(std::make_shared<demucs::DemucsOnnx>(
        modelPath, sampleRate, static_cast<std::int64_t>(segmentFrames), channels, true, device));
  });
  return std::static_pointer_cast<demucs::DemucsOnnx>(model);
}

std::shared_ptr<mdx::MDXOnnx> ModelCache::getMdx(const std::string& modelPath, const mdx::MDXConfig& configuration,
                                                 const std::string& device, const std::string& requestedPath) {
  const ModelParameters parameters{44100, 0, 2, configuration.name};
  auto model = getOrLoad(ModelFamily::Mdx, modelPath, device, requestedPath, parameters, [&] {
    return std::static_pointer_cast<core::OnnxModelBase>(
        std::make_shared<mdx::MDXOnnx>(modelPath, configuration, 44100, 0, true, device));
  });
  return std::static_pointer_cast<mdx::MDXOnnx>(model);
}

void ModelCache::ensureHeadroom(ModelFamily family, const std::string& device) {
  if (!policy_.headroom || table_.empty()) return;
  markInUse(now());
  std::vector<EvictionCandidate> candidates;
  std::uint64_t cachedBytes = 0;
  for (const auto& [key, entry] : table_) {
    candidates.push_back({key, inUse(entry), entry.lastUsed, entry.estimatedBytes});
    cachedBytes += entry.estimatedBytes;
  }
  const MemoryHeadroom answer = policy_.headroom(device, cachedBytes);
  const std::vector<std::string> keys =
      selectEvictions(std::move(candidates), answer, estimateModelBytes(family, device), policy_.reserveBytes);
  for (const std::string& key : keys) {
    TSO_STEM_LOG(LogLevel::WARNING, "Unloading idle model for memory headroom:", key,
                 answer.pressure ? "(memory pressure)" : "");
    table_.erase(key);
  }
  if (!keys.empty() && policy_.onEvicted) policy_.onEvicted(keys);
}

std::vector<CachedModelInfo> ModelCache::listModels() {
  std::lock_guard lock(mutex_);
  const Clock::time_point time = now();
  std::vector<CachedModelInfo> rows;
  for (const auto& [key, entry] : table_) {
    const bool used = inUse(entry);
    const double idle =
        used ? 0.0
             : static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(time - entry.lastUsed).count()) / 1e9;
    rows.push_back({key, entry.modelPath, entry.device, entry.family, used, idle, entry.estimatedBytes});
  }
  return rows;
}

void ModelCache::clearAll() {
  std::lock_guard lock(mutex_);
  if (std::any_of(table_.begin(), table_.end(), [](const auto& item) { return inUse(item.second); })) {
    TSO_STEM_LOG(LogLevel::INFO, "Active processes detected. Models will be cleared after processing completes.");
  }
  table_.clear();
}

bool ModelCache::clearModel(const std::string& path) {
  std::lock_guard lock(mutex_);
  bool removed = false;
  for (auto it = table_.begin(); it != table_.end();) {
    if (hasPrefix(it->second.modelPath, path) || hasPrefix(it->second.requestedPath, path)) {
      TSO_STEM_LOG(LogLevel::INFO, "Clearing cached model:", it->first);
      it = table_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

bool ModelCache::isModelLoaded(const std::string& path) {
  std::lock_guard lock(mutex_);
  return std::any_of(table_.begin(), table_.end(), [&](const auto& item) {
    return hasPrefix(item.second.modelPath, path) || hasPrefix(item.second.requestedPath, path);
  });
}

std::size_t ModelCache::unloadIdle(std::int64_t demucsIdle, std::int64_t mdxIdle) {
  std::lock_guard lock(mutex_);
  const Clock::time_point time = now();
  markInUse(time);
  std::size_t removed = 0;
  for (auto it = table_.begin(); it != table_.end();) {
    const std::int64_t limit = it->second.family == ModelFamily::Mdx ? mdxIdle : demucsIdle;
    const std::int64_t idle = std::chrono::duration_cast<std::chrono::nanoseconds>(time - it->second.lastUsed).count();
    if (idle > limit) {
      TSO_STEM_LOG(LogLevel::INFO, "Unloading idle model:", it->first);
      it = table_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed;
}

void ModelCache::setMemoryPolicy(MemoryPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

}  // namespace tessaro::separation
