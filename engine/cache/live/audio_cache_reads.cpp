// The moving parts of the audio cache: its decoder threads and the order in which they take work,
// the requests and readers of the live feeds, and every read.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/cache/live/audio_cache_impl.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::render {
namespace {

// a + b without passing the ends of the 64-bit range.
std::int64_t addClamped(std::int64_t a, std::int64_t b) {
  // The bound is tested before adding, since signed overflow is undefined. Subtracting a positive
  // b from the maximum cannot itself overflow, so adding 5 to the maximum minus 1 gives the
  // maximum.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

void zero(float* plane, std::uint64_t count) { std::fill_n(plane, count, 0.0f); }

}  // namespace

// Each thread runs this loop with the mutex held, tries the steps in order of urgency and starts
// again from A after any piece of work. Going back to the top means a request that arrived during
// an open or a decode is seen before any background work is picked.
void AudioCache::Impl::decoderLoop(std::int32_t index) {
  core::setThreadPriority(core::ThreadPriority::belowNormal);
  core::setThreadName(core::threadName("decode", index), "audio cache decoder");
  Lock lock(mutex);
  while (!stop) {
    // A. Open a source that was asked for before it was open.
    std::optional<std::string> take;
    for (auto& [key, source] : sources) {
      // Only sources not yet opened qualify, and only when AudioCache::request has left an early
      // request on them.
      if (source.state != sourceAdded || source.earlyRequests.empty()) continue;
      if (source.stream) {
        if (!streamProvider) continue;
        // Any result but 0 means the stream cannot be opened now. Its priority is passed on to the
        // provider and the scan moves to the next source, so one stream that is not there does not
        // hold up the others.
        if (streamProvider->availability(source.pathText, nullptr) != 0) {
          streamProvider->setPriority(source.pathText, source.prefetchPriority);
          continue;
        }
      }
      // The key is copied, because open is handed the lock and the map entry may not outlast the
      // call.
      take = key;
      break;
    }
    if (take) {
      open(lock, *take);
      continue;
    }

    // B. Decode the most urgent queued window.
    const std::string* bestKey = nullptr;
    std::int32_t bestChannel = 0;
    std::int64_t bestWindow = 0;
    double bestPriority = 0;
    for (auto& [key, source] : sources) {
      for (auto& [channel, windows] : source.channels) {
        for (auto& [windowKey, window] : windows) {
          if (window.state != queued) continue;
          // A smaller number is more urgent, and the strict comparison keeps the first window
          // found on a tie: of priorities 3, 1 and 1 the second is taken. The null test on bestKey
          // lets the first queued window in whatever its priority.
          if (bestKey == nullptr || window.priority < bestPriority) {
            bestKey = &key;
            bestChannel = channel;
            bestWindow = windowKey;
            bestPriority = window.priority;
          }
        }
      }
    }
    if (bestKey != nullptr) {
      // bestKey points into the sources map, so the key is copied before decodeWindow gets the
      // lock and the map may change.
      const std::string key = *bestKey;
      // The state changes before the decode begins. Other threads then pass over the window in
      // step B, and loadRange parks on it instead of decoding it a second time.
      find(key)->channels[bestChannel][bestWindow].state = decoding;
      decodeWindow(lock, key, bestChannel, bestWindow, false);
      continue;
    }

    // C. Hold background work back while a play starts.
    const std::int64_t current = now();
    // Steps A and B come before this test, so early requests and queued windows are still served
    // during a hold; only probes and background opens wait. The time left is the longest sleep,
    // after which the loop looks at everything again.
    if (current < holdUntil) {
      parkFor(lock, holdUntil - current);
      continue;
    }

    // D. Probe the most urgent source whose prefetch is wanted.
    Source* probed = nullptr;
    const std::string* probedKey = nullptr;
    for (auto& [key, source] : sources) {
      if (!source.prefetchWanted) continue;
      // The smallest prefetchPriority wins and ties stay with the first source found. This
      // comparison comes before the stream check, so the provider is only asked about streams that
      // would beat the best one so far.
      if (probed != nullptr && source.prefetchPriority >= probed->prefetchPriority) continue;
      if (source.stream) {
        if (!streamProvider) continue;
        if (streamProvider->availability(source.pathText, nullptr) != 0) {
          streamProvider->setPriority(source.pathText, source.prefetchPriority);
          continue;
        }
      }
      probed = &source;
      probedKey = &key;
    }
    if (probed != nullptr) {
      // Cleared before the probe, so that another decoder thread does not choose the same source
      // while this one is busy with it.
      probed->prefetchWanted = false;
      const std::string key = *probedKey;
      probe(lock, key);
      changed.notify_all();
      continue;
    }

    // E. One background open at a time across the threads.
    if (!backgroundOpenRunning) {
      std::optional<std::string> due;
      for (auto& [key, source] : sources) {
        // The clock value is the one read in step C. A source opened in the meantime by a request
        // or a read has left sourceAdded and is passed over.
        if (!source.backgroundOpenDue || source.state != sourceAdded || source.backgroundOpenTime > current) continue;
        if (source.stream) {
          if (!streamProvider) continue;
          if (streamProvider->availability(source.pathText, nullptr) != 0) {
            streamProvider->setPriority(source.pathText, source.prefetchPriority);
            continue;
          }
        }
        due = key;
        break;
      }
      if (due) {
        // Both flags are set before open is given the lock: the first stops this source from being
        // picked again, the second keeps the other threads out of step E until the open returns.
        find(*due)->backgroundOpenDue = false;
        backgroundOpenRunning = true;
        open(lock, *due);
        backgroundOpenRunning = false;
        // Wakes threads that found step E taken, since they set no timer for an open that was
        // already due.
        changed.notify_all();
        continue;
      }
    }

    // F. Sleep until the next due background open, or until something changes.
    std::optional<std::int64_t> next;
    for (const auto& [key, source] : sources) {
      // Only opens still in the future set the timer. With opens due in 5 and 9 ms the thread
      // sleeps at most 5 ms. One that is already due but was held back above would give a wait of
      // zero or less and make the loop spin.
      if (source.backgroundOpenDue && source.state == sourceAdded && source.backgroundOpenTime > current) {
        next = next ? std::min(*next, source.backgroundOpenTime) : source.backgroundOpenTime;
      }
    }
    if (next) {
      parkFor(lock, *next - current);
    } else {
      park(lock);
    }
  }
}

// Queues the windows covering [first, end) for the decoder threads and returns without waiting for
// them. It takes no lock itself, so the caller must hold the mutex.
void AudioCache::Impl::scheduleWindows(Source& source, std::int32_t channel, std::int64_t first, std::int64_t end,
                                       double priority) {
  bool queuedAny = false;
  const std::int64_t current = now();
  auto& windows = source.channels[channel];
  for (const std::int64_t windowKey : planWindows(source, channel, first, end)) {
    Window& window = windows[windowKey];
    // A window that could not be had is left alone for kMissingRetryNs, so that repeated requests
    // do not try it again each time. After that it counts as idle and is queued like any other.
    if (window.state == missing && current - window.missingSince >= kMissingRetryNs) window.state = idle;
    if (window.state == idle) {
      window.state = queued;
      window.priority = priority;
      queuedAny = true;
    } else if (window.state == queued) {
      // A repeated request can only make a queued window more urgent: 5 followed by 2 gives 2, and
      // 2 followed by 5 stays 2.
      window.priority = std::min(window.priority, priority);
    } else if (window.state == decoded) {
      window.lastUse = ++useCounter;
    }
  }
  // Raising the urgency of a window that was already queued wakes nobody, since the notify went
  // out when it was queued and step B compares priorities afresh on each pass.
  if (queuedAny) changed.notify_all();
}

// Brings the windows of [first, end) to decoded and pins them, waiting as long as that takes. The
// caller must hold the mutex and later pass the result to releaseHeld, or the pins keep the
// windows in memory. Windows that are missing are left out, so a returned range may have gaps; an
// empty result can also mean that the source is gone or was replaced.
AudioCache::Impl::HeldRange AudioCache::Impl::loadRange(Lock& lock, const std::string& key, std::int32_t channel,
                                                        std::int64_t first, std::int64_t end, bool quiet) {
  for (;;) {
    // A read of channel 0 opens the source if need be, while a stem channel only needs the source
    // to be known.
    Source* source = channel == 0 ? open(lock, key) : find(key);
    if (source == nullptr) return {};
    HeldRange held;
    // These two counters are the snapshot later steps compare against: a new generation ends the
    // load, a new layout makes the window plan out of date and starts it over.
    held.generation = source->generation;
    held.layoutCounter = source->layoutCounter;
    held.channel = channel;
    bool restart = false;
    for (const std::int64_t windowKey : planWindows(*source, channel, first, end)) {
      for (;;) {
        // Looked up again on every round, because parking or decoding in the round before may have
        // let other threads change or remove the source.
        source = find(key);
        if (source == nullptr || source->generation != held.generation) return {};
        if (source->layoutCounter != held.layoutCounter) {
          restart = true;
          break;
        }
        Window& window = source->channels[channel][windowKey];
        if (window.state == missing && now() - window.missingSince >= kMissingRetryNs) window.state = idle;
        if (window.state == decoded) {
          // Every drop in this code skips windows with pins above zero, so a pinned window stays
          // until releaseHeld. It is a count because several reads can hold the same window at
          // once.
          ++window.pins;
          window.lastUse = ++useCounter;
          held.windows.push_back(windowKey);
          break;
        }
        if (window.state == missing) break;
        if (window.state == decoding) {
          // Another thread is decoding this window. Once woken, the loop checks its state from the
          // start, since the wake may have been for something else.
          park(lock);
          continue;
        }
        // An idle or queued window is decoded right here on the calling thread, so a read does not
        // depend on a decoder thread being free. The next round then sees it decoded or missing.
        window.state = decoding;
        decodeWindow(lock, key, channel, windowKey, quiet);
      }
      if (restart) break;
    }
    if (!restart) return held;
  }
}

// Gives back the pins taken by loadRange; the mutex must be held. If the source has a new
// generation, or channel 0 a new layout, the windows now under these keys are not the ones that
// were pinned, and lowering their counts would release another read's hold.
void AudioCache::Impl::releaseHeld(const std::string& key, const HeldRange& held) {
  Source* source = find(key);
  if (source == nullptr || source->generation != held.generation || held.windows.empty()) return;
  if (held.channel == 0 && source->layoutCounter != held.layoutCounter) return;
  auto& windows = source->channels[held.channel];
  for (const std::int64_t windowKey : held.windows) {
    const auto found = windows.find(windowKey);
    if (found != windows.end() && found->second.pins > 0) --found->second.pins;
  }
}

bool AudioCache::Impl::readMain(const std::string& key, std::int64_t first, std::int64_t count, float* left,
                                float* right, std::uint64_t capacity, bool exact) {
  // A source added again meanwhile (as one whose file changed in place is) holds none of the
  // windows read: the read starts again from the source as it is now.
  for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
    // Only an empty optional leads to another attempt; true and false are both final answers. An
    // attempt that ends empty has copied no source frames yet.
    if (const std::optional<bool> served = readMainOnce(key, first, count, left, right, capacity, exact)) return *served;
  }
  return false;
}

