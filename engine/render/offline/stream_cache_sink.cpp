/*
 * Forwards each sink call to the one cache the sink refers to, turning the argument order (source,
 * channel, range, samples) into the cache's own, samples first. The sink holds no state besides
 * that reference, so the cache must outlive it. Only putCopy and setDiscards do more than pass
 * arguments on.
 */
#include "engine/render/offline/stream_cache_sink.h"

#include <utility>

namespace tessaro::audio_engine::render {

void StreamCacheSink::setSampleRate(const std::string& source, double rate) { cache_.setSampleRate(source, rate); }

void StreamCacheSink::setDuration(const std::string& source, std::int32_t channel, double seconds) {
  cache_.setDuration(source, channel, seconds);
}

void StreamCacheSink::putCopy(const std::string& source, std::int32_t channel, std::int64_t start,
                              std::int64_t length, const float* left, const float* right) {
  // The span's pointers are not const, hence the casts. Its count is unsigned, where a length of
  // -1 would wrap to 18446744073709551615, so a negative length becomes 0 in the span.
  const synth::StereoSpan samples{const_cast<float*>(left), const_cast<float*>(right),
                                  static_cast<std::uint64_t>(length < 0 ? 0 : length)};
  cache_.putCopy(samples, source, channel, start, length, 0);
}

void StreamCacheSink::putShared(const std::string& source, std::int32_t channel, std::int64_t start,
                                std::int64_t length, SharedPlane left, SharedPlane right) {
  cache_.putShared(std::move(left), std::move(right), source, channel, start, length, 0);
}

void StreamCacheSink::put(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                          std::shared_ptr<const synth::BlockFrames> frames) {
  cache_.put(std::move(frames), source, channel, start, length, 0);
}

void StreamCacheSink::resetChannel(const std::string& source, std::int32_t channel) {
  cache_.resetChannel(source, channel);
}

void StreamCacheSink::releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) {
  cache_.releaseBlocks(source, channel, start);
}

void StreamCacheSink::dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) {
  cache_.dropBlocks(source, channel, start);
}

// Sets the discards and the recycler together, so the two never point at different sinks. An empty
// sink also clears the recycler.
void StreamCacheSink::setDiscards(const synth::DiscardSink& discards) {
  cache_.setDiscards(discards);
  if (!discards) {
    cache_.setRecycler({});
    return;
  }
  // Captured by value, because the recycler stays in the cache after the caller's reference may
  // have ended.
  cache_.setRecycler([discards](SharedPlane plane) { synth::discard(discards, std::move(plane)); });
}

void StreamCacheSink::moveToBackup(const std::string& source, std::int32_t channel) {
  cache_.moveToBackup(source, channel);
}

}  // namespace tessaro::audio_engine::render
