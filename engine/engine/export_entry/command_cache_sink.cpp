/*
 * Packs cache operations into command values and hands them to the posting callback on the calling
 * thread, in call order. Shared planes travel as moved handles, raw planes as fresh copies, and
 * frame blocks are read out first and then take the raw-plane path. The object keeps no state but
 * the callback, so ordering and waiting rest with it.
 */
#include "engine/engine/export_entry/command_cache_sink.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tessaro::audio_engine::engine {
namespace {

// Starts and tokens travel as unsigned words and come back unchanged on the render thread.
std::uint64_t word(std::int64_t value) { return static_cast<std::uint64_t>(value); }

// A negative length counts as 0 frames; cast directly, -1 would become a huge unsigned size.
std::size_t frameCount(std::int64_t length) { return static_cast<std::size_t>(std::max<std::int64_t>(length, 0)); }

}  // namespace

CommandCacheSink::CommandCacheSink(Post post) : post_(std::move(post)) {}

void CommandCacheSink::setSampleRate(const std::string& source, double rate) {
  post_(detail::CacheSetSampleRate{source, rate});
}

void CommandCacheSink::setDuration(const std::string& source, std::int32_t channel, double seconds) {
  post_(detail::CacheSetChannelValue{source, channel, seconds});
}

void CommandCacheSink::putCopy(const std::string& source, std::int32_t channel, std::int64_t start,
                               std::int64_t length, const float* left, const float* right) {
  const std::size_t frames = frameCount(length);
  // The planes start empty and are filled below, so the caller's pointers need to hold only until
  // this call returns.
  detail::CachePutPlanes command{source, channel, word(start), frames, {}, {}};
  command.left.assign(left, left + frames);
  command.right.assign(right, right + frames);
  post_(std::move(command));
}

void CommandCacheSink::putShared(const std::string& source, std::int32_t channel, std::int64_t start,
                                 std::int64_t length, SharedPlane left, SharedPlane right) {
  post_(detail::CachePutShared{source, channel, word(start), frameCount(length), std::move(left), std::move(right)});
}

void CommandCacheSink::put(const std::string& source, std::int32_t channel, std::int64_t start, std::int64_t length,
                           std::shared_ptr<const synth::BlockFrames> frames) {
  const std::size_t count = frameCount(length);
  std::vector<float> left(count, 0.0f);
  std::vector<float> right(count, 0.0f);
  if (frames) {
    // With length 512, a block of 300 frames fills samples 0 to 299 and leaves 300 to 511 at zero;
    // a block of 700 is read only up to 512, the size of the vectors.
    const std::int64_t available = std::clamp<std::int64_t>(frames->frames(), 0, static_cast<std::int64_t>(count));
    if (available > 0) frames->read(0, available, left.data(), right.data());
  }
  // Lets go of this reference before posting, which may wait on a full ring.
  frames.reset();
  putCopy(source, channel, start, static_cast<std::int64_t>(count), left.data(), right.data());
}

void CommandCacheSink::resetChannel(const std::string& source, std::int32_t channel) {
  post_(detail::CacheAddChannel{source, channel});
}

void CommandCacheSink::releaseBlocks(const std::string& source, std::int32_t channel, std::int64_t start) {
  // The last flag alone separates this command from the one dropBlocks posts: false releases, true
  // drops.
  post_(detail::CacheWake{source, channel, word(start), false});
}

void CommandCacheSink::dropBlocks(const std::string& source, std::int32_t channel, std::int64_t start) {
  post_(detail::CacheWake{source, channel, word(start), true});
}

void CommandCacheSink::moveToBackup(const std::string& source, std::int32_t channel) {
  post_(detail::CachePromoteBackup{source, channel});
}

}  // namespace tessaro::audio_engine::engine
