#pragma once
// Connects the engine to a sound output: the effects library's audio device, or a null device (a
// thread of its own that consumes audio at the real-time pace without sound). Both call one render
// callback, which fills planar stereo from the mix (blocks the engine pulls from its output ring)
// or from a preview voice, whichever the awaited anchor names: id x 2 for a play, id x 2 + 1 for a
// preview, 0 or 1 for nothing. The callback publishes a status record under a sequence counter,
// from which the session learns, without locks, whether the awaited play or preview is audible.
//
// A DeviceOutput must not outlive its engine (or preview voice): its sources pull from them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "engine/engine/device/device_event.h"
#include "engine/engine/device/device_info.h"
#include "engine/engine/device/device_status.h"
#include "engine/engine/device/library_device.h"
#include "engine/engine/device/sequence_published.h"
#include "engine/engine/device/tap_ring.h"
#include "engine/engine/engine.h"
#include "engine/engine/render/audio_block.h"

namespace tessaro::audio_engine::engine {

class PreviewVoice;

class alignas(64) DeviceOutput {
 public:
  // One source of blocks: its pull (at most one block per call here) and its excuse, which says
  // that an empty pull is expected (a holding play, a preview whose start is pending).
  struct Source {
    std::function<std::size_t(std::span<AudioBlock>)> pull;
    std::function<bool()> excuse;
  };
  using Listener = std::function<void(DeviceEvent, const std::string&)>;
  // Runs work on the thread that the effects library takes as its message thread, and waits.
  using MessageThread = std::function<void(const std::function<void()>&)>;
  struct AudibleBlock {
    const AudioBlock* block = nullptr;
    std::int64_t frames = 0;  // frames delivered up to that block's audible frame
  };

  static constexpr std::int32_t kFadeFrames = 256;
  static constexpr std::size_t kTapQueueBlocks = 8;

  // Over the effects library's device, made on the engine's message thread; none, with the reason
  // in error, when the library offers no device.
  static std::unique_ptr<DeviceOutput> open(Engine& engine, const std::string& libraryPath, std::string& error,
                                            PreviewVoice* preview);
  // The same over any two sources, with every call of the library's device made through
  // messageThread.
  static std::unique_ptr<DeviceOutput> open(Source mix, Source preview, MessageThread messageThread,
                                            const std::string& libraryPath, std::string& error);
  // A null device calling back with framesPerCallback frames (at least 1; the session asks 512).
  static std::unique_ptr<DeviceOutput> openNull(Engine& engine, std::int32_t framesPerCallback,
                                                PreviewVoice* preview);
  // The same two over the engine's implementation. Over an engine, every info also tells the engine
  // the device's output latency, at which the live play places what must be heard on time.
  static std::unique_ptr<DeviceOutput> open(Engine::Impl& engine, const std::string& libraryPath, std::string& error,
                                            PreviewVoice* preview);
  static std::unique_ptr<DeviceOutput> openNull(Engine::Impl& engine, std::int32_t framesPerCallback,
                                                PreviewVoice* preview);
  // A null device over any two sources; either pull may be empty.
  DeviceOutput(Source mix, Source preview, std::int32_t framesPerCallback);
  ~DeviceOutput();
  DeviceOutput(const DeviceOutput&) = delete;
  DeviceOutput& operator=(const DeviceOutput&) = delete;

  // Opens and starts the library's device with the two texts (empty: its defaults), or starts the
  // null thread. Throws std::system_error when the null thread cannot be started.
  bool start(std::string& error, const std::string& outputDeviceName, const std::string& deviceType);
  void stop();
  // Lets the library deliver its device reports, then refreshes the info.
  void refresh();
  DeviceInfo info();
  // The last info published; any thread.
  DeviceInfo publishedInfo() const { return info_.read(); }
  void setListener(Listener listener);

  DeviceStatus status() const;
  void awaitPlay(std::uint64_t id) { awaited_.store(id * 2, std::memory_order_release); }
  void awaitPreview(std::uint64_t id) { awaited_.store(id * 2 + 1, std::memory_order_release); }
  void clearAwaited() { awaited_.store(0, std::memory_order_release); }
  std::uint64_t awaited() const { return awaited_.load(std::memory_order_acquire); }
  void setVolume(float volume) { volume_.store(volume, std::memory_order_relaxed); }
  void setTap(bool on) { tap_.store(on ? 1 : 0, std::memory_order_relaxed); }

  // JSON texts of the library device: the one in use ("null" for the null device) and the list of
  // output devices ("[]").
  std::string deviceName() const;
  std::string deviceList() const;
  bool hasLibraryDevice() const { return device_ != nullptr; }

  // Moves the tapped blocks into the caller's queue, which keeps its 8 newest.
  void drainTap(std::deque<AudioBlock>& queue) { tapRing_.drainInto(queue, kTapQueueBlocks); }
  // The queued block that was audible `delayFrames` frames ago, or none.
  static std::optional<AudibleBlock> audibleBlock(const std::deque<AudioBlock>& queue, const DeviceStatus& status,
                                                  std::int64_t delayFrames);
  // The peaks of that block, from the status's history; 0 when unknown.
  static PeakPair peakAt(const DeviceStatus& status, std::int64_t delayFrames);

  // The render callback (device thread or null thread): fills both buffers; returns the frames
  // written (fewer only after a missed buffer). Never blocks, locks or allocates; a source that
  // throws counts as a missed buffer.
  std::int32_t render(float* left, float* right, std::int32_t frames) noexcept;

 private:
  static std::int32_t pullCallback(void* context, float* left, float* right, std::int32_t frames) noexcept;
  static DeviceStatus defaultStatus(std::uint64_t anchor);
  void runOnMessageThread(const std::function<void()>& work) const;
  void nullThread();
  void stopNullThread();
  // Takes one block of the source into the current block; false when none came or the pull failed.
  bool takeBlock(const Source& source, std::uint64_t anchor, bool& missed) noexcept;
  void copyOut(float* left, float* right, std::int32_t at, std::int32_t count, float volume) noexcept;

  Source mix_;
  Source preview_;
  std::atomic<std::uint64_t> awaited_{0};
  std::atomic<float> volume_{1.0f};
  std::atomic<std::uint8_t> tap_{0};
  TapRing tapRing_;
  SequencePublished<DeviceStatus> published_;

  // The render callback's own.
  std::uint64_t served_ = 0;
  AudioBlock current_;
  bool inProgress_ = false;
  std::int32_t position_ = 0;
  std::int32_t fadeLength_ = 0;
  std::int32_t fadeRemaining_ = 0;
  DeviceStatus status_;

  MessageThread messageThread_;
  std::function<void(double)> latencyListener_;
  std::unique_ptr<LibraryDevice> device_;
  std::int32_t framesPerCallback_ = 1;
  std::atomic<std::uint8_t> stopNull_{0};
  std::thread null_;
  Listener listener_;
  // info() may be called from several of the session's threads; the publication has one writer.
  std::mutex infoMutex_;
  SequencePublished<DeviceInfo> info_;
};

}  // namespace tessaro::audio_engine::engine