// One attempt at a read of the source's own audio. It notes the source's properties, loads and
// collects the windows under the mutex, then copies samples without it. An empty result means the
// source changed generation between the two locked parts.
std::optional<bool> AudioCache::Impl::readMainOnce(const std::string& key, std::int64_t first, std::int64_t count,
                                                   float* left, float* right, std::uint64_t capacity, bool exact) {
  double rate = 0;
  double lastFrameTime = -1;
  std::uint64_t generation = 0;
  {
    Lock lock(mutex);
    Source* source = open(lock, key);
    if (source == nullptr) return false;
    rate = source->rate;
    lastFrameTime = source->lastFrameTime;
    generation = source->generation;
  }
  count = std::max<std::int64_t>(count, 0);
  std::int64_t offset = 0;
  // A start before frame 0 silences both planes up to capacity, and the read goes on from frame 0.
  // With first -100 and count 300, offset becomes 100, b is 0 and e is 200, so the first source
  // frame lands at index 100. A range that ends before frame 0 needs no source audio at all.
  if (first < 0) {
    zero(left, capacity);
    zero(right, capacity);
    if (addClamped(first, count) < 0) return true;
    offset = -first;
  }
  const std::int64_t b = first + offset;
  const std::int64_t e = addClamped(first, count);

  // Holds the planes themselves, so they can still be read after the pins are given back and the
  // mutex is released.
  struct Collected {
    std::int64_t start;
    SharedPlane left, right;
  };
  std::vector<Collected> collected;
  bool complete = true;
  std::int64_t extent = 0;
  HeldRange held;
  {
    Lock lock(mutex);
    held = loadRange(lock, key, 0, b, e, false);
    Source* source = find(key);
    if (source == nullptr) return false;
    if (source->generation != generation) return std::nullopt;
    for (const auto& [windowKey, window] : source->channels[0]) {
      // The extent is taken over all known windows, even those outside the request, because it
      // marks where the source's audio is known to end.
      extent = std::max(extent, window.start + window.frames);
      // For a source decoded whole every window counts, so one that is not decoded makes the read
      // incomplete even when it lies outside the range. Otherwise only windows overlapping [b, e)
      // matter.
      if (!source->decodedWhole && !(window.start + window.frames > b && window.start < e)) continue;
      if (window.state == decoded) {
        collected.push_back({window.start, window.left, window.right});
      } else {
        complete = false;
      }
    }
    releaseHeld(key, held);
    // Runs after releaseHeld, since windows still pinned by this read would be kept.
    releaseBefore(key, e);
  }

  if (b < extent) {
    if (!complete) return false;
    // Frames past the extent cannot be copied. With count 300, offset 100, b 0 and extent 150, n
    // is 150 and offset ends at 250, so the read is short and the end checks below decide.
    const std::int64_t n = std::min(count - offset, extent - b);
    for (const Collected& window : collected) {
      const std::int64_t from = std::max(b, window.start);
      // The limit is the length of the left plane, not window.frames, so the copy stays inside the
      // samples that exist.
      const std::int64_t to = std::min(window.start + static_cast<std::int64_t>(window.left->size()), b + n);
      for (std::int64_t i = from; i < to; ++i) {
        const std::int64_t index = offset + (i - b);
        if (index < 0 || static_cast<std::uint64_t>(index) >= capacity) continue;
        const auto frame = static_cast<std::size_t>(i - window.start);
        left[index] = (*window.left)[frame];
        // A right plane shorter than the left gives silence for the frames it lacks.
        right[index] = frame < window.right->size() ? (*window.right)[frame] : 0.0f;
      }
    }
    offset += n;
    if (offset >= count) return true;
  }
  // An exact read that came up short is accepted if no window it counted was left undecoded;
  // lastFrameTime plays no part.
  if (exact) return complete;
  // A short read otherwise succeeds only if it reached the last frame, with one frame of slack for
  // rounding. At rate 48000 and lastFrameTime 2, reaching frame 95999 is enough. A negative
  // lastFrameTime means the end is not known, so the read fails.
  return lastFrameTime >= 0 && static_cast<double>(first + offset) >= rate * lastFrameTime - 1;
}

