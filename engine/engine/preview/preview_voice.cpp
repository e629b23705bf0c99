/*
 * Turns load, start, pause and unload calls into work for one background thread that decodes a
 * file into the ring. Callers only overwrite fields of a shared request record under the mutex, so
 * calls made before the thread wakes merge into one. The thread takes the whole record, stops and
 * flushes, opens or seeks the stream as asked, then fills blocks until the ring has no room or
 * another request arrives. The stream and the playing position belong to that thread and need no
 * lock.
 */
#include "engine/engine/preview/preview_voice.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "engine/codec/decoding/audio_stream.h"
#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr int kVoiceRate = 44100;
constexpr std::chrono::milliseconds kActiveWait{5};

}  // namespace

// The thread member is declared last, so run() starts once the ring, the mutex and the request
// record exist. The extra slot is the one the ring keeps empty: 6 blocks make 7 slots.
PreviewVoice::PreviewVoice(Listener listener, std::size_t blocks)
    : listener_(std::move(listener)), ring_(std::max<std::size_t>(blocks, 2) + 1), thread_([this] { run(); }) {}

PreviewVoice::~PreviewVoice() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::uint64_t PreviewVoice::load(const std::string& path) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++loadCounter_;
    requests_.loadId = id;
    requests_.path = path;
    requests_.load = true;
    requests_.start = false;
    requests_.pause = true;
    requests_.unload = false;
  }
  pendingStart_.store(0);
  changed_.notify_all();
  return id;
}

std::uint64_t PreviewVoice::start(std::int64_t startFrame, std::int64_t endFrame) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = ++startCounter_;
    requests_.startId = id;
    requests_.startFrame = std::max<std::int64_t>(startFrame, 0);
    requests_.endFrame = endFrame;
    requests_.start = true;
    requests_.pause = false;
    // Set under the mutex, so the thread cannot serve this start and clear its id before it is
    // pending.
    pendingStart_.store(id);
  }
  changed_.notify_all();
  return id;
}

void PreviewVoice::pause() {
  {
    std::lock_guard lock(mutex_);
    requests_.start = false;
    requests_.pause = true;
  }
  pendingStart_.store(0);
  changed_.notify_all();
}

void PreviewVoice::unload() {
  {
    std::lock_guard lock(mutex_);
    requests_.load = false;
    requests_.path.clear();
    requests_.start = false;
    requests_.unload = true;
  }
  pendingStart_.store(0);
  changed_.notify_all();
}

void PreviewVoice::run() {
  core::setThreadName("tso.voice");
  core::setThreadPriority(core::ThreadPriority::normal);
  while (true) {
    Requests taken;
    {
      std::unique_lock lock(mutex_);
      const auto woken = [&] { return stop_ || requests_.any(); };
      if (active_) {
        // The consumer does not signal when it frees a slot, so while playing the thread looks
        // again after 5 ms.
        changed_.wait_for(lock, kActiveWait, woken);
      } else {
        changed_.wait(lock, woken);
      }
      if (stop_) return;
      taken = std::move(requests_);
      requests_ = Requests{};
    }
    if (taken.any()) serve(taken);
    while (active_) {
      bool filled = false;
      try {
        filled = fill();
      } catch (const std::exception& error) {
        active_ = false;
        clearPending(currentId_);
        report(1, loadedId_, {}, error.what());
        break;
      }
      if (!filled) break;
      std::lock_guard lock(mutex_);
      if (stop_ || requests_.any()) break;
    }
  }
}

