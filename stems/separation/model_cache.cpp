/*
 * Keeps loaded ONNX models for reuse and lets simultaneous requests for the same model share one
 * load. A request ends as a hit in the table, as a wait for another thread's load, or as a new
 * load, before which idle models may be evicted under the memory policy. mutex_ guards the table,
 * the pending loads and the policy, but is released during a load. Models are handed out as shared
 * pointers, so removing an entry ends only the cache's hold and a model in use lives on.
 */
#include "stems/separation/model_cache.h"

#include <algorithm>

#include "stems/core/logger.h"

namespace tessaro::separation {
namespace {

using core::LogLevel;

constexpr std::uint64_t kMiB = 1048576ull;

// The table itself holds one reference, so a count above 1 means that someone outside holds the
// model too.
bool inUse(const CachedModel& entry) { return entry.model.use_count() > 1; }

// A text shorter than the prefix does not match, while an empty prefix matches every text.
bool hasPrefix(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The table's key: the key text with the family and parameters, which the key text leaves out.
std::string identityOf(const std::string& key, ModelFamily family, const ModelParameters& parameters) {
  // The newline sets the key text apart from the numbers. An MDX model gives its path, an
  // underscore and the device, then on the second line the family number and, for example, 44100 0
  // 2 mdx_vocals.
  return key + '\n' + std::to_string(static_cast<std::int32_t>(family)) + ' ' + std::to_string(parameters.sampleRate) +
         ' ' + std::to_string(parameters.segmentFrames) + ' ' + std::to_string(parameters.channels) + ' ' +
         parameters.mdxConfiguration;
}

}  // namespace

// Any device text other than "cpu" gets the larger figure, "auto" included. The 64-bit kMiB keeps
// the product from overflowing an int: 3700 MiB are 3879731200 bytes.
std::uint64_t estimateModelBytes(ModelFamily family, const std::string& device) {
  const bool cpu = device == "cpu";
  if (family == ModelFamily::Mdx) return (cpu ? 1400 : 3700) * kMiB;
  return (cpu ? 1100 : 2700) * kMiB;
}

std::uint64_t loadedModelBytes(ModelFamily family, const std::string& device, const core::OnnxModelBase& model) {
  // An estimate of 1100 MiB with a 1300 MiB file and 50 MiB of buffers gives 1350 MiB.
  return std::max(estimateModelBytes(family, device), model.modelFileBytes()) + model.bufferBytes();
}

// Picks idle models, longest unused first, until the free memory reaches needed plus reserve. With
// 1000 free, 2700 needed and 500 reserved the target is 3200; idle models of 1400 each raise the
// free memory to 2400 and then 3800, so two go and a third stays. Under pressure every idle model
// goes, whatever the target.
std::vector<std::string> selectEvictions(std::vector<EvictionCandidate> candidates, const MemoryHeadroom& headroom,
                                         std::uint64_t needed, std::uint64_t reserve) {
  std::vector<std::string> keys;
  // With neither pressure nor a reading of the free memory there is no ground for evicting
  // anything.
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

// Idle time therefore counts from the last moment a model was seen in use, not from when it was
// handed out. The caller must hold mutex_.
void ModelCache::markInUse(Clock::time_point time) {
  for (auto& [key, entry] : table_) {
    if (inUse(entry)) entry.lastUsed = time;
  }
}

ModelCache::SharedModel ModelCache::getOrLoad(ModelFamily family, const std::string& modelPath,
                                              const std::string& device, const std::string& requestedPath,
                                              const ModelParameters& parameters, const Loader& load) {
  const std::string key = modelPath + "_" + device;
  const std::string identity = identityOf(key, family, parameters);
  std::unique_lock lock(mutex_);
  const Clock::time_point start = now();
  if (const auto found = table_.find(identity); found != table_.end()) {
    TSO_STEM_LOG(LogLevel::DEBUG, "Using cached model:", modelPath, "device:", device);
    found->second.lastUsed = start;
    // Remembering the path the caller asked for lets clearModel and isModelLoaded find the entry
    // by either path.
    if (!requestedPath.empty() && requestedPath != modelPath) found->second.requestedPath = requestedPath;
    return found->second.model;
  }
  if (const auto loading = loading_.find(identity); loading != loading_.end()) {
    // The same model is loading: wait for that load alone, without the lock, and share its outcome.
    const std::shared_future<SharedModel> outcome = loading->second->shared;
    lock.unlock();
    TSO_STEM_LOG(LogLevel::DEBUG, "Waiting for the model being loaded:", modelPath, "device:", device);
    // Rethrows the loading thread's exception if that load failed.
    SharedModel model = outcome.get();
    lock.lock();
    // Looked up afresh, as the entry may have been cleared or evicted while the lock was free; the
    // model is returned either way.
    if (const auto found = table_.find(identity); found != table_.end()) {
      found->second.lastUsed = now();
      if (!requestedPath.empty() && requestedPath != modelPath) found->second.requestedPath = requestedPath;
    }
    return model;
  }
  const std::vector<std::string> evicted = ensureHeadroom(family, device);
  auto pending = std::make_shared<PendingLoad>();
  pending->modelPath = modelPath;
  pending->requestedPath = requestedPath.empty() ? modelPath : requestedPath;
  pending->estimatedBytes = estimateModelBytes(family, device);
  // Entered before the lock is released, so a second request for the same identity finds this load
  // instead of starting its own.
  loading_.emplace(identity, pending);
  // The callback is copied under the lock, since setMemoryPolicy can replace the policy once it is
  // released.
  const auto notifyEvicted = evicted.empty() ? nullptr : policy_.onEvicted;
  lock.unlock();
  if (notifyEvicted) notifyEvicted(evicted);

  TSO_STEM_LOG(LogLevel::INFO, "Loading new model into cache:", modelPath, "device:", device);
  SharedModel model;
  try {
    model = load();
  } catch (...) {
    lock.lock();
    // Erased before the exception is published: those already waiting share the failure, while a
    // later request starts a new load.
    loading_.erase(identity);
    lock.unlock();
    pending->outcome.set_exception(std::current_exception());
    throw;
  }
  lock.lock();
  loading_.erase(identity);
  // A clear during the load sets this flag. The requesters still get their model, but it does not
  // enter the table.
  if (!pending->discarded) {
    table_.insert_or_assign(identity, CachedModel{key, family, modelPath, pending->requestedPath, device, model, start,
                                                  loadedModelBytes(family, device, *model), parameters});
  }
  lock.unlock();
  // Published after the table entry is made, so that a waiter can find the entry and refresh it.
  pending->outcome.set_value(model);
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
  // The family is part of the identity, so an entry found here was made by the Demucs loader and
  // the cast back fits.
  return std::static_pointer_cast<demucs::DemucsOnnx>(model);
}

std::shared_ptr<mdx::MDXOnnx> ModelCache::getMdx(const std::string& modelPath, const mdx::MDXConfig& configuration,
                                                 const std::string& device, const std::string& requestedPath) {
  // Only the configuration's name enters the identity, so two configurations of the same name
  // would share one model.
  const ModelParameters parameters{44100, 0, 2, configuration.name};
  auto model = getOrLoad(ModelFamily::Mdx, modelPath, device, requestedPath, parameters, [&] {
    return std::static_pointer_cast<core::OnnxModelBase>(
        std::make_shared<mdx::MDXOnnx>(modelPath, configuration, 44100, 0, true, device));
  });
  return std::static_pointer_cast<mdx::MDXOnnx>(model);
}

// Runs with mutex_ held by the caller and returns the key texts of the evicted models, while the
// table is searched by identity.
std::vector<std::string> ModelCache::ensureHeadroom(ModelFamily family, const std::string& device) {
  if (!policy_.headroom || (table_.empty() && loading_.empty())) return {};
  markInUse(now());
  std::vector<EvictionCandidate> candidates;
  std::uint64_t cachedBytes = 0;
  for (const auto& [identity, entry] : table_) {
    candidates.push_back({identity, inUse(entry), entry.lastUsed, entry.estimatedBytes});
    cachedBytes += entry.estimatedBytes;
  }
  // Models still loading will hold their memory soon.
  for (const auto& [identity, pending] : loading_) cachedBytes += pending->estimatedBytes;
  const MemoryHeadroom answer = policy_.headroom(device, cachedBytes);
  std::vector<std::string> keys;
  for (const std::string& identity :
       selectEvictions(std::move(candidates), answer, estimateModelBytes(family, device), policy_.reserveBytes)) {
    // Copied out first, because the erase below destroys the entry that owns it.
    const std::string key = table_.at(identity).key;
    TSO_STEM_LOG(LogLevel::WARNING, "Unloading idle model for memory headroom:", key,
                 answer.pressure ? "(memory pressure)" : "");
    table_.erase(identity);
    keys.push_back(key);
  }
  return keys;
}

std::vector<CachedModelInfo> ModelCache::listModels() {
  std::lock_guard lock(mutex_);
  const Clock::time_point time = now();
  std::vector<CachedModelInfo> rows;
  for (const auto& [identity, entry] : table_) {
    const bool used = inUse(entry);
    // Seconds, with fractions kept: 2500000000 ns become 2.5. A model in use reports 0.
    const double idle =
        used ? 0.0
             : static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(time - entry.lastUsed).count()) / 1e9;
    rows.push_back({entry.key, entry.modelPath, entry.device, entry.family, used, idle, entry.estimatedBytes});
  }
  return rows;
}

void ModelCache::clearAll() {
  std::lock_guard lock(mutex_);
  if (std::any_of(table_.begin(), table_.end(), [](const auto& item) { return inUse(item.second); })) {
    TSO_STEM_LOG(LogLevel::INFO, "Active processes detected. Models will be cleared after processing completes.");
  }
  // Entries in use are dropped as well; their holders keep the models alive until they let go.
  table_.clear();
  for (auto& [identity, pending] : loading_) pending->discarded = true;
}

// Matches by prefix on either path, so a folder clears all models below it. Models still loading
// count as removed too, since marking them keeps them out of the table.
bool ModelCache::clearModel(const std::string& path) {
  std::lock_guard lock(mutex_);
  bool removed = false;
  for (auto it = table_.begin(); it != table_.end();) {
    if (hasPrefix(it->second.modelPath, path) || hasPrefix(it->second.requestedPath, path)) {
      TSO_STEM_LOG(LogLevel::INFO, "Clearing cached model:", it->second.key);
      it = table_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  for (auto& [identity, pending] : loading_) {
    if (hasPrefix(pending->modelPath, path) || hasPrefix(pending->requestedPath, path)) {
      pending->discarded = true;
      removed = true;
    }
  }
  return removed;
}

// Looks at the table alone, so a model that is still loading does not count.
bool ModelCache::isModelLoaded(const std::string& path) {
  std::lock_guard lock(mutex_);
  return std::any_of(table_.begin(), table_.end(), [&](const auto& item) {
    return hasPrefix(item.second.modelPath, path) || hasPrefix(item.second.requestedPath, path);
  });
}

// Both limits are in nanoseconds. Models in use are refreshed first and so have an idle time of 0,
// which keeps them for any limit of 0 or more, because only a longer idle time unloads.
std::vector<std::string> ModelCache::unloadIdle(std::int64_t demucsIdle, std::int64_t mdxIdle) {
  std::lock_guard lock(mutex_);
  const Clock::time_point time = now();
  markInUse(time);
  std::vector<std::string> removed;
  for (auto it = table_.begin(); it != table_.end();) {
    const std::int64_t limit = it->second.family == ModelFamily::Mdx ? mdxIdle : demucsIdle;
    const std::int64_t idle = std::chrono::duration_cast<std::chrono::nanoseconds>(time - it->second.lastUsed).count();
    if (idle > limit) {
      TSO_STEM_LOG(LogLevel::INFO, "Unloading idle model:", it->second.key);
      removed.push_back(it->second.key);
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

// Takes effect at the next load that checks for headroom; a policy without a headroom function
// turns evictions off.
void ModelCache::setMemoryPolicy(MemoryPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

}  // namespace tessaro::separation
