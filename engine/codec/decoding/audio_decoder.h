#pragma once
// Decodes a file or a streamed track into one float vector per channel at a chosen rate: whole in
// the constructor (demuxing, decoding and resampling on three threads), or on demand on the
// caller's thread, a stretch at a time. Both forms stop at 7,200 seconds of output.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/codec/ffmpeg/audio_base.h"
#include "engine/codec/ffmpeg/av_handles.h"
#include "engine/codec/decoding/handoff_queue.h"
#include "engine/codec/decoding/pipeline_failure.h"

namespace tessaro::audio_engine::codec {

class AudioDecoder : public AudioBase {
 public:
  struct Options {
    std::int32_t codecThreads = 0;  // 0: one per hardware thread
  };

  // Whole-file form: everything is decoded when the constructor returns. A read error of the
  // input (not its end) throws std::runtime_error; a later part of the stream that cannot be
  // converted throws AudioContextException naming the source.
  AudioDecoder(const SourceFile& source, int outputRate, Options options);
  // Incremental form: decodes nothing yet. Over a held file (media::HeldFile), a restart of a
  // source's decode reads the file its first decode read.
  AudioDecoder(const SourceFile& source, int outputRate);
  ~AudioDecoder() override;

  // Decodes until the planes reach frame n of the decode (frames already taken included), the
  // input ends or the cap stops it; returns taken + the frames held. A read error throws, and so
  // does a later part that cannot be converted.
  std::int64_t decodeUntil(std::int64_t n);
  // Removes up to count frames from the front of every plane and returns them.
  std::vector<std::vector<float>> take(std::int64_t count);

  int outputRate() const noexcept { return outputRate_; }
  int inputRate() const noexcept { return inputRate_; }
  int channels() const noexcept { return channels_; }
  // Frames per channel when the whole-file decode finished.
  std::int32_t frames() const noexcept { return frames_; }
  std::vector<std::vector<float>>& planes() noexcept { return planes_; }
  const std::vector<std::vector<float>>& planes() const noexcept { return planes_; }
  // Decoded samples that were not finite numbers, now 0; any thread may ask while it decodes.
  std::uint64_t nonFiniteSamples() const noexcept { return nonFinite_.load(); }

  // Decodes stop after this many seconds of output.
  static constexpr std::int64_t kCapSeconds = 7200;

 private:
  static constexpr std::size_t kMaxQueuedPackets = 256;
  static constexpr std::size_t kMaxQueuedFrames = 64;

  void computeCap(bool logWarning);
  void startIncrementally();
  void extractAudioData();
  void packetThread();
  void resampleThread();
  // Queues a decoded frame for the resampling thread (a copy; the frame is the caller's).
  void queueFrame(const AVFrame& frame);
  void queueOwnedFrame(FrameHandle frame);
  // Converts one frame from its own rate and layout and appends it (after what the resampler held
  // of the part before, when the frame begins a new part); false once the cap is reached.
  bool appendFrame(const AVFrame& frame);
  void flushResampler();
  // Appends converted frames up to the cap; false once it is reached.
  bool appendConverted(const float* samples, std::int64_t frames);
  void appendInterleaved(const float* samples, std::int64_t frames);
  void stopAtCap();
  // A thread failed: every stage stops, and the constructor throws its failure.
  void endAfterFailure() noexcept;
  // Incremental form: decodes one packet's frames (or silence for a refused one).
  void decodePacketIncrementally(const AVPacket& packet);
  void receiveIncrementally();

  std::unique_ptr<FrameConverter> converter_;
  int outputRate_ = 0;
  int inputRate_ = 0;
  int channels_ = 0;
  std::int32_t frames_ = 0;
  std::vector<std::vector<float>> planes_;
  std::int32_t codecThreads_ = 0;
  int streamIndex_ = -1;
  PacketHandle packet_;
  FrameHandle frame_;
  bool more_ = true;
  bool inputEnded_ = false;
  bool finished_ = false;
  std::int64_t taken_ = 0;
  std::int64_t appended_ = 0;
  std::int64_t cap_ = 0;
  std::int64_t lastFrameSamples_ = 0;  // length of the last decoded frame, for refused packets

  HandoffQueue<PacketHandle> packetQueue_{kMaxQueuedPackets};
  HandoffQueue<FrameHandle> frameQueue_{kMaxQueuedFrames};
  std::mutex planeLock_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> nonFinite_{0};
  PipelineFailure failure_;
};

}  // namespace tessaro::audio_engine::codec
