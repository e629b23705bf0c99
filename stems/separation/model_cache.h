#pragma once
// The process-wide cache of loaded separation models. A model is loaded once per model file and
// device text and shared by every job that asks for it; a job keeps its model alive by its own
// reference, so clearing never waits for a job. An optional memory policy unloads idle models
// before a load when memory runs short, and idle models are unloaded after a time.
//
// An entry is reused only by a request of the same family with the same parameters (Demucs rate,
// segment and channels; MDX configuration); any other request under its key replaces it. The key
// text is the model path, "_" and the device text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "stems/core/onnx_model_base.h"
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
  ModelFamily family = ModelFamily::Demucs;
  std::string modelPath;      // the file that was loaded
  std::string requestedPath;  // the file asked for (the vocals file after the processor fallback)
  std::string device;
  std::shared_ptr<core::OnnxModelBase> model;
  Clock::time_point lastUsed;
  std::uint64_t estimatedBytes = 0;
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
  void clearAll();
  // Removes every entry whose model path or requested path begins with `path`.
  bool clearModel(const std::string& path);
  bool isModelLoaded(const std::string& path);
  // Removes entries idle for longer than their family's limit (nanoseconds); returns how many.
  std::size_t unloadIdle(std::int64_t demucsIdle, std::int64_t mdxIdle);
  void setMemoryPolicy(MemoryPolicy policy);

 private:
  using Loader = std::function<std::shared_ptr<core::OnnxModelBase>()>;
  std::shared_ptr<core::OnnxModelBase> getOrLoad(ModelFamily family, const std::string& modelPath,
                                                 const std::string& device, const std::string& requestedPath,
                                                 const ModelParameters& parameters, const Loader& load);
  // With the mutex held: unloads idle entries when the policy finds too little memory.
  void ensureHeadroom(ModelFamily family, const std::string& device);
  Clock::time_point now() const;
  void markInUse(Clock::time_point time);

  std::mutex mutex_;
  std::unordered_map<std::string, CachedModel> table_;
  MemoryPolicy policy_;
  std::function<Clock::time_point()> clock_;
};

}  // namespace tessaro::separation
