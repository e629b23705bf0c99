// Opening a source of the audio cache: its chunk map from the source index or built from its frame
// table (loaded from the frame-table file where it can), or decoding it whole; probes, background
// opens and refits of chunk maps that do not fit.
#include <exception>

#include "engine/cache/live/audio_cache_impl.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/trace/trace_scope.h"

namespace tessaro::audio_engine::render {
namespace {

// Chunk maps and frame tables go to the source index only at this chunk length. Those made with
// another length serve this run from memory and are not stored.
constexpr std::uint64_t kSideFileChunkFrames = 88200;

// Counts the table's bytes under the chunk map category for the source's owner id. The table must
// not be null, as its size is asked straight away.
std::shared_ptr<const codec::AudioInformation> bookTable(std::shared_ptr<const codec::AudioInformation> table,
                                                        const std::string& key) {
  // Read before the move below empties the pointer. A negative size counts as 0 instead of
  // wrapping to a huge unsigned one.
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(table->memoryBytes(), 0));
  return core::memory::booked(std::move(table), core::memory::Category::chunkMaps, bytes,
                              core::memory::ownerId("live:" + key));
}

std::int32_t rateOf(double rate) { return core::saturatingCast<std::int32_t>(rate); }

}  // namespace

// The mutex stays held through the opening, so threads that ask at the same time share one opened
// file.
codec::SourceFile AudioCache::Impl::HeldInput::get() {
  std::lock_guard hold(mutex);
  if (!file) file = codec::holdSourceFile(path, closing);
  return *file;
}

bool AudioCache::Impl::HeldInput::changed() {
  std::lock_guard hold(mutex);
  return file && file->held && file->held->changed();
}

bool AudioCache::Impl::HeldInput::namesAnotherFile() {
  // Copied out under the mutex and asked after its release, so looking at the path does not hold
  // up get() or stamp(). The shared pointer keeps the file alive meanwhile.
  std::shared_ptr<const media::HeldFile> held;
  {
    std::lock_guard hold(mutex);
    if (file) held = file->held;
  }
  return held && held->namesAnotherFile(path);
}

core::FileStamp AudioCache::Impl::HeldInput::stamp() {
  std::lock_guard hold(mutex);
  return file && file->held ? codec::stampOf(*file->held) : core::FileStamp{};
}

