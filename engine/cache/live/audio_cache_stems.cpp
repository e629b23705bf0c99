// The stem segments of the audio cache: which ones premixes must wait for, the ones that will
// not come, and the stem service's reports.
#include <cmath>

#include "engine/cache/live/audio_cache_impl.h"
#include "engine/cache/premix/stem_channel.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/stems/stem_segment.h"

namespace tessaro::audio_engine::render {

void AudioCache::stemSegmentsSilent(const std::string& key, const std::vector<std::int32_t>& segments) {
  Impl::Lock lock(impl_->mutex);
  // A segment marked here no longer makes stemsReady wait, until it is reported ready or the marks
  // are cleared.
  for (const std::int32_t segment : segments) impl_->silentStemSegments.insert({key, segment});
}

void AudioCache::stemSegmentsReady(const std::string& key, const std::vector<std::int32_t>& segments) {
  Impl::Lock lock(impl_->mutex);
  // Done before the source is looked up, so the mark goes even if the source is not known.
  for (const std::int32_t segment : segments) impl_->silentStemSegments.erase({key, segment});
  Impl::Source* source = impl_->find(key);
  if (source == nullptr) return;
  bool queuedAny = false;
  for (auto& [channel, windows] : source->channels) {
    if (channel == 0) continue;
    for (const std::int32_t segment : segments) {
      // Stem windows are keyed by their first frame. The segment number is widened before
      // multiplying, so the product is not limited to 32 bits.
      const auto found = windows.find(static_cast<std::int64_t>(segment) * kStemSegmentFrames);
      if (found == windows.end()) continue;
      Impl::Window& window = found->second;
      if (window.state == Impl::missing) {
        // Queued at once, without waiting out kMissingRetryNs, and with the priority the window
        // already had.
        window.state = Impl::queued;
        queuedAny = true;
      } else if (window.state == Impl::decoding) {
        // A decode under way may have looked before the segment was there, so the window is
        // flagged instead of being queued while a thread works on it.
        window.redo = true;
      }
    }
  }
  if (queuedAny) impl_->changed.notify_all();
}

void AudioCache::clearSilentStemSegments() {
  Impl::Lock lock(impl_->mutex);
  impl_->silentStemSegments.clear();
}

// Answers true when a premix has nothing to wait for, which includes an empty range, a channel
// without a stem number and a source that is not known.
bool AudioCache::stemsReady(const std::string& key, std::int32_t channel, std::int64_t first, std::int64_t end) const {
  const auto stem = stemCacheNumber(channel);
  if (first >= end || !stem || impl_->stemCache.empty()) return true;
  // What the files must show, gathered under M; the files themselves are looked at without it.
  std::vector<std::int32_t> toCheck;
  bool fastFallback = false;
  {
    Impl::Lock lock(impl_->mutex);
    if (!impl_->stemReadsEnabled) return true;
    Impl::Source* source = impl_->find(key);
    if (source == nullptr) return true;
    // The end is exclusive, hence end - 1: with segments of 100 frames, [250, 400) covers segments
    // 2 and 3.
    std::int64_t last = (end - 1) / kStemSegmentFrames;
    if (source->lastFrameTime >= 0) {
      const std::int64_t lastFrame = core::saturatingCast<std::int64_t>(std::floor(source->lastFrameTime * source->rate));
      // Segments past the source's last frame are not waited for.
      last = std::min(last, lastFrame / kStemSegmentFrames);
    }
    const std::int64_t firstSegment = first < 1 ? 0 : first / kStemSegmentFrames;
    const auto windows = source->channels.find(channel);
    const std::int64_t current = impl_->now();
    for (std::int64_t segment = firstSegment; segment <= last; ++segment) {
      if (impl_->silentStemSegments.contains({key, segment})) continue;
      if (windows != source->channels.end()) {
        const auto found = windows->second.find(segment * kStemSegmentFrames);
        if (found != windows->second.end()) {
          const Impl::Window& window = found->second;
          if (window.state == Impl::decoded) continue;
          // A recent miss settles the answer without looking at the files. An older one is checked
          // again below.
          if (window.state == Impl::missing && current - window.missingSince < Impl::kMissingRetryNs) return false;
        }
      }
      if (segment > std::numeric_limits<std::int32_t>::max()) return false;
      toCheck.push_back(static_cast<std::int32_t>(segment));
    }
    fastFallback = source->fastStemFallback;
  }
  for (const std::int32_t segment : toCheck) {
    if (stems::segmentFileExists(impl_->stemCache, key, *stem, segment, false)) continue;
    // The second form of the file counts only if the source allows the fallback, and only for stem
    // numbers up to 3.
    if (fastFallback && *stem <= 3 && stems::segmentFileExists(impl_->stemCache, key, *stem, segment, true)) continue;
    return false;
  }
  return true;
}

void AudioCache::setStemReadsEnabled(bool enabled) {
  Impl::Lock lock(impl_->mutex);
  impl_->stemReadsEnabled = enabled;
}

void AudioCache::setFastStemFallback(const std::string& key, bool enabled) {
  Impl::Lock lock(impl_->mutex);
  Impl::Source* source = impl_->find(key);
  if (source == nullptr || source->fastStemFallback == enabled) return;
  source->fastStemFallback = enabled;
  ++source->stemCounter;
  std::unique_lock streamGuard(impl_->streamLock);
  for (auto& [channel, windows] : source->channels) {
    if (channel == 0) continue;
    for (auto& [windowKey, window] : windows) {
      // Windows decoded under the old setting are dropped so that they get decoded anew; pinned
      // ones stay, as a read is using them. Missing windows become idle, since the new setting may
      // find them without the retry delay.
      if (window.state == Impl::decoded && window.pins == 0) {
        impl_->dropWindow(key, channel, window);
      } else if (window.state == Impl::missing) {
        window.state = Impl::idle;
      }
    }
  }
}

}  // namespace tessaro::audio_engine::render