// Frees what a read has passed, but only for a source no reader wants, as readers release their
// windows through advanceReader. A window ending exactly at frame goes too. The loop carries on
// after dropWindow, so that call must leave the map entry in place.
void AudioCache::Impl::releaseBefore(const std::string& key, std::int64_t frame) {
  if (anyReaderWants(key)) return;
  Source* source = find(key);
  if (source == nullptr) return;
  for (auto& [windowKey, window] : source->channels[0]) {
    if (window.state == decoded && window.pins == 0 && window.start + window.frames <= frame) {
      dropWindow(key, 0, window);
    }
  }
}

// Works in three steps: load and pin the windows under the mutex, read from streamCache under
// streamLock alone, then take the mutex again to release the pins. The pins keep the windows from
// being dropped in the stretch without the mutex.
bool AudioCache::Impl::readStem(const std::string& key, std::int32_t channel, std::int64_t first, std::int64_t count,
                                float* left, float* right, std::uint64_t capacity) {
  count = std::max<std::int64_t>(count, 0);
  HeldRange following, wanted;
  {
    Lock lock(mutex);
    const std::int64_t end = addClamped(first, count);
    if (first < 0 && end < 0 && find(key) != nullptr) {
      // All before the source's first frame: silence, served, as for the source's own audio
      // (the stream cache may not know the source before its first segment arrives).
      zero(left, capacity);
      zero(right, capacity);
      return true;
    }
    wanted = loadRange(lock, key, channel, first, end, false);
    // The stretch of equal length after the range is loaded as well, before this call returns: a
    // read of [1000, 1500) also loads [1500, 2000). The next read in sequence then finds its
    // windows decoded.
    following = loadRange(lock, key, channel, end, addClamped(end, count), true);
  }
  bool served = false;
  {
    // The shared hold lets several stem reads run together, while code that drops windows takes
    // the lock exclusively.
    std::shared_lock streamGuard(streamLock);
    synth::StereoSpan target{left, right, capacity};
    served = streamCache.read(target, key, channel, first, count);
    if (!served) {
      // Every segment that is there lands in place; the missing ones stay silent.
      const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(
                                                               std::min<std::uint64_t>(capacity, INT64_MAX)));
      zero(left, static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)));
      zero(right, static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)));
      const std::int64_t end = first + n;
      // Frames before 0 have no segment and keep the silence written above, so the pieces start at
      // 0 or later.
      for (std::int64_t h = std::max<std::int64_t>(first, 0); h < end;) {
        // Each piece stops at the next segment boundary, so a missing segment costs only its own
        // frames. If segments were 100 frames long, [250, 420) would be read as [250, 300), [300,
        // 400) and [400, 420).
        const std::int64_t pieceEnd = std::min(end, (h / kStemSegmentFrames + 1) * kStemSegmentFrames);
        const std::int64_t at = h - first;
        synth::StereoSpan piece{left + at, right + at, capacity - static_cast<std::uint64_t>(at)};
        if (!streamCache.read(piece, key, channel, h, pieceEnd - h)) {
          // Cleared again, so that nothing a failed read may have written is left in the plane.
          zero(left + at, static_cast<std::uint64_t>(pieceEnd - h));
          zero(right + at, static_cast<std::uint64_t>(pieceEnd - h));
        }
        h = pieceEnd;
      }
    }
  }
  // The stream lock has been released by now. Other methods take the mutex first and streamLock
  // second, so waiting for the mutex with streamLock held could deadlock with them.
  Lock lock(mutex);
  releaseHeld(key, wanted);
  releaseHeld(key, following);
  // False means that the single read of the whole range failed, even if some or all of the pieces
  // were then filled in.
  return served;
}

