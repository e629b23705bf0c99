#pragma once
// The decoded audio of the sources of the project that plays live. Each source is decoded in
// windows (the chunks of its chunk map, or one window when it is decoded whole) on the cache's
// decoder threads or on the thread of a reader that cannot wait, kept under one byte limit with
// the least recently used windows evicted; its stems are held in segments of 308700 frames read
// from the stem cache folder. Live feeds register as readers, ask for windows ahead of the play
// position and collect them; premixes read through PremixInputs.
//
// Every operation may be called from any thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cache/premix/premix_inputs.h"
#include "engine/cache/side_files/source_index.h"

namespace tessaro::audio_engine::render {

class AudioCache final : public PremixInputs {
 public:
  using SharedPlane = std::shared_ptr<const std::vector<float>>;

  struct Options {
    std::filesystem::path stemCacheDirectory;  // empty: no stem reads
    std::shared_ptr<SourceIndex> sourceIndex;  // may be empty
    std::uint64_t chunkFrames = 88200;         // side files are written only at 88200
    std::uint32_t decoderThreads = 2;          // 0 counts as 1
    double backgroundOpenDelay = 5.0;          // seconds; negative: never open in the background
    std::uint64_t memoryLimit = 1073741824;    // bytes of decoded windows
  };

  // Frames [first, end) wanted by the time `priority` (seconds; smaller is more urgent).
  struct Request {
    std::int64_t first = 0;
    std::int64_t end = 0;
    double priority = 0;
  };

  struct DecodedWindow {
    std::string key;
    std::int64_t start = 0;
    std::int64_t frames = 0;
    SharedPlane left, right;
    // The source's generation: raised whenever it is added again (another file under its path, a
    // file that changed in place), whose windows may lie elsewhere than the earlier ones.
    std::uint64_t generation = 0;
  };

  struct HeldWindow {
    std::string key;
    std::int64_t windowKey = 0;
    bool operator==(const HeldWindow&) const = default;
  };

  explicit AudioCache(Options options);
  ~AudioCache() override;
  AudioCache(const AudioCache&) = delete;
  AudioCache& operator=(const AudioCache&) = delete;

  // Registers a source, or replaces it when the path or numbers differ or the path now names another
  // file than the one the source reads (a file renamed into place under it); nothing changes when it
  // is known as it is.
  void addSource(const std::string& key, const std::filesystem::path& path, double rate, double lastFrameTime);
  // Adds the source and asks for it to be probed in the background, most urgent priority first.
  void prefetchSource(const std::string& key, const std::filesystem::path& path, double rate, double lastFrameTime,
                      double priority);
  bool isOpen(const std::string& key) const;
  // The frames the source decodes to, its frame table read or built first when it is not open yet;
  // none while they are not known: an unknown key, a stream not ready, or a source decoded whole
  // that has not been decoded yet.
  std::optional<std::int64_t> decodedFrames(const std::string& key);
  // A streamed source's availability (0 ready, 1 not yet, 2 failed or no provider); none for
  // another or unknown key.
  std::optional<std::int32_t> streamAvailability(const std::string& key) const;
  // The notes so far: which sources could not be decoded or did not fit their chunk maps.
  std::vector<std::string> messages() const;

  void request(const std::string& key, std::int32_t channel, Request request);
  std::int32_t openReader(const std::vector<std::string>& keys);
  void addReaderKeys(std::int32_t reader, const std::vector<std::string>& keys);
  // The decoded windows of channel 0 of the reader's sources that it did not hold yet.
  std::vector<DecodedWindow> collectDecoded(std::int32_t reader);
  // The reader has consumed the source channel up to the frame; returns the channel-0 window keys
  // it no longer holds.
  std::vector<std::int64_t> advanceReader(std::int32_t reader, const std::string& key, std::int32_t channel,
                                          std::int64_t frame);
  bool isRangeHeld(std::int32_t reader, const std::string& key, std::int64_t first, std::int64_t end) const;
  bool isFrameHeld(std::int32_t reader, const std::string& key, std::int64_t frame) const;
  // Removes the reader; the windows that only it held.
  std::vector<HeldWindow> releaseReader(std::int32_t reader);
  // Removes the reader, keeping ten seconds from its last positions of the sources nobody else wants.
  void closeReader(std::int32_t reader);

  bool read(const std::string& key, std::int32_t channel, std::int64_t start, std::int64_t count, float* left,
            float* right, std::uint64_t capacity) override;
  bool stemMissIsSilence() const override { return true; }
  void releaseItem(std::uint64_t, std::uint64_t) override {}
  // The engine's read of channel 0: clears count frames of both planes, then true only when every
  // window over the range was decoded (or the range runs past the decoded end).
  bool read(const std::string& key, std::int64_t first, std::int64_t count, float* left, float* right);

  // Keeps the decoder threads from probes and background opens for that long.
  void holdBackground(std::int64_t nanoseconds);
  void clearStreamNeeds();

  void stemSegmentsSilent(const std::string& key, const std::vector<std::int32_t>& segments);
  void stemSegmentsReady(const std::string& key, const std::vector<std::int32_t>& segments);
  void clearSilentStemSegments();
  // True when nothing in the range needs waiting for.
  bool stemsReady(const std::string& key, std::int32_t channel, std::int64_t first, std::int64_t end) const;
  void setStemReadsEnabled(bool enabled);
  void setFastStemFallback(const std::string& key, bool enabled);

  class Impl;
  // The internal state, for tests that must see window states or set the clock.
  Impl& implForTesting() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::render
