/*
 * Passes stem events on to the next listener and applies those that change what can be played to
 * the audio cache. Failures, ready segments and availability reach the cache before the downstream
 * call, so a listener that reacts at once comes after the cache's update. The mutex covers the
 * last availability and its handing to the cache, and is released before the listener is called,
 * which may therefore ask available() without a deadlock.
 */
#include "engine/engine/stems_relay.h"

#include "engine/cache/live/audio_cache.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr std::int64_t kStemSegmentFrames = 308700;

}  // namespace

Engine::Impl::StemsRelay::StemsRelay(StemsEvents* downstream, std::shared_ptr<render::AudioCache> cache)
    : downstream_(downstream), cache_(std::move(cache)) {
  // Puts the cache in the state that available_ starts with.
  cache_->setStemReadsEnabled(true);
}

void Engine::Impl::StemsRelay::stemsProgress(const StemJobInfo& job, double progress, double speed,
                                             const std::string& device) {
  if (downstream_ != nullptr) downstream_->stemsProgress(job, progress, speed, device);
}

void Engine::Impl::StemsRelay::stemsDone(const StemJobInfo& job, const std::string& device) {
  if (downstream_ != nullptr) downstream_->stemsDone(job, device);
}

void Engine::Impl::StemsRelay::stemsFailed(const StemJobInfo& job, const std::string& code,
                                           const std::string& message) {
  // A cancelled or unavailable job may come again; a failed one leaves its segments silent.
  if (code != "cancelled" && code != "unavailable") {
    std::vector<std::int32_t> segments;
    const std::int64_t end = job.startSample + job.length;
    // For a job that starts on a segment boundary this names each segment it touches, a partial
    // last one included: start 617400 and length 400000 end at 1017400, so frames 617400 and
    // 926100 give segments 2 and 3.
    for (std::int64_t frame = job.startSample; frame < end; frame += kStemSegmentFrames) {
      segments.push_back(static_cast<std::int32_t>(frame / kStemSegmentFrames));
    }
    // A job of length zero gives no segments, and the cache is not called.
    if (!segments.empty()) cache_->stemSegmentsSilent(job.audioKey, segments);
  }
  if (downstream_ != nullptr) downstream_->stemsFailed(job, code, message);
}

void Engine::Impl::StemsRelay::stemsState(bool available, const std::string& reason) {
  {
    // The value and the cache change under one lock; otherwise this call and a concurrent
    // applyAvailability() could leave the cache with the older value.
    std::lock_guard<std::mutex> lock(mutex_);
    available_ = available;
    cache_->setStemReadsEnabled(available);
  }
  if (downstream_ != nullptr) downstream_->stemsState(available, reason);
}

void Engine::Impl::StemsRelay::stemsPrepared(const PreparedReport& report) {
  if (downstream_ != nullptr) downstream_->stemsPrepared(report);
}

void Engine::Impl::StemsRelay::stemsSeparated(const SeparatedReport& report) {
  if (downstream_ != nullptr) downstream_->stemsSeparated(report);
}

void Engine::Impl::StemsRelay::stemSegmentsReady(const std::string& audioKey, stems::FileType type,
                                                 const std::vector<std::int32_t>& segments) {
  cache_->stemSegmentsReady(audioKey, segments);
  if (downstream_ != nullptr) downstream_->stemSegmentsReady(audioKey, type, segments);
}

bool Engine::Impl::StemsRelay::available() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

void Engine::Impl::StemsRelay::applyAvailability() {
  std::lock_guard<std::mutex> lock(mutex_);
  cache_->setStemReadsEnabled(available_);
}

}  // namespace tessaro::audio_engine::engine
