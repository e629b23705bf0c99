#pragma once
// Three stages that overlap demuxing, decoding and conversion: the calling thread reads packets, a
// decoder thread turns them into frames, a consumer thread converts the frames. Both threads are
// joined before run() returns or throws. Frames without sample data for the stream's channels are
// passed over; a frame in another sample format than the stream's fails the run
// (sampleFormatChangeText).
//
// The stages wake each other once per batch, not once per item: a stage that found its output
// queue full sleeps until the queue is half empty, and one that found its input empty sleeps until
// a batch is queued or the input ends. Waking a thread costs more than decoding a small packet.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "decode-addon/decoding/ffmpeg_ptr.h"

class DecodePipeline {
 public:
  enum class PacketAction { Skip, Queue, QueueAndStop };

  // Queue bounds; 0 leaves a queue unbounded (the reader or decoder then never waits).
  struct Bounds {
    std::size_t packets = 0;
    std::size_t frames = 0;
  };

  // A decoded frame with the byte position and size of the packet it came from; frames that the
  // decoder gave up only when flushed at the end carry flushed and no position.
  struct DecodedFrame {
    FramePtr frame;
    std::int64_t packetPosition = -1;
    int packetSize = 0;
    bool flushed = false;
  };

  // Decides on the reader thread what happens to each packet of the stream.
  using PacketChooser = std::function<PacketAction(const AVPacket&)>;
  // Runs on the consumer thread for each frame that has sample data.
  using FrameConsumer = std::function<void(DecodedFrame&)>;
  // Runs on the consumer thread once every frame was consumed, unless the pipeline was stopped.
  using Finisher = std::function<void()>;

  DecodePipeline(AVFormatContext* formatContext, AVCodecContext* codecContext, int streamIndex, Bounds bounds);
  ~DecodePipeline();

  void run(const PacketChooser& choose, const FrameConsumer& consume, const Finisher& finish);

  // Called by the consumer: reading and decoding end at once and queued work is dropped. A failure of
  // a stage stops the pipeline too, and run() rethrows it.
  void stop();
  bool stopped() const noexcept { return stop_.load(); }

 private:
  static constexpr std::size_t kBatch = 16;
  // Which side of a queue sleeps; set and read under the queue's mutex.
  struct QueueSleepers {
    bool producerWaits = false;
    bool consumerWaits = false;
  };

  // The items a sleeping consumer waits for: half the bound, at most kBatch.
  static std::size_t batchOf(std::size_t bound) noexcept;
  void decodeLoop();
  void receiveFrames(FramePtr& frame, std::int64_t packetPosition, int packetSize, bool flushed);
  void consumeLoop(const FrameConsumer& consume, const Finisher& finish);
  void fail(std::exception_ptr failure);
  void markDone(std::atomic<bool>& flag, std::mutex& mutex, std::condition_variable& signal);

  AVFormatContext* formatContext_;
  AVCodecContext* codecContext_;
  int streamIndex_;
  Bounds bounds_;
  int channels_;
  int format_;

  std::deque<PacketPtr> packets_;
  std::deque<DecodedFrame> frames_;
  std::mutex packetMutex_;
  std::mutex frameMutex_;
  std::condition_variable packetSignal_;
  std::condition_variable frameSignal_;
  QueueSleepers packetSide_;
  QueueSleepers frameSide_;
  std::atomic<bool> packetsDone_{false};
  std::atomic<bool> framesDone_{false};
  std::atomic<bool> stop_{false};
  std::mutex failureMutex_;
  std::exception_ptr workerFailure_;
};
