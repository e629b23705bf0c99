#pragma once
// The events of a render as its render thread hands them over: the ones it makes every block (a
// block with its samples, a progress report) are written into kept slots of a ring, and the relay's
// own thread "tso.render.out" turns them into their events and sends them, so that the render
// thread neither allocates nor frees for them; renderStarted goes the same way, and the render's
// last work (its result) runs on the relay's thread too, so that the render's events keep the
// order in which the render thread gave them.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {

class RenderEventRelay {
 public:
  using Send = std::function<void(const nlohmann::json&, std::vector<float>)>;

  // Each slot keeps room for a block of this many frames; a larger block grows its slot.
  static constexpr std::size_t kSlotFrames = 8192;
  static constexpr std::size_t kSlots = 16;

  RenderEventRelay(std::string id, Send send);
  // Sends what was handed over and ends the relay's thread.
  ~RenderEventRelay();
  RenderEventRelay(const RenderEventRelay&) = delete;
  RenderEventRelay& operator=(const RenderEventRelay&) = delete;

  // A renderBlock event of the render's id with frames x 2 interleaved samples as its payload.
  void block(std::int64_t seq, const float* samples, std::size_t frames, double beatTime);
  // A renderProgress event; the event's id is ignored, the render's is sent.
  void progress(const RenderProgressEvent& event);
  // A renderStarted event; the event's id is ignored, the render's is sent.
  void started(const RenderStartedEvent& event);
  // Runs `last` on the relay's thread once everything handed over before it is sent, and destroys it
  // there, so that what the render thread moves into it is freed off the render thread. What it
  // throws is dropped.
  void finish(std::function<void()> last);

 private:
  enum class Kind { started, block, progress, last, end };
  struct Slot {
    Kind kind = Kind::end;
    RenderStartedEvent started;
    RenderBlockEvent block;
    RenderProgressEvent progress;
    std::vector<float> samples;
    std::function<void()> last;
  };

  // The next slot to write, once the relay's thread has sent enough for it to be free.
  Slot& claim();
  void publish();
  void run();

  std::string id_;
  Send send_;
  std::array<Slot, kSlots> slots_;
  // Slots written by the render thread and slots sent by the relay's thread, counted from 0.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::host
