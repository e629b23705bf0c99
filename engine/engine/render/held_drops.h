#pragma once
// The hand-off of the held entries that the render thread drops: it moves them into a batch and
// hands the batch over; the control thread frees the entries and offers the emptied batch back.
// Each side only exchanges pointers, so the render thread frees no entry's strings or buffers.
// A batch is made with room for a full list, so moving entries into it allocates nothing.
#include <atomic>
#include <memory>
#include <vector>

#include "engine/engine/render/held_entries.h"
#include "engine/schedule/beats/lane_step.h"

namespace tessaro::audio_engine::engine {

class HeldDrops {
 public:
  struct Batch {
    Batch();
    std::vector<HeldEntries::Note> notes;
    std::vector<schedule::LaneStep> controlUpdates;
  };

  HeldDrops() = default;
  ~HeldDrops();
  HeldDrops(const HeldDrops&) = delete;
  HeldDrops& operator=(const HeldDrops&) = delete;

  // Render thread, when a render that holds entries is made: two batches in turn, one filled
  // while the other is freed.
  void prepare();
  // Render thread: the batch to move dropped entries into, or null while neither batch is free
  // (the control thread is still freeing the other one).
  Batch* filling();
  // Render thread: hands the filled batch over unless the other one is still waiting to be freed.
  void handOver();
  // Control thread: frees the entries handed over and offers their batch back.
  void freeDropped();

 private:
  static constexpr int kBatches = 2;
  std::unique_ptr<Batch> filling_;  // render thread only
  std::atomic<Batch*> handed_{nullptr};
  std::atomic<Batch*> offered_{nullptr};
  std::atomic<int> batches_{0};
};

}  // namespace tessaro::audio_engine::engine