// The public face of requests, readers and reads.

void AudioCache::request(const std::string& key, std::int32_t channel, Request request) {
  Impl::Lock lock(impl_->mutex);
  Impl::Source* source = impl_->find(key);
  if (source == nullptr) return;
  // Stem windows can be queued at once, and so can channel 0 of an open source. Channel 0 of a
  // source not yet open has to wait as an early request.
  if (channel != 0 || source->state == Impl::sourceOpen) {
    impl_->scheduleWindows(*source, channel, request.first, request.end, request.priority);
    return;
  }
  if (source->stream && impl_->streamProvider &&
      impl_->streamProvider->availability(source->pathText, nullptr) != 0) {
    impl_->streamProvider->needBy(source->pathText, request.priority);
  }
  // When the list is full the oldest request makes way, so the latest ones survive.
  if (source->earlyRequests.size() >= Impl::kMaxEarlyRequests) source->earlyRequests.pop_front();
  source->earlyRequests.push_back({request.priority, request.end, request.first});
  // Wakes a decoder thread, whose step A opens sources that have early requests.
  impl_->changed.notify_all();
}

std::int32_t AudioCache::openReader(const std::vector<std::string>& keys) {
  Impl::Lock lock(impl_->mutex);
  const std::int32_t id = impl_->nextReaderId++;
  // Collected before the new reader is added, so it holds just the keys that earlier readers want.
  // Those sources are left untouched below.
  std::set<std::string> others;
  for (const auto& [otherId, reader] : impl_->readers) others.insert(reader.keys.begin(), reader.keys.end());
  Impl::Reader& reader = impl_->readers[id];
  reader.id = id;
  for (const std::string& key : keys) {
    reader.keys.insert(key);
    // A position of 0 makes the new reader hold back advanceReader for this key: the lowest
    // position is then 0, and no window is dropped until this reader has moved on too.
    reader.positions[{key, 0}] = 0;
  }
  std::unique_lock streamGuard(impl_->streamLock);
  for (auto& [key, source] : impl_->sources) {
    if (others.contains(key)) continue;
    const bool wanted = reader.keys.contains(key);
    for (auto& [channel, windows] : source.channels) {
      for (auto& [windowKey, window] : windows) {
        // Queued work is cancelled even for the keys the new reader wants; a later request queues
        // those windows again. Decoded windows are dropped only for sources that it does not want.
        if (window.state == Impl::queued) window.state = Impl::idle;
        if (!wanted && window.state == Impl::decoded && window.pins == 0) impl_->dropWindow(key, channel, window);
      }
    }
  }
  return id;
}

