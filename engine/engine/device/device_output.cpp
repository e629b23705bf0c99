/*
 * Carries audio from the engine's mix or a preview voice to a sound device and reports back what
 * is playing. The session names an anchor in awaited_; render, run by the library's device or by
 * nullThread, picks it up on its next call, pulls blocks into current_ and spreads them over
 * callback buffers of another size. Status leaves render only through published_, so readers never
 * touch its working fields. Opening, starting, stopping and closing the library's device goes
 * through the message thread. audibleBlock and peakAt work back from a status to what was heard
 * some frames earlier.
 */
#include "engine/engine/device/device_output.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/core/threads/thread_names.h"
#include "engine/engine/engine.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/preview/preview_voice.h"

namespace tessaro::audio_engine::engine {
namespace {

DeviceOutput::Source mixOf(Engine::Impl& engine) {
  return {[&engine](std::span<AudioBlock> blocks) { return engine.pullBlocks(blocks); },
          [&engine] { return engine.emptyPullExcused(); }};
}

// Without a voice the source stays empty, and render then answers a preview anchor with silence
// instead of calling through a null pointer.
DeviceOutput::Source previewOf(PreviewVoice* voice) {
  if (voice == nullptr) return {};
  return {[voice](std::span<AudioBlock> blocks) { return voice->pull(blocks); },
          [voice] { return voice->startPending(); }};
}

// Render is noexcept, so an exception escaping from here would end the process; a source whose
// excuse throws counts as having none.
bool excused(const DeviceOutput::Source& source) noexcept {
  if (!source.excuse) return false;
  try {
    return source.excuse();
  } catch (...) {
    return false;
  }
}

// Frames back from the status's position to the audible frame, in whole blocks.
std::int64_t blocksBack(const DeviceStatus& status, std::int64_t delayFrames) {
  // A negative x is how far the audible frame lies before the start of the block that plays, and
  // the division rounds up. Position 500 with a delay of 3000 gives x = -2500 and (2500 + 2047) /
  // 2048 = 2 blocks back.
  const std::int64_t x = status.position - std::max<std::int64_t>(delayFrames, 0);
  return x >= 0 ? 0 : (-x + kBlockFrames - 1) / kBlockFrames;
}

// Counts the anchor's frames delivered before the first frame of the audible block. With 20980
// delivered, position 500 and 2 blocks back, this is 20980 - 4096 - 500 = 16384, eight whole
// blocks. A negative result means that the delay reaches back before the anchor's first block.
std::int64_t audibleFrames(const DeviceStatus& status, std::int64_t back) {
  return static_cast<std::int64_t>(status.framesDelivered) - back * kBlockFrames - status.position;
}

}  // namespace

std::unique_ptr<DeviceOutput> DeviceOutput::open(Engine& engine, const std::string& libraryPath, std::string& error,
                                                 PreviewVoice* preview) {
  return open(*engine.impl_, libraryPath, error, preview);
}

std::unique_ptr<DeviceOutput> DeviceOutput::open(Engine::Impl& engine, const std::string& libraryPath,
                                                 std::string& error, PreviewVoice* preview) {
  Engine::Impl* impl = &engine;
  std::unique_ptr<DeviceOutput> output = open(
      mixOf(engine), previewOf(preview),
      [impl](const std::function<void()>& work) { impl->runOnMessageThread(work, false); }, libraryPath, error);
  // The listener is called by info(), which open does not call, so the engine first learns the
  // latency when the device is started, stopped, refreshed or queried.
  if (output) output->latencyListener_ = [impl](double seconds) { impl->setOutputLatency(seconds); };
  return output;
}

std::unique_ptr<DeviceOutput> DeviceOutput::open(Source mix, Source preview, MessageThread messageThread,
                                                 const std::string& libraryPath, std::string& error) {
  // The object is complete before the library gets its address as the callback's context, and that
  // address must not change afterwards. The 1 only fills the constructor's parameter: callback
  // sizes come from the library here.
  auto output = std::make_unique<DeviceOutput>(std::move(mix), std::move(preview), 1);
  output->messageThread_ = std::move(messageThread);
  output->runOnMessageThread([&] {
    output->device_ = LibraryDevice::open(libraryPath, &DeviceOutput::pullCallback, output.get(), error);
  });
  if (!output->device_) return nullptr;
  return output;
}

std::unique_ptr<DeviceOutput> DeviceOutput::openNull(Engine& engine, std::int32_t framesPerCallback,
                                                     PreviewVoice* preview) {
  return openNull(*engine.impl_, framesPerCallback, preview);
}

std::unique_ptr<DeviceOutput> DeviceOutput::openNull(Engine::Impl& engine, std::int32_t framesPerCallback,
                                                     PreviewVoice* preview) {
  auto output = std::make_unique<DeviceOutput>(mixOf(engine), previewOf(preview), framesPerCallback);
  Engine::Impl* impl = &engine;
  output->latencyListener_ = [impl](double seconds) { impl->setOutputLatency(seconds); };
  return output;
}

DeviceOutput::DeviceOutput(Source mix, Source preview, std::int32_t framesPerCallback)
    : mix_(std::move(mix)), preview_(std::move(preview)), framesPerCallback_(std::max(framesPerCallback, 1)) {
  status_ = defaultStatus(0);
  // Publishes once before any callback runs, so that a status read before the device starts finds
  // a valid default record.
  published_.publish(status_);
}

DeviceOutput::~DeviceOutput() {
  // The null thread renders into this object's members, so it is joined before they go; destroying
  // a std::thread that is still joinable would also end the process.
  stopNullThread();
  if (device_) runOnMessageThread([this] { device_.reset(); });
}

void DeviceOutput::runOnMessageThread(const std::function<void()>& work) const {
  if (messageThread_) {
    messageThread_(work);
  } else {
    work();
  }
}

bool DeviceOutput::start(std::string& error, const std::string& outputDeviceName, const std::string& deviceType) {
  bool started = true;
  if (device_) {
    // The call waits for the work to finish, which is why the lambda may write to locals by
    // reference.
    runOnMessageThread([&] { started = device_->start(outputDeviceName, deviceType, error); });
  } else if (!null_.joinable()) {
    // The flag is cleared before the thread exists, since a 1 left from an earlier stop would end
    // the new loop at once. Starting while the null thread runs changes nothing.
    stopNull_.store(0);
    null_ = std::thread([this] { nullThread(); });
  }
  info();
  return started;
}

void DeviceOutput::stop() {
  if (device_) {
    runOnMessageThread([this] { device_->stop(); });
  } else {
    stopNullThread();
  }
  info();
}

// The loop looks at the flag only between renders, so the join can take about one callback period.
// Afterwards null_ is no longer joinable, which lets start make a new thread and makes info report
// the device as closed.
void DeviceOutput::stopNullThread() {
  if (!null_.joinable()) return;
  stopNull_.store(1);
  null_.join();
}

void DeviceOutput::refresh() {
  if (device_) runOnMessageThread([this] { device_->pumpEvents(); });
  info();
}

DeviceInfo DeviceOutput::info() {
  // Held through publication and the listener call, so latencies reach the listener in the order
  // they were published. The listener must not call info() itself: the mutex is not recursive.
  std::lock_guard lock(infoMutex_);
  DeviceInfo info;
  if (device_) {
    LibraryDeviceStatus status;
    runOnMessageThread([&] { status = device_->status(); });
    info.open = device_->running();
    info.sampleRate = status.sampleRate;
    info.bufferSize = status.bufferSize;
    info.outputLatency = status.outputLatency;
    info.shortPulls = static_cast<std::int32_t>(status.shortPulls);
  } else {
    info.open = null_.joinable();
    info.sampleRate = kSampleRate;
    info.bufferSize = framesPerCallback_;
    // One callback's worth of audio, in seconds.
    info.outputLatency = framesPerCallback_ / kSampleRate;
  }
  info_.publish(info);
  if (latencyListener_) latencyListener_(info.outputLatency);
  return info;
}

void DeviceOutput::setListener(Listener listener) {
  if (!device_) {
    listener_ = std::move(listener);
    return;
  }
  if (!listener) {
    device_->setStatusListener({});
    return;
  }
  // The library's event number is cast without a range check, so a listener must be ready for a
  // value that DeviceEvent does not name.
  device_->setStatusListener([listener = std::move(listener)](std::int32_t kind, const std::string& text) {
    listener(static_cast<DeviceEvent>(kind), text);
  });
}

std::string DeviceOutput::deviceName() const {
  if (!device_) return "null";
  std::string text;
  runOnMessageThread([&] { text = device_->currentOutputDevice(); });
  return text;
}

std::string DeviceOutput::deviceList() const {
  if (!device_) return "[]";
  std::string text;
  runOnMessageThread([&] { text = device_->outputDevices(); });
  return text;
}

// Splits an anchor into its id and kind: awaitPreview(7) stores 15, which gives anchorId 7 and
// preview 1.
DeviceStatus DeviceOutput::defaultStatus(std::uint64_t anchor) {
  DeviceStatus status;
  status.anchorId = anchor / 2;
  status.preview = static_cast<std::uint8_t>(anchor & 1);
  status.meta = BlockMetadata{};
  status.meta.masterLatency = -1.0;
  return status;
}

DeviceStatus DeviceOutput::status() const {
  const std::uint64_t anchor = awaited_.load(std::memory_order_acquire);
  const DeviceStatus published = published_.read();
  // Until render has served the awaited anchor, the published record still describes the previous
  // one. Callers then get a fresh default, so an old play is never taken for the new one; only the
  // callback count carries over.
  if (published.anchorId == anchor / 2 && published.preview == (anchor & 1)) return published;
  DeviceStatus fresh = defaultStatus(anchor);
  fresh.callbacks = published.callbacks;
  return fresh;
}

std::optional<DeviceOutput::AudibleBlock> DeviceOutput::audibleBlock(const std::deque<AudioBlock>& queue,
                                                                     const DeviceStatus& status,
                                                                     std::int64_t delayFrames) {
  if (status.playing == 0) return std::nullopt;
  const std::int64_t back = blocksBack(status, delayFrames);
  const std::int64_t frames = audibleFrames(status, back);
  if (frames < 0) return std::nullopt;
  for (std::size_t index = queue.size(); index-- > 0;) {
    const BlockMetadata& meta = queue[index].meta;
    // The status and the queue are read at different moments, so the playing block need not be the
    // newest one queued. It is found by sequence and anchor together, and the audible block is
    // counted back from there.
    if (meta.sequence != status.meta.sequence || meta.anchorId != status.meta.anchorId) continue;
    // The queue no longer holds, or never held, a block that old. With the playing block at index
    // 4, 2 back gives index 2, while 5 back gives none.
    if (static_cast<std::int64_t>(index) + 1 <= back) return std::nullopt;
    // The pointer leads into the caller's queue and is good only while that queue keeps the block.
    return AudibleBlock{&queue[index - static_cast<std::size_t>(back)], frames};
  }
  return std::nullopt;
}

PeakPair DeviceOutput::peakAt(const DeviceStatus& status, std::int64_t delayFrames) {
  if (status.playing == 0 || status.historyCount == 0) return {};
  const std::int64_t back = blocksBack(status, delayFrames);
  if (audibleFrames(status, back) < 0) return {};
  // A delay beyond the history takes its oldest entry: 20 blocks back with 16 entries reads entry
  // 15. Unlike audibleBlock, this works without the tap.
  const std::uint64_t entry = std::min<std::uint64_t>(status.historyCount - 1, static_cast<std::uint64_t>(back));
  return status.peakHistory[entry];
}

std::int32_t DeviceOutput::pullCallback(void* context, float* left, float* right, std::int32_t frames) noexcept {
  return static_cast<DeviceOutput*>(context)->render(left, right, frames);
}

// Turns interleaved samples into two planar buffers. The caller keeps position_ + count within the
// block and at + count within the buffers.
void DeviceOutput::copyOut(float* left, float* right, std::int32_t at, std::int32_t count, float volume) noexcept {
  const float* samples = current_.samples + 2 * position_;
  for (std::int32_t i = 0; i < count; ++i) {
    left[at + i] = samples[2 * i] * volume;
    right[at + i] = samples[2 * i + 1] * volume;
  }
}

// Overwrites current_, so it may be called only when no block is in progress.
bool DeviceOutput::takeBlock(const Source& source, std::uint64_t anchor, bool& missed) noexcept {
  for (;;) {
    std::size_t taken = 0;
    try {
      taken = source.pull(std::span<AudioBlock>(&current_, 1));
    } catch (...) {
      missed = true;
      return false;
    }
    if (taken == 0) {
      // An empty pull before the anchor's first block is start-up time, not a miss. Once a block
      // has played, it is a miss unless the source excuses it.
      if (status_.playing != 0 && !excused(source)) missed = true;
      return false;
    }
    // A block of an older play or preview, still queued: it is never heard.
    if (current_.meta.anchorId < anchor / 2) continue;
    return true;
  }
}

std::int32_t DeviceOutput::render(float* left, float* right, std::int32_t frames) noexcept {
  const std::int32_t n = std::max(frames, 0);
  // Read once, so that one callback serves a single anchor even if the session changes it
  // meanwhile.
  const std::uint64_t anchor = awaited_.load(std::memory_order_acquire);
  ++status_.callbacks;
  const float volume = volume_.load(std::memory_order_relaxed);
  std::int32_t written = 0;

  // Leaving a preview in the middle of its block: up to 256 frames of it fade out first.
  if (anchor != served_ && (served_ & 1) != 0 && inProgress_) {
    if (fadeLength_ == 0) {
      // The fade cannot run past the block's end: at position 1900 only 148 frames are left to
      // fade.
      fadeLength_ = std::min(kBlockFrames - position_, kFadeFrames);
      fadeRemaining_ = fadeLength_;
    }
    const std::int32_t k = std::min(fadeRemaining_, n);
    const float* samples = current_.samples + 2 * position_;
    for (std::int32_t i = 0; i < k; ++i) {
      // With a length of 256 the gain runs from 256/257 down to 1/257, continuing over callbacks
      // because fadeLength_ stays fixed while fadeRemaining_ shrinks.
      const float gain = volume * static_cast<float>(fadeRemaining_ - i) / static_cast<float>(fadeLength_ + 1);
      left[i] = samples[2 * i] * gain;
      right[i] = samples[2 * i + 1] * gain;
    }
    position_ += k;
    fadeRemaining_ -= k;
    // Frames still to fade mean that this buffer is full. served_ keeps the old anchor, so the
    // next callback resumes the fade before turning to the new one.
    if (fadeRemaining_ > 0) {
      published_.publish(status_);
      return n;
    }
    fadeLength_ = 0;
    inProgress_ = false;
    written = k;
  }

  // Comes after the fade, which still needs the old block. What remains of that block is dropped
  // here, and all counts but callbacks start again for the new anchor.
  if (anchor != served_) {
    served_ = anchor;
    inProgress_ = false;
    fadeLength_ = 0;
    fadeRemaining_ = 0;
    const std::uint64_t callbacks = status_.callbacks;
    status_ = defaultStatus(anchor);
    status_.callbacks = callbacks;
  }

  const Source& source = (anchor & 1) != 0 ? preview_ : mix_;
  bool missed = false;
  if (anchor >= 2 && source.pull) {
    // After an end block nothing more is pulled until the anchor changes. The end block's own
    // samples are not played.
    while (status_.ended == 0 && written < n) {
      if (!inProgress_) {
        if (!takeBlock(source, anchor, missed)) break;
        if (current_.meta.endFlag != 0) {
          status_.playing = 0;
          status_.ended = 1;
          break;
        }
        inProgress_ = true;
        position_ = 0;
        float peakLeft = 0.0f;
        float peakRight = 0.0f;
        for (std::int32_t i = 0; i < kBlockFrames; ++i) {
          // Peaks cover the whole block before volume is applied, so they do not follow the volume
          // setting.
          peakLeft = std::max(peakLeft, std::fabs(current_.samples[2 * i]));
          peakRight = std::max(peakRight, std::fabs(current_.samples[2 * i + 1]));
        }
        if (tap_.load(std::memory_order_relaxed) != 0) tapRing_.push(current_);
        status_.playing = 1;
        status_.meta = current_.meta;
        status_.peakLeft = peakLeft;
        status_.peakRight = peakRight;
        // The ranges overlap and move towards the end, so the copy must run from the back; a
        // forward copy would overwrite entries before moving them.
        std::copy_backward(status_.peakHistory.begin(), status_.peakHistory.end() - 1, status_.peakHistory.end());
        status_.peakHistory[0] = PeakPair{peakLeft, peakRight};
        status_.historyCount = std::min<std::uint64_t>(status_.historyCount + 1, kPeakHistory);
      }
      // A buffer may span blocks: at position 1900 with 512 frames wanted, 148 come from this
      // block and 364 from the next.
      const std::int32_t k = std::min(kBlockFrames - position_, n - written);
      copyOut(left, right, written, k, volume);
      position_ += k;
      written += k;
      status_.framesDelivered += static_cast<std::uint64_t>(k);
      status_.position = position_;
      if (position_ == kBlockFrames) inProgress_ = false;
    }
  }

  std::fill(left + written, left + n, 0.0f);
  std::fill(right + written, right + n, 0.0f);
  if (missed) ++status_.missedBuffers;
  published_.publish(status_);
  // Silence after an end block, an excused pause or no anchor counts as written; only a miss
  // returns the shorter count.
  return missed ? written : n;
}

void DeviceOutput::nullThread() {
  core::setThreadName("tso.device");
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  std::vector<float> left(static_cast<std::size_t>(framesPerCallback_));
  std::vector<float> right(static_cast<std::size_t>(framesPerCallback_));
  const double period = framesPerCallback_ / kSampleRate;
  // Deadlines count from the start, not from each render's end, so the average pace is exact.
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t callback = 1; stopNull_.load() == 0; ++callback) {
    // Callback k is due k periods after the start. A late loop finds its deadlines already past,
    // does not sleep, and catches up.
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(period * static_cast<double>(callback))));
    render(left.data(), right.data(), framesPerCallback_);
  }
}

}  // namespace tessaro::audio_engine::engine