// Called and left with M held, though M may be released in between, so pointers to sources taken
// earlier must be looked up again. One caller marks the source as opening and works without M
// while others park, and each pass finds the source afresh. Null means an unknown key or a stream
// that is not ready.
AudioCache::Impl::Source* AudioCache::Impl::open(Lock& lock, const std::string& key) {
  // Kept across the passes of the loop, so the time limit covers all restarts together, not each
  // one.
  std::optional<std::int64_t> firstRestart;
  for (;;) {
    Source* source = find(key);
    if (source == nullptr) return nullptr;
    if (source->state == sourceOpen) return source;
    if (source->stream) {
      if (!streamProvider) return nullptr;
      // The state is left as it was, so a later call simply asks again. The provider only learns
      // how urgent the stream is.
      if (streamProvider->availability(source->pathText, nullptr) != 0) {
        streamProvider->setPriority(source->pathText, source->prefetchPriority);
        return nullptr;
      }
    }
    if (source->state == sourceOpening) {
      park(lock);
      continue;
    }
    // Claims the opening before M is released. Without it a second thread would build the same
    // chunk map.
    source->state = sourceOpening;
    const std::filesystem::path path = source->path;
    const double rate = source->rate;
    const std::uint64_t generation = source->generation;
    const std::shared_ptr<FrameTable> frameTable = source->frameTable;
    const std::shared_ptr<HeldInput> input = source->input;
    const bool storedMap = !source->fileChanged;
    lock.unlock();
    std::shared_ptr<const codec::ChunkMap> chunkMap;
    bool fresh = false;
    std::string reason;
    // A failure is kept as text, not passed on: without a chunk map the source is either
    // restarted, when its file changed, or decoded whole.
    try {
      std::tie(chunkMap, fresh) = chunkMapFor(key, *input, rate, *frameTable, storedMap);
    } catch (const std::exception& error) {
      reason = error.what();
    }
    // Looked at without M: a change is looked at once the file rests.
    const bool inputChanged = !chunkMap && input->changed();
    lock.lock();
    source = find(key);
    // The result is thrown away when the source is gone, or was added again with another path or
    // rate or is already being opened by someone else. Added again with only another last frame
    // time, it still takes this map. Waiters are woken because the source they waited for may no
    // longer exist.
    if (source == nullptr ||
        (source->generation != generation && (source->path != path || source->rate != rate || source->state == sourceOpening))) {
      changed.notify_all();
      continue;
    }
    // The first change sets the start, so the difference below is 0 and a restart follows. A build
    // that fails from a change 61 seconds later is past the 60 second limit and falls through to
    // decoding whole.
    if (!firstRestart && inputChanged) firstRestart = now();
    if (inputChanged && source->input == input && now() - *firstRestart < kChangingFileRestartNs) {
      // Its file changed while its frame table was built: it is opened again as the file is now
      // (while others wait, as for its opening). A tagger's writes in turn straddle every build
      // of the table until it has finished; a file that is written on for longer is decoded whole.
      restartChangedSource(lock, key, input, reason);
      changed.notify_all();
      continue;
    }
    // A source added again with only another last frame time reads the file its map was made from.
    source->input = input;
    if (chunkMap && !chunkMap->chunks.empty()) {
      source->freshChunkMap = fresh;
      installChunkMap(*source, std::move(chunkMap));
    } else {
      source->decodedWhole = true;
      if (!reason.empty()) {
        noteMessage("no frame table for " + source->pathText + " (decoded whole): " + reason);
      }
      // One window at key 0 stands for the whole source, its length left at 0 until a decode tells
      // it. Decoded windows are taken off the byte count before they are cleared, or the count
      // would stay too high for good.
      auto& windows = source->channels[0];
      for (auto& [windowKey, window] : windows) {
        if (window.state == decoded) decodedBytes -= window.bytes;
      }
      windows.clear();
      windows[0] = Window{};
    }
    source->state = sourceOpen;
    {
      // S is taken while M is held, which the lock order allows, and is released before windows
      // are scheduled.
      std::unique_lock streamGuard(streamLock);
      streamCache.setSampleRate(key, source->rate);
      streamCache.setDuration(key, 0, source->lastFrameTime);
    }
    // These requests came before there were windows to schedule. Moving them out leaves the queue
    // empty, so none is scheduled twice.
    const std::deque<EarlyRequest> early = std::exchange(source->earlyRequests, {});
    for (const EarlyRequest& request : early) scheduleWindows(*source, 0, request.first, request.end, request.priority);
    changed.notify_all();
    return source;
  }
}

// Runs without M, as it may read files and build a table. The flag is true when the map was built
// here and false when it was stored. A null map makes open() decode the source whole.
std::pair<std::shared_ptr<const codec::ChunkMap>, bool> AudioCache::Impl::chunkMapFor(const std::string& key,
                                                                                      HeldInput& input, double rate,
                                                                                      FrameTable& frameTable,
                                                                                      bool storedMap) {
  if (options.sourceIndex && storedMap) {
    if (auto stored = options.sourceIndex->chunkMap(key, rateOf(rate))) {
      auto chunkMap = std::make_shared<const codec::ChunkMap>(std::move(*stored));
      adoptChunkMap(key, input, frameTable, *chunkMap);
      return {std::move(chunkMap), false};
    }
  }
  const auto table = frameTableOf(key, input, rate, frameTable, nullptr, nullptr);
  if (!table || table->entries().empty()) return {nullptr, false};
  auto chunkMap = std::make_shared<const codec::ChunkMap>(
      codec::chunkMapOf(*table, rateOf(rate), static_cast<std::int64_t>(options.chunkFrames)));
  if (options.sourceIndex && options.chunkFrames == kSideFileChunkFrames) {
    options.sourceIndex->storeChunkMap(key, *chunkMap);
  }
  adoptChunkMap(key, input, frameTable, *chunkMap);
  return {std::move(chunkMap), true};
}