void PreviewVoice::serve(const Requests& taken) {
  active_ = false;
  ring_.flush(false);
  if (taken.unload) stream_.reset();
  if (taken.load) {
    stream_.reset();
    try {
      stream_ = std::make_unique<codec::AudioStream>(taken.path, kVoiceRate);
      streamPosition_ = 0;
      loadedId_ = taken.loadId;
      const std::int64_t frames = stream_->totalFrames();
      const AVCodecContext* codec = stream_->codecContext();
      report(0, taken.loadId, taken.path, {}, static_cast<double>(frames) / kVoiceRate, frames,
             codec != nullptr ? codec->ch_layout.nb_channels : 0);
    } catch (const std::exception& error) {
      stream_.reset();
      report(1, taken.loadId, taken.path, error.what());
    }
  }
  if (!taken.start) return;
  if (!stream_) {
    clearPending(taken.startId);
    return;
  }
  // Continuing where the last read ended needs no seek, nor does starting a fresh load at frame 0.
  if (streamPosition_ != taken.startFrame) {
    try {
      stream_->seek(taken.startFrame);
      streamPosition_ = taken.startFrame;
    } catch (const std::exception& error) {
      // Nothing plays from a position the stream could not reach.
      report(1, loadedId_, {}, error.what());
      clearPending(taken.startId);
      return;
    }
  }
  currentId_ = taken.startId;
  startFrame_ = taken.startFrame;
  endFrame_ = taken.endFrame;
  position_ = taken.startFrame;
  blocksProduced_ = 0;
  reachedEnd_ = false;
  active_ = true;
}

bool PreviewVoice::fill() {
  // A flush gives slots back only at the consumer's next read, so the spare slot lets a new start
  // commit its first block at once. With room for 6 blocks, steady playing stops at 5 queued.
  const std::size_t free = ring_.freeSlots();
  // The first block of a start needs one free slot; later ones leave one more for the next start.
  if (free == 0 || (blocksProduced_ > 0 && free < 2)) return false;
  AudioBlock& block = ring_.writable();
  block.meta = BlockMetadata{};
  block.meta.sequence = blocksProduced_;
  block.meta.anchorId = currentId_;
  block.meta.time = static_cast<double>(position_) / kVoiceRate;
  block.meta.mixTime = block.meta.time;
  block.meta.masterLatency = -1.0;
  if (reachedEnd_) {
    std::fill(std::begin(block.samples), std::end(block.samples), 0.0f);
    block.meta.endFlag = 1;
    active_ = false;
    ring_.commit();
    clearPending(currentId_);
    return true;
  }

  // An end at or before the position gives 0, and the block then serves as the end marker itself.
  // Frames 0 to 5000 give blocks of 2048, 2048 and 904 frames, then a silent end marker.
  const std::int64_t wanted = std::clamp<std::int64_t>(endFrame_ - position_, 0, kBlockFrames);
  const auto got =
      wanted > 0 ? static_cast<std::int64_t>(stream_->read(block.samples, static_cast<std::uint64_t>(wanted))) : 0;
  streamPosition_ += got;
  std::fill(block.samples + 2 * got, std::end(block.samples), 0.0f);
  if (blocksProduced_ == 0) {
    // The gain rises from 0 through 0.5 at frame 110, so a start inside a waveform does not jump
    // in from silence.
    const std::int64_t fade = std::min<std::int64_t>(got, kFadeInFrames);
    for (std::int64_t i = 0; i < fade; ++i) {
      const float gain = static_cast<float>(i) / kFadeInFrames;
      block.samples[2 * i] *= gain;
      block.samples[2 * i + 1] *= gain;
    }
  }
  position_ += got;
  ++blocksProduced_;
  if (got < kBlockFrames || position_ >= endFrame_) reachedEnd_ = true;
  if (got == 0) {
    block.meta.endFlag = 1;
    active_ = false;
  }
  // Commit comes first: once the id is cleared, the device counts empty pulls.
  ring_.commit();
  clearPending(currentId_);
  return true;
}

// Runs with the mutex free, so the listener may call load or start; it must not destroy the voice,
// whose destructor joins this thread.
void PreviewVoice::report(std::int32_t kind, std::uint64_t id, std::string path, std::string message, double duration,
                          std::int64_t frames, std::int32_t channels) {
  if (!listener_) return;
  listener_(PreviewEvent{kind, id, std::move(path), std::move(message), duration, frames, channels});
}

void PreviewVoice::clearPending(std::uint64_t id) noexcept {
  // A later start's id stays: clearing 7 while 8 is pending changes nothing.
  std::uint64_t expected = id;
  pendingStart_.compare_exchange_strong(expected, 0);
}

}  // namespace tessaro::audio_engine::engine
