#pragma once
// The audio cache's state and its internal operations (internal to the cache and its tests).
//
// Locks: M (mutex, with CV) guards everything but the internal stream cache, which S (a
// reader-writer lock) guards. S may be taken while M is held, never M while S is held. M is
// released around every decode, file access and frame-table build; whoever released it finds its
// source again by key afterwards and compares the generation (and the stem or layout counter)
// before changing anything. A FrameTable's mutex is never taken while M is held.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/codec/frames/audio_information.h"
#include "engine/codec/frames/chunk_map.h"
#include "engine/codec/decoding/decoder_pool.h"
#include "engine/codec/ffmpeg/source_file.h"
#include "engine/core/system/files.h"
#include "engine/streaming/registry/stream_provider.h"
#include "engine/synth/stream_cache.h"

namespace tessaro::audio_engine::render {

// A chunk that decoded to less than half its frames: its chunk map may not fit the file.
class SuspectChunk : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AudioCache::Impl {
 public:
  using Lock = std::unique_lock<std::mutex>;
  using SharedPlane = AudioCache::SharedPlane;

  enum WindowState : std::int32_t { idle = 0, queued = 1, decoding = 2, decoded = 3, missing = 4 };
  enum SourceState : std::int32_t { sourceAdded = 0, sourceOpening = 1, sourceOpen = 2 };

  // A source's frame table, shared by the source and every window decode of it.
  struct FrameTable {
    std::mutex mutex;
    std::shared_ptr<const codec::AudioInformation> table;  // booked; may be empty
    bool fileTried = false;
    std::atomic<bool> held{false};  // a table is there: readable under M without the mutex
  };

  // The source's file, opened by the first probe, frame-table build or decode of the source and
  // held for the source's life in the cache: every read of the source reads that one file, so a
  // file that a tag editor renames into place under the path changes nothing until the records
  // name the path again (the source is then added again), and the frame table and chunk map always
  // describe the file that is decoded. A stream URL stays a path.
  struct HeldInput {
    HeldInput(std::string sourcePath, files::CancelTest cacheClosing)
        : path(std::move(sourcePath)), closing(std::move(cacheClosing)) {}
    // Opens the file on the first call. Throws codec::AudioContextException naming the file when
    // it cannot be opened (the next call tries again). The cache's closing ends the waits of its
    // opening and of its reads (media::HeldFile::open).
    codec::SourceFile get();
    // The stamp of the held file as it was opened (not ok for a stream).
    core::FileStamp stamp();
    // True once a change to the held file altered what its readers read, or lost it (media::HeldFile).
    bool changed();
    // True when the path now names another file than the one held (renamed into place), or the held
    // one changed as changed() says; false while nothing was opened yet.
    bool namesAnotherFile();

    const std::string path;
    const files::CancelTest closing;
    std::mutex mutex;
    std::optional<codec::SourceFile> file;
  };

  struct EarlyRequest {
    double priority = 0;
    std::int64_t end = 0;
    std::int64_t first = 0;
  };

  struct Window {
    std::int64_t start = 0;
    std::int64_t frames = 0;
    std::int32_t chunkIndex = 0;
    std::int32_t state = idle;
    double priority = 0;
    std::int32_t pins = 0;
    std::uint64_t lastUse = 0;
    std::int64_t missingSince = 0;
    bool redo = false;
    SharedPlane left, right;
    std::uint64_t bytes = 0;
  };

  struct Source {
    std::uint64_t generation = 0;
    std::uint64_t stemCounter = 0;
    bool fastStemFallback = false;
    std::filesystem::path path;
    std::string pathText;  // the path's text: what is opened, noted and compared with URLs
    double rate = 0;
    double lastFrameTime = -1;
    std::int32_t state = sourceAdded;
    std::shared_ptr<const codec::ChunkMap> chunkMap;
    bool freshChunkMap = false;
    std::uint64_t layoutCounter = 0;
    std::shared_ptr<FrameTable> frameTable;
    // Made with the source; an open whose source was added again with only another last frame
    // time hands on its own, the file its chunk map came from.
    std::shared_ptr<HeldInput> input;
    // Opened again after its file changed in place, or added again after another file took its
    // path: a stored chunk map may describe the old file.
    bool fileChanged = false;
    bool prefetchWanted = false;
    double prefetchPriority = 0;
    std::int64_t backgroundOpenTime = 0;
    bool backgroundOpenDue = false;
    bool decodedWhole = false;
    bool stream = false;
    std::deque<EarlyRequest> earlyRequests;
    std::map<std::int32_t, std::map<std::int64_t, Window>> channels;
  };

