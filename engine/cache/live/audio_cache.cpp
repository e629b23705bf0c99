/*
 * Keeps decoded source audio and stem segments in memory as windows, filled by decoder threads and
 * trimmed by last use against a byte limit. A source is registered by key, its range is planned as
 * windows, and decodeWindow loads one window without the mutex and then publishes it under the
 * mutex. While the mutex is open a source may be replaced, so generation and counters copied
 * beforehand decide whether a result still belongs to it. Channel 0 planes stay in their window,
 * while stem planes go to the stream cache, whose lock is taken after the mutex. Changes are
 * announced on one shared condition variable.
 */
#include "engine/cache/live/audio_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <tuple>

#include "engine/cache/live/audio_cache_impl.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/frames/chunk_decoding.h"
#include "engine/codec/decoding/finite_samples.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/render/inputs/read_stem_segment.h"
#include "engine/schedule/trace_names.h"

namespace tessaro::audio_engine::render {
namespace {

// The steady clock never runs backwards, so differences between two readings hold even when the
// system time is set.
std::int64_t steadyNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The channels a re-added source drops from the internal stream cache: its own and its stems.
constexpr std::int32_t kSourceChannels[] = {0, 1, 2, 3, 4, 9, 10};

}  // namespace

// Starts no threads: AudioCache's constructor does that once self is set, because addSource reads
// self for its stream subscription.
AudioCache::Impl::Impl(AudioCache::Options given)
    : options(std::move(given)), stemCache(options.stemCacheDirectory), clock(steadyNanoseconds) {}

// Call with the mutex held. The pointer dies with the source's removal, so code that released the
// lock has to find the key again.
AudioCache::Impl::Source* AudioCache::Impl::find(const std::string& key) {
  const auto found = sources.find(key);
  return found == sources.end() ? nullptr : &found->second;
}

// Waits without a condition: it can return for an unrelated change or for none at all, so the
// caller must test again what it waits for.
void AudioCache::Impl::park(Lock& lock) {
  core::trace::mark("park");
  changed.wait(lock);
  core::trace::mark("wake");
}

void AudioCache::Impl::parkFor(Lock& lock, std::int64_t nanoseconds) {
  constexpr std::int64_t kDayMs = 86400000;
  // Rounds up to whole milliseconds, so a short wait does not become a busy loop: 1 ns gives 1 ms
  // and 2500000 ns gives 3 ms. A day is the longest single wait.
  const std::int64_t ms = std::min(kDayMs, (nanoseconds + 999999) / 1000000);
  core::trace::mark("park");
  changed.wait_for(lock, std::chrono::milliseconds(ms));
  core::trace::mark("wake");
}

// Each text is kept once, so a failure that repeats leaves one note. Once kMaxNotes is reached
// later texts are dropped, which also bounds the search for duplicates.
void AudioCache::Impl::noteMessage(std::string text) {
  if (notes.size() >= kMaxNotes) return;
  if (std::find(notes.begin(), notes.end(), text) != notes.end()) return;
  notes.push_back(std::move(text));
}

// With except null every reader counts; otherwise that reader's own wish is left out.
bool AudioCache::Impl::anyReaderWants(const std::string& key, const Reader* except) const {
  for (const auto& [id, reader] : readers) {
    if (&reader != except && reader.keys.contains(key)) return true;
  }
  return false;
}

// A hold is a pair of source key and window start. It names no channel, and trim consults it for
// channel 0 only.
bool AudioCache::Impl::anyReaderHolds(const std::string& key, std::int64_t windowKey, const Reader* except) const {
  for (const auto& [id, reader] : readers) {
    if (&reader != except && reader.held.contains({key, windowKey})) return true;
  }
  return false;
}

// Adding the same path, rate and last frame time again changes nothing, so decoded windows survive
// repeated calls. Any difference, or a replaced file, drops the source and starts it anew.
void AudioCache::Impl::addSource(const std::string& key, const std::filesystem::path& path, double rate,
                                 double lastFrameTime, const HeldInput* replaced) {
  if (Source* known = find(key)) {
    const bool same = known->path == path && known->rate == rate && known->lastFrameTime == lastFrameTime;
    // Compared by identity: replaced was judged before the mutex was taken, and another thread may
    // have added the source again since. Then the verdict concerns an input no longer in use and
    // is ignored.
    const bool fileReplaced = replaced != nullptr && known->input.get() == replaced;
    if (same && !fileReplaced) return;
    removeSource(key);
    if (fileReplaced) {
      // A stored chunk map of the key describes the file the path named before.
      addSource(key, path, rate, lastFrameTime);
      // The key was just removed, so the inner call takes the plain path and cannot recurse
      // further. The source is looked up again because a full registry may have dropped it.
      if (Source* again = find(key)) again->fileChanged = true;
      return;
    }
  }
  Source& source = sources[key];
  // A new table rather than a cleared one: a decode still under way shares the old table and can
  // only fill that one.
  source.frameTable = std::make_shared<FrameTable>();
  source.input = std::make_shared<HeldInput>(path.string(), [closing = closing] { return closing->load(); });
  // The number is unique to this registration, which is how decodeWindow recognises a result begun
  // for an earlier source under the same key.
  source.generation = ++generationCounter;
  source.path = path;
  source.pathText = path.string();
  source.rate = rate;
  source.lastFrameTime = lastFrameTime;
  source.stream = streaming::isStreamUrl(source.pathText);
  // The provider is fetched and subscribed to once, with the first stream source that finds one.
  // If there is none yet, the next stream source added tries again.
  if (source.stream && !streamProvider) {
    if (auto provider = streaming::currentProviders()) {
      streamProvider = std::move(provider);
      // A weak hold only: a provider that calls while the cache goes away finds nothing.
      std::weak_ptr<Impl> weak = self;
      subscription = streamProvider->subscribe([weak](const std::string& url) {
        if (auto impl = weak.lock()) impl->streamChanged(url);
      });
    }
  }
  // The source just added may itself be the one forgotten, when all older ones are in use. Its
  // reference must not be used after this, and callers find the key again.
  if (sources.size() > kMaxSources) forgetOneIdleSource();
  changed.notify_all();
}

// Returns the known input when its path now leads to another file, else null; unknown keys,
// streams and a different path give null too. Call it without the mutex, which it takes itself.
std::shared_ptr<AudioCache::Impl::HeldInput> AudioCache::Impl::replacedInput(const std::string& key,
                                                                             const std::filesystem::path& path) {
  std::shared_ptr<HeldInput> input;
  {
    Lock lock(mutex);
    const Source* known = find(key);
    if (known == nullptr || known->stream || known->path != path) return nullptr;
    input = known->input;
  }
  // Asked with the mutex released, so a slow file system does not hold up other threads. The
  // shared pointer keeps the input alive meanwhile.
  return input && input->namesAnotherFile() ? input : nullptr;
}

// Call with the mutex held and the stream lock free. Readers keep their wish for the key and lose
// only their holds on its windows.
void AudioCache::Impl::removeSource(const std::string& key) {
  Source* known = find(key);
  if (known == nullptr) return;
  for (auto& [channel, windows] : known->channels) {
    for (auto& [windowKey, window] : windows) {
      // Takes off what decodeWindow added; without this the total would stay too high and trim
      // would evict more than it needs to.
      if (window.state == decoded) decodedBytes -= window.bytes;
    }
  }
  sources.erase(key);
  for (auto& [id, reader] : readers) {
    // Holds left behind would match windows of a new source with the same key and start, and keep
    // trim from freeing them.
    std::erase_if(reader.held, [&key](const std::pair<std::string, std::int64_t>& held) { return held.first == key; });
  }
  std::unique_lock streamGuard(streamLock);
  for (const std::int32_t channel : kSourceChannels) streamCache.resetChannel(key, channel);
}

// Replaces the source by a fresh one with the same settings. They are copied first because
// removeSource destroys the object they are read from.
void AudioCache::Impl::reopenChangedSource(const std::string& key, std::optional<codec::SourceFile> opened) {
  const Source* source = find(key);
  if (source == nullptr) return;
  const std::filesystem::path path = source->path;
  const double rate = source->rate;
  const double lastFrameTime = source->lastFrameTime;
  const bool prefetchWanted = source->prefetchWanted;
  const double prefetchPriority = source->prefetchPriority;
  removeSource(key);
  addSource(key, path, rate, lastFrameTime);
  // A full registry may have forgotten it at once.
  Source* again = find(key);
  if (again == nullptr) return;
  again->fileChanged = true;
  // Carries the prefetch wish over, so the fresh source is still wanted without another call from
  // outside.
  again->prefetchWanted = prefetchWanted;
  again->prefetchPriority = prefetchPriority;
  if (opened) again->input->file = std::move(opened);
}

// Releases the lock while it looks for the file and holds it again on return. Pointers to the
// source or its windows are invalid afterwards.
void AudioCache::Impl::restartChangedSource(Lock& lock, const std::string& key,
                                            const std::shared_ptr<HeldInput>& input, const std::string& reason) {
  lock.unlock();
  std::optional<codec::SourceFile> moved;
  try {
    // A failure here leaves moved empty, so it is treated like a file that did not move: the note
    // is written and the source is reopened by its path.
    moved = codec::heldAgainIfMoved(input->get(), input->closing);
  } catch (const std::exception&) {
  }
  lock.lock();
  Source* source = find(key);
  // Another thread may have removed or replaced the source while the lock was open; a newer input
  // must not be thrown away for the old one's change.
  if (source == nullptr || source->input != input) return;
  if (!moved) {
    noteMessage("cannot decode " + source->pathText + (reason.empty() ? "" : ": " + reason) +
                "; its notes and stretcher read silence");
  }
  reopenChangedSource(key, std::move(moved));
}

// Erases directly, without removeSource's accounting: a candidate has no decoded window, so no
// bytes are to be taken off. If every source is in use none goes, and the registry stays above its
// limit.
void AudioCache::Impl::forgetOneIdleSource() {
  const std::string* oldest = nullptr;
  std::uint64_t oldestGeneration = 0;
  for (const auto& [key, source] : sources) {
    if (source.state == sourceOpening || anyReaderWants(key)) continue;
    bool busy = false;
    for (const auto& [channel, windows] : source.channels) {
      for (const auto& [windowKey, window] : windows) {
        if (window.state == decoded || window.state == decoding || window.pins > 0) busy = true;
      }
    }
    if (busy) continue;
    // The lowest generation is the earliest added. With generations 3, 5 and 9, and 3 wanted by a
    // reader, 5 is forgotten.
    if (oldest == nullptr || source.generation < oldestGeneration) {
      oldest = &key;
      oldestGeneration = source.generation;
    }
  }
  if (oldest != nullptr) sources.erase(*oldest);
}

// Runs on the provider's call, in two steps under the mutex with the question to the provider
// between them. The first step ends early when no unopened source waits for this URL.
void AudioCache::Impl::streamChanged(const std::string& url) {
  std::shared_ptr<codec::StreamProvider> provider;
  {
    Lock lock(mutex);
    if (stop || !streamProvider) return;
    bool waiting = false;
    for (const auto& [key, source] : sources) {
      if (source.stream && source.state == sourceAdded && source.pathText == url) waiting = true;
    }
    if (!waiting) return;
    provider = streamProvider;
  }
  // Asked without M: the provider may be the one calling us, holding its own locks.
  const bool ready = provider->availability(url, nullptr) == 0;
  // Sources may have come or gone while the provider was asked, so they are searched again rather
  // than remembered from the first pass.
  Lock lock(mutex);
  if (ready) {
    for (auto& [key, source] : sources) {
      if (source.stream && source.state == sourceAdded && source.pathText == url) source.prefetchWanted = true;
    }
  }
  changed.notify_all();
}

// A file is ready at once. A stream is ready only when availability is 0; otherwise its priority
// is passed on and the caller has to try again after a change.
bool AudioCache::Impl::streamReady(Source& source, double priority) {
  if (!source.stream) return true;
  if (!streamProvider) return false;
  if (streamProvider->availability(source.pathText, nullptr) != 0) {
    streamProvider->setPriority(source.pathText, priority);
    return false;
  }
  return true;
}

// Returns the starts of the windows that overlap frames first to end, end excluded. Stem windows
// are created here on demand, while channel 0 yields only windows that already exist, or key 0
// when decoded whole.
std::vector<std::int64_t> AudioCache::Impl::planWindows(Source& source, std::int32_t channel, std::int64_t first,
                                                        std::int64_t end) {
  first = std::max<std::int64_t>(first, 0);
  std::vector<std::int64_t> keys;
  if (first >= end) return keys;
  auto& windows = source.channels[channel];
  if (channel != 0) {
    // The end is exclusive, hence end - 1: first 0 and end kStemSegmentFrames give segment 0
    // alone, and one frame more adds segment 1.
    for (std::int64_t segment = first / kStemSegmentFrames; segment <= (end - 1) / kStemSegmentFrames; ++segment) {
      const std::int64_t key = segment * kStemSegmentFrames;
      Window& window = windows[key];
      window.start = key;
      // Only a new window gets the nominal length; one decoded before keeps the length it really
      // had.
      if (window.frames == 0) window.frames = kStemSegmentFrames;
      keys.push_back(key);
    }
    return keys;
  }
  if (source.decodedWhole) {
    keys.push_back(0);
    return keys;
  }
  // Steps back to the window that may contain first. With windows of 1000 frames at 0 and 1000, a
  // range from 1500 to 1800 finds the end, steps back to 1000 and returns that key.
  auto it = windows.upper_bound(first);
  if (it != windows.begin()) --it;
  for (; it != windows.end() && it->first < end; ++it) {
    if (it->first + it->second.frames > first) keys.push_back(it->first);
  }
  return keys;
}

// Runs without the mutex and so works only on the copies in origin and window. Channel 0 reports
// failure by throwing, while an absent stem segment is an empty result.
std::optional<AudioCache::Impl::Planes> AudioCache::Impl::load(const std::string& key, std::int32_t channel,
                                                               const Origin& origin, const Window& window) {
  if (channel != 0) return loadStem(key, channel, origin, window);
  core::trace::Scope scope("decode window", "offset", window.start, "frames", window.frames);
  if (scope.active()) scope.note(schedule::audioName(key));
  const std::int32_t rate = core::saturatingCast<std::int32_t>(origin.rate);
  std::vector<std::vector<float>> planes;
  bool nonFinite = false;
  if (origin.decodedWhole) {
    codec::AudioDecoder decoder(origin.input->get(), rate, codec::AudioDecoder::Options{0});
    planes = std::move(decoder.planes());
    nonFinite = decoder.nonFiniteSamples() > 0;
  } else {
    const auto frameTable = origin.frameTable;
    const auto chunkMap = origin.chunkMap;
    const codec::ChunkMap::Chunk chunk = origin.chunk;
    const codec::FrameTableGetter getter = [this, &key, &origin, frameTable, chunkMap, chunk] {
      return frameTableOf(key, *origin.input, origin.rate, *frameTable, chunkMap.get(), &chunk);
    };
    bool suspect = false;
    codec::ChunkPlanes decodedChunk =
        codec::decodeChunk(origin.input->get(), chunk, rate, getter, &decoderPool, &suspect);
    planes = std::move(decodedChunk.planes);
    nonFinite = decodedChunk.nonFiniteSamples > 0;
    if (suspect) {
      // A type of its own lets decodeWindow tell a chunk of the wrong length, which may be the
      // chunk map's error, from audio that could not be decoded.
      const std::size_t frames = planes.empty() ? 0 : planes[0].size();
      throw SuspectChunk("chunk " + std::to_string(origin.chunkIndex) + " decoded to " + std::to_string(frames) +
                         " frames, not " + std::to_string(chunk.sampleLength));
    }
  }
  // An empty decode counts as a failure, so no channel 0 window is published with zero frames.
  if (planes.empty() || planes[0].empty()) throw std::runtime_error("no audio");
  const std::uint32_t owner = core::memory::ownerId("live:" + key + "/0");
  Planes result;
  result.start = window.start;
  result.nonFinite = nonFinite;
  const bool mono = planes.size() == 1;
  result.left = core::memory::share(std::move(planes[0]), core::memory::Category::liveCache, owner);
  // Mono shares one plane for both sides, and decodeWindow relies on that pointer equality to
  // count its bytes once. Planes past the second are not kept.
  result.right = mono ? result.left : core::memory::share(std::move(planes[1]), core::memory::Category::liveCache, owner);
  return result;
}

std::optional<AudioCache::Impl::Planes> AudioCache::Impl::loadStem(const std::string& key, std::int32_t channel,
                                                                   const Origin& origin, const Window& window) {
  // A channel without a stem number or an empty stem cache is no error: the window simply ends up
  // missing.
  const auto stem = stemCacheNumber(channel);
  if (!stem || stemCache.empty()) return std::nullopt;
  core::trace::Scope scope("stem read", "offset", window.start);
  if (scope.active()) scope.note(schedule::stemName(key, channel));
  // The division gives back the segment number exactly, because planWindows starts stem windows at
  // multiples of kStemSegmentFrames.
  auto segment = readStemSegment(stemCache, key, *stem, window.start / kStemSegmentFrames, origin.fastStemFallback);
  if (!segment) return std::nullopt;
  const std::uint32_t owner = core::memory::ownerId("live:" + key + "/" + std::to_string(channel));
  Planes result;
  result.start = segment->firstFrame;
  result.left = core::memory::share(std::move(segment->left), core::memory::Category::liveCache, owner);
  result.right = core::memory::share(std::move(segment->right), core::memory::Category::liveCache, owner);
  return result;
}

// Call with the lock held and the source present; the lock is released during the load and held
// again on return. Every way out wakes the waiting threads, even when the result is dropped.
void AudioCache::Impl::decodeWindow(Lock& lock, const std::string& key, std::int32_t channel, std::int64_t windowKey,
                                    bool quiet) {
  Origin origin;
  Window snapshot;
  std::string reason;
  bool suspect = false;
  std::optional<Planes> planes;
  {
    Source& source = *find(key);
    Window& window = source.channels[channel][windowKey];
    snapshot = window;
    origin = {source.generation, source.stemCounter, source.fastStemFallback, source.path, source.pathText,
              source.rate, source.decodedWhole, {}, window.chunkIndex, source.chunkMap, source.frameTable,
              source.input, source.layoutCounter};
    origin.chunk.startPts = -1;
    origin.chunk.lastPts = -1;
    if (channel == 0 && !source.decodedWhole) {
      if (source.chunkMap && window.chunkIndex >= 0 &&
          static_cast<std::size_t>(window.chunkIndex) < source.chunkMap->chunks.size()) {
        origin.chunk = source.chunkMap->chunks[static_cast<std::size_t>(window.chunkIndex)];
      } else {
        // A reason set here skips the load and leads into the ordinary failure path below.
        reason = "the window lies outside the chunk map";
      }
    }
  }
  lock.unlock();
  if (reason.empty()) {
    try {
      planes = load(key, channel, origin, snapshot);
    } catch (const SuspectChunk& error) {
      reason = error.what();
      suspect = true;
    } catch (const std::exception& error) {
      reason = error.what();
    }
  }
  // Looked at without M: a change is looked at once the file rests.
  const bool inputChanged = !planes && channel == 0 && origin.input && origin.input->changed();
  lock.lock();

  Source* source = find(key);
  // A changed stem counter makes only stem results stale; channel 0 does not depend on the stem
  // files.
  const bool stale = source == nullptr || source->generation != origin.generation ||
                     (channel != 0 && source->stemCounter != origin.stemCounter);
  if (stale) {
    // The source was replaced, or its stems switched files: this result belongs to nobody. It was
    // never put into the stream cache, so no block of the new source can be lost to it.
    if (source != nullptr && source->generation == origin.generation) {
      auto windows = source->channels.find(channel);
      if (windows != source->channels.end()) {
        if (auto window = windows->second.find(windowKey); window != windows->second.end()) {
          // The same source is still there and only its stems changed, so the window returns to
          // idle and can be asked for again.
          window->second.state = idle;
        }
      }
    }
    changed.notify_all();
    return;
  }
  // The counter moved during the load, so the window key may no longer mean the same frames; the
  // result is dropped without touching any window.
  if (channel == 0 && source->layoutCounter != origin.layoutCounter) {
    changed.notify_all();
    return;
  }
  // A wrong length is first blamed on the chunk map. If refitting succeeds this result is dropped;
  // with a map already fresh there is no second refit, and the chunk counts as an ordinary
  // failure.
  if (suspect && !source->freshChunkMap) {
    if (refitChunkMap(lock, key, origin.generation)) {
      changed.notify_all();
      return;
    }
    source = find(key);
  }
  auto& windows = source->channels[channel];
  const auto found = windows.find(windowKey);
  if (found == windows.end()) {
    changed.notify_all();
    return;
  }
  Window& window = found->second;
  // Reads and clears the request in one step, so one redo leads to one further try at most.
  const bool redo = std::exchange(window.redo, false);
  if (inputChanged && source->input == origin.input) {
    // The file was rewritten under the reads: none of its windows, nor its chunk map or frame
    // table, may be mixed with the file as it is now.
    restartChangedSource(lock, key, origin.input, reason);
    changed.notify_all();
    return;
  }
  if (!planes) {
    if (redo) {
      // A redo was asked for during the load, so the failure is not final: the window is queued
      // again, with no note.
      window.state = queued;
    } else {
      window.state = missing;
      window.missingSince = now();
      // Quiet suppresses the note only; the window is marked missing either way.
      if (!quiet) {
        if (channel != 0) {
          noteMessage("stem segments of " + key + " channel " + std::to_string(channel) +
                      " were missing when wanted (their premixes wait for them)");
        } else {
          noteMessage("cannot decode " + source->pathText + (reason.empty() ? "" : ": " + reason) +
                      "; its notes and stretcher read silence");
        }
      }
    }
    changed.notify_all();
    return;
  }
  const auto frames = static_cast<std::int64_t>(planes->left->size());
  if (planes->nonFinite) noteMessage(codec::nonFiniteSamplesText(key));
  if (channel != 0) {
    std::unique_lock streamGuard(streamLock);
    // The stream cache takes the stem planes and the window keeps none, so dropWindow has to
    // remove stem blocks there.
    streamCache.putShared(planes->left, planes->right, key, channel, planes->start, frames, 0);
  } else {
    // A length other than planned is noted but the audio is kept, and the window takes the real
    // length below.
    if (!source->decodedWhole && frames != window.frames) {
      noteMessage("a window of " + source->pathText + " decoded to " + std::to_string(frames) + " frames, not " +
                  std::to_string(window.frames));
    }
    window.left = planes->left;
    window.right = planes->right;
  }
  window.frames = frames;
  window.state = decoded;
  window.lastUse = ++useCounter;
  // Four bytes per sample: 1000 frames count 4000 bytes in mono, where both sides are one plane,
  // and 8000 in stereo.
  window.bytes = static_cast<std::uint64_t>(frames) * (planes->left == planes->right ? 4 : 8);
  decodedBytes += window.bytes;
  // Runs after the bytes are added and spares this window, so fresh audio is not evicted at once
  // even if it alone exceeds the limit.
  trim(&window, std::nullopt);
  changed.notify_all();
}

// Frees the least recently used windows until the total is within limit, or the memory limit when
// none is given. Pinned or held windows stay, so the total may remain above it.
void AudioCache::Impl::trim(const Window* keep, std::optional<std::uint64_t> limit) {
  const std::uint64_t bytesLimit = limit.value_or(options.memoryLimit);
  if (decodedBytes <= bytesLimit) return;
  struct Candidate {
    std::uint64_t lastUse;
    const std::string* key;
    std::int32_t channel;
    std::int64_t windowKey;
    Window* window;
  };
  std::vector<Candidate> candidates;
  for (auto& [key, source] : sources) {
    for (auto& [channel, windows] : source.channels) {
      for (auto& [windowKey, window] : windows) {
        if (window.state != decoded || window.pins > 0 || &window == keep) continue;
        if (channel == 0 && anyReaderHolds(key, windowKey)) continue;
        candidates.push_back({window.lastUse, &key, channel, windowKey, &window});
      }
    }
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Equal use counts fall back to key, channel and start, so the order of eviction is the same
    // on every run.
    return std::tie(a.lastUse, *a.key, a.channel, a.windowKey) < std::tie(b.lastUse, *b.key, b.channel, b.windowKey);
  });
  // Taken once for the whole loop, since dropWindow changes the stream cache without locking it.
  std::unique_lock streamGuard(streamLock);
  for (const Candidate& candidate : candidates) {
    // Stops as soon as enough is free: at 130 bytes with a limit of 100, dropping two windows of
    // 20 leaves 90 and the third stays.
    if (decodedBytes <= bytesLimit) break;
    dropWindow(*candidate.key, candidate.channel, *candidate.window);
  }
}

