#pragma once
// The process-wide cache of converted file impulse responses, shared by every Convolver: at most
// four entries, newest first, keyed by the asset (name, length, rate, content hash), the target
// rate, the fit length and the request code. Conversions run outside the lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/modules/asset_data.h"
#include "effects/modules/convolver/generated_ir.h"
#include "effects/modules/convolver/ir_synthesis.h"

namespace tso::convolver {

class FileIrCache {
 public:
  static constexpr std::size_t kCapacity = 4;

  // A copy of the cached response for the key, converting (and caching) it on a miss. `aborted` is
  // set when the stop check cut the conversion short; nothing is cached then.
  GeneratedIr get(const AssetData& asset, std::uint64_t assetHash, double rate, int fitSamples, int code, double ratio,
                  double length, const StopCheck& stop = {}, bool* aborted = nullptr);

  // Conversions run since the process started.
  std::uint64_t conversions() const;

 private:
  struct Entry {
    std::string assetName;
    std::int64_t assetLength = 0;
    double assetSampleRate = 0.0;
    double sampleRate = 0.0;
    std::uint64_t contentHash = 0;
    std::int32_t fitSamples = 0;
    std::int32_t code = 0;
    std::shared_ptr<const GeneratedIr> ir;
  };

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t conversions_ = 0;
};

FileIrCache& fileIrCache();

}  // namespace tso::convolver