  struct Planes {
    std::int64_t start = 0;
    SharedPlane left, right;
    // The decode met samples that were not finite numbers (now 0).
    bool nonFinite = false;
  };

  // What a window decode works from, copied under M.
  struct Origin {
    std::uint64_t generation = 0;
    std::uint64_t stemCounter = 0;
    bool fastStemFallback = false;
    std::filesystem::path path;
    std::string pathText;
    double rate = 0;
    bool decodedWhole = false;
    codec::ChunkMap::Chunk chunk;
    std::int32_t chunkIndex = 0;
    std::shared_ptr<const codec::ChunkMap> chunkMap;
    std::shared_ptr<FrameTable> frameTable;
    std::shared_ptr<HeldInput> input;
    std::uint64_t layoutCounter = 0;
  };

  struct Reader {
    std::int32_t id = 0;
    std::set<std::string> keys;
    std::map<std::pair<std::string, std::int32_t>, std::int64_t> positions;
    std::set<std::pair<std::string, std::int64_t>> held;
  };

  struct HeldRange {
    std::uint64_t generation = 0;
    std::uint64_t layoutCounter = 0;  // channel 0's windows are pinned only while it is unchanged
    std::int32_t channel = 0;
    std::vector<std::int64_t> windows;
  };

  explicit Impl(AudioCache::Options options);

  // Source registry. A source known with the same path and numbers stays as it is, unless its
  // input is `replaced`: its path names another file now.
  void addSource(const std::string& key, const std::filesystem::path& path, double rate, double lastFrameTime,
                 const HeldInput* replaced = nullptr);
  // The input of the source known under the key with this path when the path now names another file
  // than the input holds; null otherwise. Takes M itself, and looks at the file without it.
  std::shared_ptr<HeldInput> replacedInput(const std::string& key, const std::filesystem::path& path);
  // Removes the source with its windows, its blocks of the internal stream cache and the readers'
  // holds of its windows (a window of the source added anew is one they have not held).
  void removeSource(const std::string& key);
  // A source whose held file changed in place starts again from its path as a source added anew,
  // so that its windows, chunk map and frame table all come from the file as it is now (`opened`,
  // where the file was opened again already).
  void reopenChangedSource(const std::string& key, std::optional<codec::SourceFile> opened = std::nullopt);
  // The reads of the source's input failed as its file changed under them (the reason is what
  // failed): the source is opened again as its file is now. Quietly where the change only moved its
  // audio within the file (a tag rewritten in place), else noted, as its audio changed. Releases M
  // while it looks at the file; nothing happens when the source has another input by then.
  void restartChangedSource(Lock& lock, const std::string& key, const std::shared_ptr<HeldInput>& input,
                            const std::string& reason);
  void forgetOneIdleSource();
  void streamChanged(const std::string& url);
  bool streamReady(Source& source, double priority);

  // Windows.
  std::vector<std::int64_t> planWindows(Source& source, std::int32_t channel, std::int64_t first, std::int64_t end);
  void decodeWindow(Lock& lock, const std::string& key, std::int32_t channel, std::int64_t windowKey, bool quiet);
  std::optional<Planes> load(const std::string& key, std::int32_t channel, const Origin& origin, const Window& window);
  std::optional<Planes> loadStem(const std::string& key, std::int32_t channel, const Origin& origin,
                                 const Window& window);
  void trim(const Window* keep, std::optional<std::uint64_t> limit);
  // The caller holds S exclusively when the channel is a stem channel.
  void dropWindow(const std::string& key, std::int32_t channel, Window& window);
  void noteMessage(std::string text);

