/*
 * Moves packets from the reader in run() through packets_ to decodeLoop, and frames from
 * receiveFrames through frames_ to consumeLoop. Each queue has its own mutex, signal, done flag
 * and sleeper flags, while stop_ is shared by all stages. The end of input travels down the same
 * path: a done flag lets the next stage empty its queue and then leave. Worker failures are stored
 * by fail() and rethrown by run() after both threads are joined.
 */
#include "decode-addon/decoding/decode_pipeline.h"

#include <algorithm>
#include <exception>
#include <new>
#include <thread>

#include "decode-addon/decoding/frame_samples.h"

DecodePipeline::DecodePipeline(AVFormatContext* formatContext, AVCodecContext* codecContext, int streamIndex,
                               Bounds bounds)
    : formatContext_(formatContext),
      codecContext_(codecContext),
      streamIndex_(streamIndex),
      bounds_(bounds),
      channels_(codecContext->ch_layout.nb_channels),
      format_(codecContext->sample_fmt) {}

DecodePipeline::~DecodePipeline() = default;

// Examples: a bound of 0 gives 16, 1 gives 1, 8 gives 4 and 100 gives 16. The result is never 0,
// or a sleeper would wake to an empty queue.
std::size_t DecodePipeline::batchOf(std::size_t bound) noexcept {
  return bound == 0 ? kBatch : std::clamp<std::size_t>(bound / 2, 1, kBatch);
}

// The flag changes under the mutex so that a waiter can't test it, miss the change and then sleep
// through the notification.
void DecodePipeline::markDone(std::atomic<bool>& flag, std::mutex& mutex, std::condition_variable& signal) {
  {
    std::lock_guard lock(mutex);
    flag.exchange(true);
  }
  signal.notify_all();
}

// The first failure is kept; later ones are often only its consequences.
void DecodePipeline::fail(std::exception_ptr failure) {
  {
    std::lock_guard lock(failureMutex_);
    if (!workerFailure_) workerFailure_ = failure;
  }
  stop();
}

void DecodePipeline::stop() {
  {
    // Sleepers on either queue test stop_, so both mutexes are held while it changes; scoped_lock
    // takes them without risk of deadlock.
    std::scoped_lock lock(packetMutex_, frameMutex_);
    stop_.exchange(true);
  }
  packetSignal_.notify_all();
  frameSignal_.notify_all();
}

void DecodePipeline::run(const PacketChooser& choose, const FrameConsumer& consume, const Finisher& finish) {
  std::thread decoder([this] { decodeLoop(); });
  std::thread consumer;
  try {
    consumer = std::thread([this, &consume, &finish] { consumeLoop(consume, finish); });
  } catch (...) {
    // The decoder thread already runs and may be asleep. It has to be stopped and joined, since
    // destroying a joinable std::thread terminates the process.
    stop();
    decoder.join();
    throw;
  }

  std::exception_ptr readFailure;
  try {
    PacketPtr packet = allocatePacket();
    while (!stop_.load() && av_read_frame(formatContext_, packet.get()) >= 0) {
      PacketAction action = PacketAction::Skip;
      if (packet->stream_index == streamIndex_) action = choose(*packet);
      if (action == PacketAction::Skip) {
        av_packet_unref(packet.get());
        continue;
      }
      PacketPtr queued = allocatePacket();
      // Leaves packet blank and ready for the next av_read_frame.
      av_packet_move_ref(queued.get(), packet.get());
      bool wake;
      {
        std::unique_lock lock(packetMutex_);
        // With a bound of 8 the reader sleeps at 8 queued packets and resumes at 4 or fewer.
        if (bounds_.packets > 0 && packets_.size() >= bounds_.packets) {
          packetSide_.producerWaits = true;
          packetSignal_.wait(lock, [this] { return packets_.size() <= bounds_.packets / 2 || stop_.load(); });
          packetSide_.producerWaits = false;
        }
        packets_.push_back(std::move(queued));
        // A last batch that stays too small for this wake-up is released by markDone instead.
        wake = packetSide_.consumerWaits && packets_.size() >= batchOf(bounds_.packets);
      }
      if (wake) packetSignal_.notify_all();
      if (action == PacketAction::QueueAndStop) break;
    }
  } catch (...) {
    readFailure = std::current_exception();
    stop();
  }

  // The order matters: the decoder may queue frames until it is joined, so setting framesDone_
  // earlier could let the consumer finish without them. This also runs after a read failure, so
  // both threads are joined on that path too.
  markDone(packetsDone_, packetMutex_, packetSignal_);
  decoder.join();
  markDone(framesDone_, frameMutex_, frameSignal_);
  consumer.join();
  if (readFailure) std::rethrow_exception(readFailure);
  if (workerFailure_) std::rethrow_exception(workerFailure_);
}

