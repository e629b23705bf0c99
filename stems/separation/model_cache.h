#pragma once
// The process-wide cache of loaded separation models. A model is loaded once per model file, device
// text and model type, and shared by every job that asks for it; a job keeps its model alive by its
// own reference, so clearing never waits for a job. An optional memory policy unloads idle models
// before a load when memory runs short, and idle models are unloaded after a time.
//
// An entry is one family with one set of parameters (Demucs rate, segment and channels; MDX
// configuration), so Demucs and its fast variant, or an MDX file as vocals and as instrumental,
// live side by side. The key text the cache shows is the model path, "_" and the device text.
//
// A model loads outside the cache's lock: status, idle unloading and clearing never wait for a
// load, loads of other models run beside it, and a get of the same model waits for that load alone
// (and shares its model, or its failure).
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "stems/core/onnx/onnx_model_base.h"
#include "stems/demucs/demucs_onnx.h"
#include "stems/mdx/mdx_config.h"
#include "stems/mdx/mdx_onnx.h"
#include "stems/separation/model_type.h"

namespace tessaro::separation {

using Clock = std::chrono::steady_clock;

// What a model was loaded with, beyond its family, file and device.
struct ModelParameters {
  std::int32_t sampleRate = 0;
  std::uint64_t segmentFrames = 0;
  std::int32_t channels = 0;
  std::string mdxConfiguration;  // the MDX configuration's name; empty for Demucs
  bool operator==(const ModelParameters&) const = default;
};

struct CachedModel {
  std::string key;  // the text shown: model path, "_", device
  ModelFamily family = ModelFamily::Demucs;
  std::string modelPath;      // the file that was loaded
  std::string requestedPath;  // the file asked for (the vocals file after the processor fallback)
  std::string device;
  std::shared_ptr<core::OnnxModelBase> model;
  Clock::time_point lastUsed;
  std::uint64_t estimatedBytes = 0;  // the family's estimate, or the model file when larger, and its buffers
  ModelParameters parameters;
};

struct CachedModelInfo {
  std::string key;
  std::string modelPath;
  std::string device;
  ModelFamily family = ModelFamily::Demucs;
  bool inUse = false;
  double idleSeconds = 0.0;  // 0 while in use
  std::uint64_t estimatedBytes = 0;
};

struct MemoryHeadroom {
  std::optional<std::uint64_t> availableBytes;  // empty when unknown
  bool pressure = false;
};

struct MemoryPolicy {
  std::function<MemoryHeadroom(const std::string& device, std::uint64_t cachedBytes)> headroom;
  std::uint64_t reserveBytes = 2147483648ull;
  std::function<void(const std::vector<std::string>& keys)> onEvicted;
};

struct EvictionCandidate {
  std::string key;
  bool inUse = false;
  Clock::time_point lastUsed;
  std::uint64_t estimatedBytes = 0;
};

// Fixed estimates: Demucs 1100 MiB on "cpu", 2700 MiB elsewhere; MDX 1400 and 3700 MiB. Only the
// exact text "cpu" counts as the processor.
std::uint64_t estimateModelBytes(ModelFamily family, const std::string& device);
// What a loaded model counts in the budget: the fixed estimate, or its model file when that is
// larger, and the buffers it keeps between runs on top.
std::uint64_t loadedModelBytes(ModelFamily family, const std::string& device, const core::OnnxModelBase& model);

// The keys to unload so that `needed` plus `reserve` bytes are free: none without pressure when the
// free figure is unknown or enough; else idle candidates, oldest first, until enough is free (under
// pressure every idle one).
std::vector<std::string> selectEvictions(std::vector<EvictionCandidate> candidates, const MemoryHeadroom& headroom,
                                         std::uint64_t needed, std::uint64_t reserve);

class ModelCache {
 public:
  // The process-wide cache, created on first use.
  static ModelCache& instance();

  // A cache of its own, reading the time from `clock` (steady_clock::now when empty).
  explicit ModelCache(std::function<Clock::time_point()> clock = {});
  ModelCache(const ModelCache&) = delete;
  ModelCache& operator=(const ModelCache&) = delete;

  // Get-or-load; a load failure leaves its exception and inserts nothing.
  std::shared_ptr<demucs::DemucsOnnx> getDemucs(const std::string& modelPath, const std::string& device,
                                                std::int32_t sampleRate, std::uint64_t segmentFrames,
                                                std::int32_t channels);
  std::shared_ptr<mdx::MDXOnnx> getMdx(const std::string& modelPath, const mdx::MDXConfig& configuration,
                                       const std::string& device, const std::string& requestedPath);

  std::vector<CachedModelInfo> listModels();
  // Both also keep the models still loading out of the table once they are loaded.
  void clearAll();
  // Removes every entry whose model path or requested path begins with `path`.
  bool clearModel(const std::string& path);
  bool isModelLoaded(const std::string& path);
  // Removes entries idle for longer than their family's limit (nanoseconds); returns their keys.
  std::vector<std::string> unloadIdle(std::int64_t demucsIdle, std::int64_t mdxIdle);
  void setMemoryPolicy(MemoryPolicy policy);

 private:
  using Loader = std::function<std::shared_ptr<core::OnnxModelBase>()>;
  using SharedModel = std::shared_ptr<core::OnnxModelBase>;
  // A load under way: its estimate (counted as cached), its paths (for clearing) and its outcome.
  struct PendingLoad {
    std::string modelPath;
    std::string requestedPath;
    std::uint64_t estimatedBytes = 0;
    bool discarded = false;  // cleared while loading: the model goes to its callers only
    std::promise<SharedModel> outcome;
    std::shared_future<SharedModel> shared = outcome.get_future().share();
  };

  SharedModel getOrLoad(ModelFamily family, const std::string& modelPath, const std::string& device,
                        const std::string& requestedPath, const ModelParameters& parameters, const Loader& load);
  // With the mutex held: unloads idle entries when the policy finds too little memory; returns the
  // keys unloaded, for the policy's notice once the mutex is released.
  std::vector<std::string> ensureHeadroom(ModelFamily family, const std::string& device);
  Clock::time_point now() const;
  void markInUse(Clock::time_point time);

  std::mutex mutex_;
  // By identity (key, family and parameters), not by the key text alone.
  std::unordered_map<std::string, CachedModel> table_;
  std::unordered_map<std::string, std::shared_ptr<PendingLoad>> loading_;
  MemoryPolicy policy_;
  std::function<Clock::time_point()> clock_;
};

}  // namespace tessaro::separation