  // Opening.
  Source* open(Lock& lock, const std::string& key);
  std::pair<std::shared_ptr<const codec::ChunkMap>, bool> chunkMapFor(const std::string& key, HeldInput& input,
                                                                       double rate, FrameTable& frameTable,
                                                                       bool storedMap = true);
  std::shared_ptr<const codec::AudioInformation> frameTableOf(const std::string& key, HeldInput& input, double rate,
                                                              FrameTable& frameTable, const codec::ChunkMap* chunkMap,
                                                              const codec::ChunkMap::Chunk* chunk);
  void adoptChunkMap(const std::string& key, HeldInput& input, FrameTable& frameTable,
                     const codec::ChunkMap& chunkMap);
  void installChunkMap(Source& source, std::shared_ptr<const codec::ChunkMap> chunkMap);
  void probe(Lock& lock, const std::string& key);
  bool refitChunkMap(Lock& lock, const std::string& key, std::uint64_t generation);

  // Scheduling and reads.
  void decoderLoop(std::int32_t index);
  void scheduleWindows(Source& source, std::int32_t channel, std::int64_t first, std::int64_t end, double priority);
  HeldRange loadRange(Lock& lock, const std::string& key, std::int32_t channel, std::int64_t first, std::int64_t end,
                      bool quiet);
  void releaseHeld(const std::string& key, const HeldRange& held);
  bool readMain(const std::string& key, std::int64_t first, std::int64_t count, float* left, float* right,
                std::uint64_t capacity, bool exact);
  // One try of readMain: none when the source was added again while it read.
  std::optional<bool> readMainOnce(const std::string& key, std::int64_t first, std::int64_t count, float* left,
                                   float* right, std::uint64_t capacity, bool exact);
  void releaseBefore(const std::string& key, std::int64_t frame);
  bool readStem(const std::string& key, std::int32_t channel, std::int64_t first, std::int64_t count, float* left,
                float* right, std::uint64_t capacity);
  bool anyReaderWants(const std::string& key, const Reader* except = nullptr) const;
  bool anyReaderHolds(const std::string& key, std::int64_t windowKey, const Reader* except = nullptr) const;

  Source* find(const std::string& key);
  // Waits on CV with the "park" and "wake" trace marks around the wait.
  void park(Lock& lock);
  void parkFor(Lock& lock, std::int64_t nanoseconds);
  std::int64_t now() const { return clock(); }

  static constexpr std::size_t kMaxSources = 4096;
  static constexpr std::size_t kMaxNotes = 1000;
  static constexpr std::size_t kMaxEarlyRequests = 64;
  static constexpr std::int64_t kMissingRetryNs = 2000000000;
  // Reads of a source that was opened again while they read (its file changed).
  static constexpr int kReadAttempts = 8;
  // How long the opening of a source whose file changed while its frame table was built is tried
  // again as the file is then.
  static constexpr std::int64_t kChangingFileRestartNs = 60000000000;

  const AudioCache::Options options;
  const std::filesystem::path stemCache;
  std::function<std::int64_t()> clock;  // steady-clock nanoseconds; tests may set another

  mutable std::mutex mutex;  // M
  std::condition_variable changed;  // CV
  std::map<std::string, Source, std::less<>> sources;
  std::vector<std::string> notes;
  bool stemReadsEnabled = true;
  std::set<std::pair<std::string, std::int64_t>> silentStemSegments;
  std::uint64_t decodedBytes = 0;
  bool backgroundOpenRunning = false;
  std::int64_t holdUntil = 0;
  std::uint64_t useCounter = 0;
  bool stop = false;
  // Set as the cache closes, before its threads are joined: its held files ask it while they wait
  // for a writer's saves, and keep it for as long as they live.
  const std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
  std::int32_t nextReaderId = 0;
  std::map<std::int32_t, Reader> readers;
  std::uint64_t generationCounter = 0;

  mutable std::shared_mutex streamLock;  // S
  synth::StreamCache streamCache;

  codec::DecoderPool decoderPool{64};
  std::vector<std::thread> threads;
  std::shared_ptr<codec::StreamProvider> streamProvider;
  std::int32_t subscription = -1;
  std::weak_ptr<Impl> self;  // what the stream listener holds
};

}  // namespace tessaro::audio_engine::render
