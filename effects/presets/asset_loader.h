#pragma once
// Finds the audio files that presets name as assets in the loader's search directories, decodes them
// with JUCE's audio format readers and shares the decoded audio between the racks that use it.
//
// A name is outside input: it resolves only to a file inside one of the search directories, after
// ".." and symbolic links are resolved. Decoded files stay cached while they are unchanged on disk;
// files that no rack holds any more are dropped, least recently used first, beyond the cache's bound.
// load runs on the threads that compile presets, never on an audio thread; several may run at once.
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "effects/modules/asset_data.h"

namespace tso {

using AssetResolver = std::function<std::shared_ptr<const AssetData>(const std::string&, std::string&)>;

class AssetLoader {
 public:
  static constexpr std::size_t kDefaultCacheBytes = std::size_t(256) << 20;
  static constexpr double kMaxSeconds = 60.0;
  // The rates an asset may have: what audio interfaces and FLAC streams use, and no more. A header
  // may claim any rate, and the 60-second limit alone would let it reserve gigabytes.
  static constexpr double kMinSampleRate = 1000.0;
  static constexpr double kMaxSampleRate = 768000.0;

  explicit AssetLoader(std::size_t cacheBytes = kDefaultCacheBytes);
  AssetLoader(const AssetLoader&) = delete;
  AssetLoader& operator=(const AssetLoader&) = delete;

  // Calls load on this loader, which must outlive it.
  AssetResolver resolver();
  // The decoded asset, or empty with a message in `error`.
  std::shared_ptr<const AssetData> load(const std::string& name, std::string& error);
  // The resolved path of a name inside a search directory, or empty.
  std::string findFile(const std::string& name) const;
  void setSearchDirectories(std::vector<std::string> directories);
  std::vector<std::string> searchDirectories() const;
  void setTempo(double bpm);

 private:
  struct Entry {
    std::int64_t fileSize = 0;
    juce::Time modificationTime;
    std::shared_ptr<const AssetData> data;
    std::size_t bytes = 0;
    std::uint64_t lastUse = 0;
  };

  void trimCache(const std::string& fresh);

  mutable std::mutex lock_;
  std::vector<std::string> searchDirectories_;
  double tempo_ = 0.0;
  std::map<std::string, Entry> cache_;
  juce::AudioFormatManager formats_;
  std::size_t cacheBytes_;
  std::uint64_t useCounter_ = 0;
};

}  // namespace tso
