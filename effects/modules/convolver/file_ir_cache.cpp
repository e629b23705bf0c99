/*
 * Answers repeated requests for the same converted asset without resampling again. A lookup and an
 * insertion each take the mutex briefly, and the conversion between them holds no lock, so a long
 * build does not block other users.
 */
#include "effects/modules/convolver/file_ir_cache.h"

#include "effects/modules/convolver/file_ir.h"

namespace tso::convolver {

// ratio and length are not compared, so calls with equal fitSamples and code must also pass equal
// ratio and length. A hit does not move its entry, so eviction follows insertion age, not last
// use.
GeneratedIr FileIrCache::get(const AssetData& asset, std::uint64_t assetHash, double rate, int fitSamples, int code,
                             double ratio, double length, const StopCheck& stop, bool* aborted) {
  if (aborted != nullptr) *aborted = false;
  const std::int64_t assetLength = asset.channels.empty() ? 0 : std::int64_t(asset.channels[0].size());
  const auto matches = [&](const Entry& e) {
    return e.assetName == asset.name && e.assetLength == assetLength && e.assetSampleRate == asset.sampleRate &&
           e.sampleRate == rate && e.contentHash == assetHash && e.fitSamples == fitSamples && e.code == code;
  };
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
      if (matches(e)) return *e.ir;
  }
  // A local flag lets a cut conversion be noticed even when the caller passes no aborted pointer.
  bool cut = false;
  auto ir = std::make_shared<const GeneratedIr>(convertFileIr(asset.channels, asset.sampleRate, rate, ratio, length, stop, &cut));
  if (cut) {
    if (aborted != nullptr) *aborted = true;
    return {};
  }
  // Another thread may have inserted the same key meanwhile; lookup then returns the newer of the
  // two equal entries.
  const std::lock_guard<std::mutex> lock(mutex_);
  ++conversions_;
  entries_.insert(entries_.begin(), Entry{asset.name, assetLength, asset.sampleRate, rate, assetHash, fitSamples, code, ir});
  if (entries_.size() > kCapacity) entries_.pop_back();
  return *ir;
}

std::uint64_t FileIrCache::conversions() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return conversions_;
}

FileIrCache& fileIrCache() {
  static FileIrCache cache;
  return cache;
}

}  // namespace tso::convolver