void AudioCache::addReaderKeys(std::int32_t id, const std::vector<std::string>& keys) {
  Impl::Lock lock(impl_->mutex);
  const auto found = impl_->readers.find(id);
  if (found == impl_->readers.end()) return;
  for (const std::string& key : keys) {
    // A key the reader already has keeps its position; setting it back to 0 would hold windows it
    // has already passed.
    if (found->second.keys.insert(key).second) found->second.positions[{key, 0}] = 0;
  }
}

std::vector<AudioCache::DecodedWindow> AudioCache::collectDecoded(std::int32_t id) {
  Impl::Lock lock(impl_->mutex);
  std::vector<DecodedWindow> result;
  const auto found = impl_->readers.find(id);
  if (found == impl_->readers.end()) return result;
  Impl::Reader& reader = found->second;
  for (const std::string& key : reader.keys) {
    Impl::Source* source = impl_->find(key);
    if (source == nullptr) continue;
    for (auto& [windowKey, window] : source->channels[0]) {
      if (window.state != Impl::decoded) continue;
      // Inserting into held makes each window go to a reader once. It is handed out again only
      // after advanceReader has dropped it, which erases the entry, and it has been decoded anew.
      if (!reader.held.insert({key, windowKey}).second) continue;
      window.lastUse = ++impl_->useCounter;
      result.push_back({key, window.start, window.frames, window.left, window.right, source->generation});
    }
  }
  return result;
}