// Tries the table in memory, then the stored one, then builds it from the file. The table's mutex
// is held throughout, so a second caller waits and takes the finished table. With a chunk given, a
// reduced table serves only if it can decode that chunk.
std::shared_ptr<const codec::AudioInformation> AudioCache::Impl::frameTableOf(
    const std::string& key, HeldInput& input, double rate, FrameTable& frameTable, const codec::ChunkMap* chunkMap,
    const codec::ChunkMap::Chunk* chunk) {
  std::unique_lock holder(frameTable.mutex);
  if (frameTable.table && (chunk == nullptr || frameTable.table->canDecodeChunk(*chunk))) return frameTable.table;
  // Opened first, so that a stored table is taken only for the file that the source reads.
  const codec::SourceFile file = input.get();
  // The index is asked once per frame table. A stored table that cannot decode the chunk is passed
  // over and the full one is built.
  if (options.sourceIndex && !frameTable.fileTried) {
    frameTable.fileTried = true;
    const core::FileStamp stamp = file.held ? codec::stampOf(*file.held) : core::FileStamp{};
    auto stored = options.sourceIndex->frameTable(key, stamp, rateOf(rate));
    if (stored && (chunk == nullptr || stored->canDecodeChunk(*chunk))) {
      frameTable.table = bookTable(std::move(stored), key);
      frameTable.held = true;
      return frameTable.table;
    }
  }
  std::shared_ptr<const codec::AudioInformation> built;
  {
    core::trace::Scope scope("frame table", "rate", rateOf(rate));
    built = bookTable(std::make_shared<const codec::AudioInformation>(file, rateOf(rate)), key);
  }
  frameTable.table = built;
  // Lets code that holds M see that a table is there, as it must not take this mutex.
  frameTable.held = true;
  // adoptChunkMap locks the same mutex, so keeping it here would deadlock. It may shrink or drop
  // the shared table, but the caller still gets the full one just built.
  holder.unlock();
  if (chunkMap != nullptr) adoptChunkMap(key, input, frameTable, *chunkMap);
  return built;
}

// Once the chunks are known the full table is no longer needed. A source at its own rate drops it,
// and a resampled one keeps only the entries its chunks start from. An already reduced table is
// left alone, so a repeated call does no harm.
void AudioCache::Impl::adoptChunkMap(const std::string& key, HeldInput& input, FrameTable& frameTable,
                                     const codec::ChunkMap& chunkMap) {
  std::lock_guard holder(frameTable.mutex);
  const auto table = frameTable.table;
  if (!table || table->reduced()) return;
  if (!table->resamples()) {
    // At its own rate a source's chunks decode by time stamps without the table.
    frameTable.table.reset();
    frameTable.held = false;
    return;
  }
  // Done while the full table is still at hand, before the reduced one replaces it.
  if (options.sourceIndex && options.chunkFrames == kSideFileChunkFrames) {
    // Stamped as the file the table was built from, whatever the path names by now.
    options.sourceIndex->storeFrameTable(key, input.stamp(), *table, chunkMap);
  }
  auto reduced = std::make_shared<const codec::AudioInformation>(
      table->toRecord(codec::chunkStartEntries(chunkMap, table->entries())));
  frameTable.table = bookTable(std::move(reduced), key);
}

// The caller holds M. Windows are laid end to end and keyed by their first frame: chunks of 88200,
// 88200 and 50000 frames get the keys 0, 88200 and 176400.
void AudioCache::Impl::installChunkMap(Source& source, std::shared_ptr<const codec::ChunkMap> chunkMap) {
  auto& windows = source.channels[0];
  for (auto& [windowKey, window] : windows) {
    if (window.state == decoded) decodedBytes -= window.bytes;
  }
  windows.clear();
  std::int64_t start = 0;
  for (std::size_t i = 0; i < chunkMap->chunks.size(); ++i) {
    Window& window = windows[start];
    window.start = start;
    window.frames = chunkMap->chunks[i].sampleLength;
    window.chunkIndex = static_cast<std::int32_t>(i);
    start += chunkMap->chunks[i].sampleLength;
  }
  // Worked out before the map is moved away: room for 100 chunks is booked as 3200 bytes.
  const std::uint64_t bytes = 32 * chunkMap->chunks.capacity();
  source.chunkMap = core::memory::booked(std::move(chunkMap), core::memory::Category::chunkMaps, bytes, 0);
  // Whoever remembers the earlier count can tell that the windows it pinned or decoded for were
  // replaced.
  ++source.layoutCounter;
}

