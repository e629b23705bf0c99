// Decoded audio: the job's buffers per sample rate and the session's cache of recent file decodes.
#include <algorithm>

#include "analysis/audio/audio_loader.h"
#include "analysis/worker/worker_session_state.h"

namespace tessaro::inference::worker {
namespace {

// Decodes a job's audio and shares the result at two levels: in the job itself, by sample rate,
// and in a small session cache for files, under decodeCacheMutex_. A request tries the job's
// buffers, then the session cache, then the job's 44100 Hz buffer as a source for a lower mono
// rate, and decodes last. Long jobs give buffers back task by task through releaseTaskAudio, which
// relies on the counts planning stored in the job.
constexpr std::int64_t kCacheAgeNanos = 121'000'000'000;
constexpr std::size_t kCacheEntries = 3;
constexpr double kDecodeSecondsMax = 21600.0;

std::int64_t millisSince(std::int64_t startNanos) { return (steadyNanos() - startNanos) / 1'000'000; }

}  // namespace

// The job's buffers are not locked here. The planning thread calls this before a lane has a task
// of the job; lanes call it holding the job's stateMutex. The returned pointer lives as long as
// job.audioCache keeps the buffer.
audio::AudioBuffer* WorkerSession::decodeCache(JobContext& job, std::int32_t rate, bool keepChannels, bool fromBlock,
                                               const std::string& path, const float* samples,
                                               std::int32_t frames, std::int32_t channels, std::int32_t sampleRate,
                                               std::function<void(float)> progress, std::function<bool()> cancelled) {
  // The key is the rate alone, so the first decode at a rate settles whether the channels are
  // kept.
  if (const auto held = job.audioCache.find(rate); held != job.audioCache.end()) return held->second.get();
  const std::int64_t now = steadyNanos();
  if (!fromBlock) {
    const std::lock_guard lock(decodeCacheMutex_);
    for (DecodeCacheEntry& entry : decodeCacheEntries_) {
      // A stereo entry also serves a mono request, but not the reverse.
      if (entry.path == path && entry.rate == rate && (entry.keepsChannels || !keepChannels)) {
        entry.lastUsed = now;
        job.audioCache[rate] = entry.buffer;
        logInfo("Decode cache HIT: {} @{}Hz", path, rate);
        return entry.buffer.get();
      }
    }
  }
  if (!keepChannels && rate < 44100) {
    if (const auto full = job.audioCache.find(44100); full != job.audioCache.end()) {
      const std::span<const float> mono = full->second->mono();
      audio::AudioDecodeOptions options;
      options.targetRate = rate;
      options.mono = true;
      options.maxDurationSeconds = kDecodeSecondsMax;
      auto derived = std::make_shared<audio::AudioBuffer>(
          audio::loadAudioFromSamples(mono.data(), static_cast<std::int32_t>(mono.size()), 1, 44100, options));
      logInfo("Derived {}Hz mono from 44100 buffer in {}ms", rate, millisSince(now));
      job.audioCache[rate] = derived;
      return derived.get();
    }
  }
  audio::AudioDecodeOptions options;
  options.targetRate = rate;
  options.mono = !keepChannels;
  options.maxDurationSeconds = kDecodeSecondsMax;
  if (!fromBlock && progress) options.progress = std::move(progress);
  options.cancelled = std::move(cancelled);
  SharedBuffer buffer;
  if (fromBlock) {
    buffer = std::make_shared<audio::AudioBuffer>(audio::loadAudioFromSamples(samples, frames, channels, sampleRate, options));
  } else {
    buffer = std::make_shared<audio::AudioBuffer>(audio::decodeAudioFile(path, options));
  }
  logInfo("Decoded {}Hz {} in {}ms ({})", rate, keepChannels ? "stereo" : "mono", millisSince(now),
          fromBlock ? "shm" : "cache miss");
  if (!fromBlock && (buffer->durationSeconds() <= config_.longAudioSeconds || buffer->sampleRate <= 0)) {
    const std::lock_guard lock(decodeCacheMutex_);
    // Age is checked when an entry is added. An entry touched by another thread after now was
    // taken gives a negative age and stays.
    std::erase_if(decodeCacheEntries_, [now](const DecodeCacheEntry& entry) { return now - entry.lastUsed >= kCacheAgeNanos; });
    // Leaves at most two entries, so the new one makes three.
    while (decodeCacheEntries_.size() >= kCacheEntries) {
      decodeCacheEntries_.erase(std::min_element(
          decodeCacheEntries_.begin(), decodeCacheEntries_.end(),
          [](const DecodeCacheEntry& a, const DecodeCacheEntry& b) { return a.lastUsed < b.lastUsed; }));
    }
    decodeCacheEntries_.push_back({path, rate, keepChannels, buffer, now});
  }
  job.audioCache[rate] = buffer;
  return buffer.get();
}

void WorkerSession::evictDecodeCache(const std::string& path, std::int32_t rate) {
  if (path.empty()) return;
  const std::lock_guard lock(decodeCacheMutex_);
  // Jobs that missed the same file at once may each have added an entry, so each match goes.
  std::erase_if(decodeCacheEntries_,
                [&](const DecodeCacheEntry& entry) { return entry.path == path && entry.rate == rate; });
}

void WorkerSession::releaseTaskAudio(JobContext& job, const LaneTask& task) {
  const std::lock_guard lock(job.stateMutex);
  const auto found = job.audioCache.find(task.rate);
  if (found == job.audioCache.end()) return;
  // Counts are compared before the decrement: 1 means this was the last task needing channels, and
  // more than 1 task at the rate means a mono user follows. Eviction comes first, or a later job
  // could find a stereo entry whose channels are gone.
  if (task.keepChannels && job.keepChannelsRemaining-- == 1 && job.tasksPerRate[task.rate] > 1) {
    evictDecodeCache(job.audioPath, task.rate);
    found->second->collapseToMono();
    logInfo("Job {} collapsed the {}Hz buffer to mono", job.jobId, task.rate);
  }
  if (job.tasksPerRate[task.rate]-- == 1) {
    evictDecodeCache(job.audioPath, task.rate);
    job.audioCache.erase(found);
    logInfo("Job {} released the {}Hz buffer", job.jobId, task.rate);
  }
}

}  // namespace tessaro::inference::worker