// Moves one reader forward and drops the windows that every reader with a position on this channel
// has passed. With readers at 5000 and 3000, a window [0, 3000) goes and [3000, 6000) stays. The
// returned keys are the channel 0 windows that this reader held.
std::vector<std::int64_t> AudioCache::advanceReader(std::int32_t id, const std::string& key, std::int32_t channel,
                                                    std::int64_t frame) {
  Impl::Lock lock(impl_->mutex);
  std::vector<std::int64_t> released;
  Impl::Source* source = impl_->find(key);
  if (source == nullptr) return released;
  // An unknown id creates a reader here, where the other methods return early.
  Impl::Reader& reader = impl_->readers[id];
  reader.id = id;
  reader.positions[{key, channel}] = frame;
  std::int64_t lowest = frame;
  for (const auto& [otherId, other] : impl_->readers) {
    if (const auto position = other.positions.find({key, channel}); position != other.positions.end()) {
      lowest = std::min(lowest, position->second);
    }
  }
  std::unique_lock streamGuard(impl_->streamLock);
  for (auto& [windowKey, window] : source->channels[channel]) {
    // Windows are visited in ascending order, so the first one that reaches past the lowest
    // position ends the search.
    if (window.start + window.frames > lowest) break;
    if (window.state != Impl::decoded || window.pins > 0) continue;
    impl_->dropWindow(key, channel, window);
    if (channel != 0) continue;
    // The window is gone for everyone, so its entry is removed from every reader, but only this
    // reader's loss is reported to the caller.
    for (auto& [otherId, other] : impl_->readers) {
      if (other.held.erase({key, windowKey}) > 0 && otherId == id) released.push_back(windowKey);
    }
  }
  return released;
}

bool AudioCache::isRangeHeld(std::int32_t id, const std::string& key, std::int64_t first, std::int64_t end) const {
  Impl::Lock lock(impl_->mutex);
  const auto reader = impl_->readers.find(id);
  Impl::Source* source = impl_->find(key);
  if (reader == impl_->readers.end() || source == nullptr) return false;
  const auto channel = source->channels.find(0);
  if (channel == source->channels.end()) return false;
  const auto& windows = channel->second;
  for (std::int64_t position = first; position < end;) {
    // upper_bound gives the first window starting after position, so the one before it is the only
    // candidate. With windows at 0 and 100, position 150 steps back to 100. The checks below then
    // catch gaps, windows not decoded and windows never handed to this reader.
    auto it = windows.upper_bound(position);
    if (it == windows.begin()) return false;
    --it;
    const Impl::Window& window = it->second;
    if (position >= window.start + window.frames || window.state != Impl::decoded ||
        !reader->second.held.contains({key, it->first})) {
      return false;
    }
    position = window.start + window.frames;
  }
  return true;
}