// The window keeps its start and length, so planning still finds it and it can be decoded again.
// Anyone still sharing a plane keeps that audio; only the cache's own share goes.
void AudioCache::Impl::dropWindow(const std::string& key, std::int32_t channel, Window& window) {
  if (channel != 0) streamCache.dropBlocks(key, channel, window.start);
  decodedBytes -= window.bytes;
  window.bytes = 0;
  window.state = idle;
  window.left.reset();
  window.right.reset();
}

// The public face.

AudioCache::AudioCache(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {
  // Must come before the threads start and before any source is added.
  impl_->self = impl_;
  const std::uint32_t count = std::max<std::uint32_t>(1, impl_->options.decoderThreads);
  for (std::uint32_t i = 0; i < count; ++i) {
    // The threads hold a plain pointer, which is why the destructor joins them before impl_ is
    // released.
    impl_->threads.emplace_back([impl = impl_.get(), i] { impl->decoderLoop(static_cast<std::int32_t>(i)); });
  }
}

AudioCache::~AudioCache() {
  std::shared_ptr<codec::StreamProvider> provider;
  std::int32_t subscription = -1;
  {
    Impl::Lock lock(impl_->mutex);
    provider = impl_->streamProvider;
    subscription = impl_->subscription;
  }
  // Unsubscribes with the mutex free, because a streamChanged call under way may need it to
  // finish.
  if (provider && subscription >= 0) provider->unsubscribe(subscription);
  {
    Impl::Lock lock(impl_->mutex);
    // Set under the mutex, so a thread cannot test stop, miss the wake-up and then sleep on.
    impl_->stop = true;
  }
  // Every input's cancel test reads this flag, so file work in progress can end early instead of
  // delaying the joins.
  impl_->closing->store(true);
  impl_->changed.notify_all();
  for (std::thread& thread : impl_->threads) thread.join();
}

void AudioCache::addSource(const std::string& key, const std::filesystem::path& path, double rate,
                           double lastFrameTime) {
  // Has to come before the lock, as replacedInput takes the same mutex.
  const std::shared_ptr<Impl::HeldInput> replaced = impl_->replacedInput(key, path);
  Impl::Lock lock(impl_->mutex);
  impl_->addSource(key, path, rate, lastFrameTime, replaced.get());
}

// Only records the wish and wakes the threads; it does not wait for the source to open.
void AudioCache::prefetchSource(const std::string& key, const std::filesystem::path& path, double rate,
                                double lastFrameTime, double priority) {
  const std::shared_ptr<Impl::HeldInput> replaced = impl_->replacedInput(key, path);
  Impl::Lock lock(impl_->mutex);
  impl_->addSource(key, path, rate, lastFrameTime, replaced.get());
  Impl::Source* source = impl_->find(key);
  if (source == nullptr) return;
  // An open source can still need work: one read in chunks whose frame table is not held yet is
  // wanted again.
  const bool needsTable =
      source->state == Impl::sourceOpen && !source->decodedWhole && !source->frameTable->held.load();
  if (source->state != Impl::sourceOpen || needsTable) {
    source->prefetchWanted = true;
    source->prefetchPriority = priority;
    // Called for its effect, not its answer: a stream not yet available gets its priority passed
    // to the provider.
    impl_->streamReady(*source, priority);
    impl_->changed.notify_all();
  }
}

// The length is the end of the last channel 0 window: one starting at 2000 with 500 frames gives
// 2500. Empty when the source does not open or has no windows.
std::optional<std::int64_t> AudioCache::decodedFrames(const std::string& key) {
  Impl::Lock lock(impl_->mutex);
  Impl::Source* source = impl_->open(lock, key);
  if (source == nullptr) return std::nullopt;
  const auto windows = source->channels.find(0);
  if (windows == source->channels.end() || windows->second.empty()) return std::nullopt;
  const Impl::Window& last = windows->second.rbegin()->second;
  // In a source decoded whole the length is trusted only while its single window is decoded;
  // chunked windows count before they are decoded.
  if (source->decodedWhole && last.state != Impl::decoded) return std::nullopt;
  return last.start + last.frames;
}

// Only looks at the state now and never triggers an opening; the answer may be outdated once the
// lock is gone.
bool AudioCache::isOpen(const std::string& key) const {
  Impl::Lock lock(impl_->mutex);
  const Impl::Source* source = impl_->find(key);
  return source != nullptr && source->state == Impl::sourceOpen;
}

// Empty for an unknown key or a plain file. The provider is asked after the mutex is released,
// since it may hold locks of its own while calling into the cache.
std::optional<std::int32_t> AudioCache::streamAvailability(const std::string& key) const {
  std::shared_ptr<codec::StreamProvider> provider;
  std::string url;
  {
    Impl::Lock lock(impl_->mutex);
    const Impl::Source* source = impl_->find(key);
    if (source == nullptr || !source->stream) return std::nullopt;
    provider = impl_->streamProvider;
    url = source->pathText;
  }
  // Without a provider the answer is a fixed 2, which differs from the 0 that streamReady takes as
  // ready.
  if (!provider) return 2;
  return provider->availability(url, nullptr);
}

std::vector<std::string> AudioCache::messages() const {
  Impl::Lock lock(impl_->mutex);
  // Returns a copy, so the caller can read the notes while decoder threads add more.
  return impl_->notes;
}

}  // namespace tessaro::audio_engine::render