void DecodePipeline::receiveFrames(FramePtr& frame, std::int64_t packetPosition, int packetSize, bool flushed) {
  while (avcodec_receive_frame(codecContext_, frame.get()) == 0) {
    if (!hasSampleData(frame.get(), channels_)) {
      av_frame_unref(frame.get());
      continue;
    }
    if (frame->format != format_) {
      fail(std::make_exception_ptr(AudioContextException(sampleFormatChangeText(format_, frame->format))));
      av_frame_unref(frame.get());
      return;
    }
    DecodedFrame decoded{FramePtr(av_frame_alloc()), packetPosition, packetSize, flushed};
    if (!decoded.frame) {
      av_frame_unref(frame.get());
      continue;
    }
    av_frame_move_ref(decoded.frame.get(), frame.get());
    bool wake;
    {
      std::unique_lock lock(frameMutex_);
      if (bounds_.frames > 0 && frames_.size() >= bounds_.frames) {
        frameSide_.producerWaits = true;
        frameSignal_.wait(lock, [this] { return frames_.size() <= bounds_.frames / 2 || stop_.load(); });
        frameSide_.producerWaits = false;
      }
      // The wait also ends on a stop; the frame in hand is then freed, not queued.
      if (stop_.load()) return;
      frames_.push_back(std::move(decoded));
      wake = frameSide_.consumerWaits && frames_.size() >= batchOf(bounds_.frames);
    }
    if (wake) frameSignal_.notify_all();
  }
}

void DecodePipeline::decodeLoop() {
  FramePtr frame(av_frame_alloc());
  if (!frame) {
    fail(std::make_exception_ptr(std::bad_alloc()));
    return;
  }
  for (;;) {
    PacketPtr packet;
    bool wake;
    {
      std::unique_lock lock(packetMutex_);
      if (packets_.empty()) {
        packetSide_.consumerWaits = true;
        packetSignal_.wait(lock, [this] {
          return packets_.size() >= batchOf(bounds_.packets) || packetsDone_.load() || stop_.load();
        });
        packetSide_.consumerWaits = false;
      }
      if (stop_.load()) return;
      // Without a stop, the wait ends on an empty queue only once packetsDone_ is set, so this is
      // the end of input and leads to the flush.
      if (packets_.empty()) break;
      packet = std::move(packets_.front());
      packets_.pop_front();
      wake = packetSide_.producerWaits && packets_.size() <= bounds_.packets / 2;
    }
    if (wake) packetSignal_.notify_all();
    // A packet that the decoder refuses is passed over and decoding goes on with the next.
    if (avcodec_send_packet(codecContext_, packet.get()) < 0) continue;
    receiveFrames(frame, packet->pos, packet->size, false);
    if (stop_.load()) return;
  }
  // A null packet makes the decoder give up the frames it held back, which belong to no packet
  // known here.
  if (avcodec_send_packet(codecContext_, nullptr) >= 0) receiveFrames(frame, -1, 0, true);
}

void DecodePipeline::consumeLoop(const FrameConsumer& consume, const Finisher& finish) {
  try {
    for (;;) {
      DecodedFrame decoded;
      bool wake;
      {
        std::unique_lock lock(frameMutex_);
        if (frames_.empty()) {
          frameSide_.consumerWaits = true;
          frameSignal_.wait(lock, [this] {
            return frames_.size() >= batchOf(bounds_.frames) || framesDone_.load() || stop_.load();
          });
          frameSide_.consumerWaits = false;
        }
        if (stop_.load()) return;
        if (frames_.empty()) break;
        decoded = std::move(frames_.front());
        frames_.pop_front();
        wake = frameSide_.producerWaits && frames_.size() <= bounds_.frames / 2;
      }
      if (wake) frameSignal_.notify_all();
      consume(decoded);
      // consume may have called stop() itself; finish must not run then.
      if (stop_.load()) return;
    }
    finish();
  } catch (...) {
    // An exception leaving a thread function would terminate the process, so it is handed to
    // run().
    fail(std::current_exception());
  }
}