bool AudioCache::isFrameHeld(std::int32_t id, const std::string& key, std::int64_t frame) const {
  Impl::Lock lock(impl_->mutex);
  const auto reader = impl_->readers.find(id);
  Impl::Source* source = impl_->find(key);
  if (reader == impl_->readers.end() || source == nullptr) return false;
  const auto& windows = source->channels[0];
  auto it = windows.upper_bound(frame);
  if (it == windows.begin()) return false;
  --it;
  return it->second.state == Impl::decoded && frame < it->second.start + it->second.frames &&
         reader->second.held.contains({key, it->first});
}

std::vector<AudioCache::HeldWindow> AudioCache::releaseReader(std::int32_t id) {
  Impl::Lock lock(impl_->mutex);
  std::vector<HeldWindow> only;
  const auto found = impl_->readers.find(id);
  if (found == impl_->readers.end()) return only;
  for (const auto& [key, windowKey] : found->second.held) {
    // Runs before the reader is erased, because the reader itself is passed as the one to leave
    // out. The result is the windows that no other reader holds.
    if (!impl_->anyReaderHolds(key, windowKey, &found->second)) only.push_back({key, windowKey});
  }
  impl_->readers.erase(found);
  impl_->trim(nullptr, std::nullopt);
  return only;
}

void AudioCache::closeReader(std::int32_t id) {
  Impl::Lock lock(impl_->mutex);
  const auto found = impl_->readers.find(id);
  if (found == impl_->readers.end()) return;
  // The reader is moved out and erased first, so that anyReaderWants no longer counts it while its
  // keys and positions are still at hand.
  const Impl::Reader closed = std::move(found->second);
  impl_->readers.erase(found);
  {
    std::unique_lock streamGuard(impl_->streamLock);
    for (const std::string& key : closed.keys) {
      if (impl_->anyReaderWants(key)) continue;
      Impl::Source* source = impl_->find(key);
      if (source == nullptr) continue;
      // Ten seconds of frames, 480000 at a rate of 48000. Windows that overlap this stretch after
      // the reader's last position are kept, so playing on from there soon can reuse them; a
      // channel without a position counts from 0.
      const std::int64_t ahead = core::saturatingCast<std::int64_t>(source->rate * 10);
      for (auto& [channel, windows] : source->channels) {
        const auto position = closed.positions.find({key, channel});
        const std::int64_t p = position == closed.positions.end() ? 0 : position->second;
        for (auto& [windowKey, window] : windows) {
          if (window.state != Impl::decoded || window.pins > 0) continue;
          if (window.start + window.frames <= p || window.start >= addClamped(p, ahead)) {
            impl_->dropWindow(key, channel, window);
          }
        }
      }
    }
  }
  impl_->trim(nullptr, std::nullopt);
}

bool AudioCache::read(const std::string& key, std::int32_t channel, std::int64_t start, std::int64_t count,
                      float* left, float* right, std::uint64_t capacity) {
  if (channel == 0) return impl_->readMain(key, start, count, left, right, capacity, false);
  return impl_->readStem(key, channel, start, count, left, right, capacity);
}

bool AudioCache::read(const std::string& key, std::int64_t first, std::int64_t count, float* left, float* right) {
  const auto frames = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
  // The planes are cleared first because readMain leaves frames it does not deliver as they were.
  // This overload also asks for an exact read, while the one above does neither.
  zero(left, frames);
  zero(right, frames);
  return impl_->readMain(key, first, count, left, right, frames, true);
}

void AudioCache::holdBackground(std::int64_t nanoseconds) {
  Impl::Lock lock(impl_->mutex);
  // A hold can be extended but not shortened, so a brief one cannot cut off a longer one already
  // running. The clamped sum keeps a huge duration from wrapping into the past.
  impl_->holdUntil = std::max(impl_->holdUntil, addClamped(impl_->now(), nanoseconds));
}

void AudioCache::clearStreamNeeds() {
  std::shared_ptr<codec::StreamProvider> provider;
  {
    Impl::Lock lock(impl_->mutex);
    // The provider is copied under the mutex and called without it; the shared pointer keeps it
    // alive even if the cache's own is replaced meanwhile.
    provider = impl_->streamProvider;
  }
  if (provider) provider->clearNeeds();
}

}  // namespace tessaro::audio_engine::render
