/*
 * Passes a render's events to a second thread through a ring of 16 slots with one writer and one
 * reader. The writer claims a slot, fills it and publishes it by raising written_; run() sends it
 * and raises sent_, which frees it. Both counters only grow, so their difference is the number of
 * slots in use. The hand-over methods and the destructor must not run concurrently, as claim()
 * does not guard against a second writer.
 */
#include "engine/host/render/render_event_relay.h"

#include "engine/core/threads/thread_names.h"

namespace tessaro::audio_engine::host {

RenderEventRelay::RenderEventRelay(std::string id, Send send) : id_(std::move(id)), send_(std::move(send)) {
  for (Slot& slot : slots_) slot.samples.reserve(2 * kSlotFrames);
  thread_ = std::thread([this] {
    core::setThreadName("tso.render.out");
    run();
  });
}

RenderEventRelay::~RenderEventRelay() {
  // The end mark queues behind everything already handed over, so join() returns only after run()
  // has dealt with it.
  claim().kind = Kind::end;
  publish();
  thread_.join();
}

// Waits while the ring is full. With written 20 and sent 4 all 16 slots are in use; when sent
// reaches 5, slot 20 % 16 = 4 is free.
RenderEventRelay::Slot& RenderEventRelay::claim() {
  const std::uint64_t written = written_.load(std::memory_order_relaxed);
  for (std::uint64_t sent = sent_.load(std::memory_order_acquire); written - sent == kSlots;
       sent = sent_.load(std::memory_order_acquire)) {
    sent_.wait(sent, std::memory_order_acquire);
  }
  return slots_[written % kSlots];
}

void RenderEventRelay::publish() {
  written_.fetch_add(1, std::memory_order_release);
  written_.notify_one();
}

void RenderEventRelay::block(std::int64_t seq, const float* samples, std::size_t frames, double beatTime) {
  Slot& slot = claim();
  slot.kind = Kind::block;
  slot.block.seq = seq;
  slot.block.frames = static_cast<std::int64_t>(frames);
  slot.block.beatTime = beatTime;
  slot.samples.assign(samples, samples + 2 * frames);
  publish();
}

void RenderEventRelay::progress(const RenderProgressEvent& event) {
  Slot& slot = claim();
  slot.kind = Kind::progress;
  // The numbers only: the id is the render's, written by the relay's thread.
  slot.progress.beat = event.beat;
  slot.progress.beats = event.beats;
  slot.progress.mixSeconds = event.mixSeconds;
  slot.progress.totalMixSeconds = event.totalMixSeconds;
  slot.progress.frames = event.frames;
  slot.progress.beatTime = event.beatTime;
  publish();
}

void RenderEventRelay::started(const RenderStartedEvent& event) {
  Slot& slot = claim();
  slot.kind = Kind::started;
  // The numbers only: the id is the render's, written by the relay's thread.
  slot.started.sampleRate = event.sampleRate;
  slot.started.beats = event.beats;
  slot.started.totalMixSeconds = event.totalMixSeconds;
  publish();
}

void RenderEventRelay::finish(std::function<void()> last) {
  Slot& slot = claim();
  slot.kind = Kind::last;
  slot.last = std::move(last);
  publish();
}

void RenderEventRelay::run() {
  for (std::uint64_t sent = 0;; ++sent) {
    for (std::uint64_t written = written_.load(std::memory_order_acquire); written == sent;
         written = written_.load(std::memory_order_acquire)) {
      written_.wait(written, std::memory_order_acquire);
    }
    Slot& slot = slots_[sent % kSlots];
    if (slot.kind == Kind::end) return;
    try {
      if (slot.kind == Kind::started) {
        RenderStartedEvent event = slot.started;
        event.id = id_;
        send_(renderStartedMessage(event), {});
      } else if (slot.kind == Kind::block) {
        RenderBlockEvent event = slot.block;
        event.id = id_;
        // The samples are copied, not moved, so the slot keeps its capacity for the render thread.
        send_(renderBlockMessage(event), slot.samples);
      } else if (slot.kind == Kind::progress) {
        RenderProgressEvent event = slot.progress;
        event.id = id_;
        send_(renderProgressMessage(event), {});
      } else {
        slot.last();
      }
    } catch (...) {
      // An event the application's send refused is dropped: the relay sends the ones after it.
    }
    slot.last = nullptr;
    // Must follow the last use of the slot, since the writer may refill it from here on.
    sent_.store(sent + 1, std::memory_order_release);
    sent_.notify_one();
  }
}

}  // namespace tessaro::audio_engine::host