// Entered and left with M held. Warms a decoder for the source, then opens it at once or sets a
// time for a background open.
void AudioCache::Impl::probe(Lock& lock, const std::string& key) {
  Source* source = find(key);
  if (source == nullptr) return;
  const std::shared_ptr<HeldInput> input = source->input;
  const double rate = source->rate;
  const std::int32_t rate32 = rateOf(rate);
  lock.unlock();
  bool openNow = false;
  std::int32_t ownRate = 0;
  try {
    core::trace::Scope scope("source open", "rate", rate32);
    ownRate = decoderPool.warm(input->get(), rate32);
    // With a project rate of 48000, a file at 44100 is opened now, and so is one at 48000 with a
    // stored chunk map. One at 48000 without a map has its open put off.
    openNow = ownRate != rate32 || (options.sourceIndex && options.sourceIndex->chunkMap(key, rate32));
  } catch (const std::exception&) {
    lock.lock();
    return;
  }
  lock.lock();
  if (!openNow) {
    // A delay of 5.0 puts the open 5000000000 nanoseconds from now. A negative one sets no time at
    // all.
    if (options.backgroundOpenDelay >= 0) {
      if (Source* again = find(key)) {
        again->backgroundOpenTime =
            now() + core::saturatingCast<std::int64_t>(options.backgroundOpenDelay * 1e9);
        again->backgroundOpenDue = true;
      }
    }
    return;
  }
  Source* opened = open(lock, key);
  if (ownRate == rate32 || opened == nullptr || opened->decodedWhole || !opened->chunkMap) return;
  // A resampled source keeps its reduced frame table, stored for the next run.
  const std::shared_ptr<FrameTable> frameTable = opened->frameTable;
  // Copied while M is held, since the source may be removed once it is released.
  const std::shared_ptr<const codec::ChunkMap> chunkMap = opened->chunkMap;
  const std::shared_ptr<HeldInput> openedInput = opened->input;
  lock.unlock();
  try {
    // A failure here is ignored, as the source is already open and the table is only made ready
    // ahead of its use.
    frameTableOf(key, *openedInput, rate, *frameTable, chunkMap.get(), nullptr);
  } catch (const std::exception&) {
  }
  lock.lock();
}

// False means the present chunk map stays. True means the layout was replaced, or the source is
// gone or was added again, so the caller must look it up anew.
bool AudioCache::Impl::refitChunkMap(Lock& lock, const std::string& key, std::uint64_t generation) {
  Source* source = find(key);
  if (source == nullptr) return true;
  source->freshChunkMap = true;
  const std::shared_ptr<HeldInput> input = source->input;
  const double rate = source->rate;
  const std::shared_ptr<FrameTable> frameTable = source->frameTable;
  lock.unlock();
  // Dropped before the rebuild, so that the misfitting map is not found again even if the rebuild
  // fails.
  if (options.sourceIndex) options.sourceIndex->dropChunkMap(key);
  std::shared_ptr<const codec::ChunkMap> rebuilt;
  try {
    const auto table = frameTableOf(key, *input, rate, *frameTable, nullptr, nullptr);
    if (table && !table->entries().empty()) {
      rebuilt = std::make_shared<const codec::ChunkMap>(
          codec::chunkMapOf(*table, rateOf(rate), static_cast<std::int64_t>(options.chunkFrames)));
    }
  } catch (const std::exception&) {
  }
  if (rebuilt) {
    if (options.sourceIndex && options.chunkFrames == kSideFileChunkFrames) {
      options.sourceIndex->storeChunkMap(key, *rebuilt);
    }
    adoptChunkMap(key, *input, *frameTable, *rebuilt);
  }
  lock.lock();
  source = find(key);
  if (source == nullptr || source->generation != generation) return true;
  // A rebuild that fails or gives the same map cannot help, so the windows stay as they are.
  if (!rebuilt || (source->chunkMap && *rebuilt == *source->chunkMap)) return false;
  // Decoded windows lie where the old map put them, and a new layout would move the frames around
  // them. One such window is enough to keep the old map for now.
  for (const auto& [windowKey, window] : source->channels[0]) {
    if (window.state == decoded) {
      noteMessage("the chunk map of " + source->pathText + " does not fit it (rebuilt for the next play)");
      return false;
    }
  }
  noteMessage("the chunk map of " + source->pathText + " did not fit it: rebuilt");
  installChunkMap(*source, std::move(rebuilt));
  return true;
}

}  // namespace tessaro::audio_engine::render
