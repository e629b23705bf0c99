/*
 * Circulates at most two batches between two threads through two atomic slots. A batch goes from
 * filling_ to handed_, is emptied on the control thread and returns through offered_. Whichever of
 * these holds a batch owns it.
 */
#include "engine/engine/render/held_drops.h"

namespace tessaro::audio_engine::engine {

HeldDrops::Batch::Batch() {
  notes.reserve(HeldEntries::kEntries + 1);
  controlUpdates.reserve(HeldEntries::kEntries + 1);
}

HeldDrops::~HeldDrops() {
  // The slots own raw pointers, unlike filling_, so both threads must be done by now.
  delete handed_.load();
  delete offered_.load();
}

void HeldDrops::prepare() {
  if (!filling_) filling_.reset(offered_.exchange(nullptr, std::memory_order_acq_rel));
  if (!filling_ && batches_.load(std::memory_order_acquire) < kBatches) {
    filling_ = std::make_unique<Batch>();
    batches_.fetch_add(1, std::memory_order_acq_rel);
  }
  if (batches_.load(std::memory_order_acquire) < kBatches) {
    auto spare = std::make_unique<Batch>();
    Batch* expected = nullptr;
    // If the control thread has offered a batch meanwhile, the spare frees itself and the count
    // stays.
    if (offered_.compare_exchange_strong(expected, spare.get(), std::memory_order_acq_rel)) {
      static_cast<void>(spare.release());
      batches_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
}

HeldDrops::Batch* HeldDrops::filling() {
  if (!filling_) filling_.reset(offered_.exchange(nullptr, std::memory_order_acq_rel));
  return filling_.get();
}

void HeldDrops::handOver() {
  if (!filling_ || (filling_->notes.empty() && filling_->controlUpdates.empty())) return;
  Batch* expected = nullptr;
  if (handed_.compare_exchange_strong(expected, filling_.get(), std::memory_order_acq_rel)) {
    // The other batch is taken at once, so that the offer of this one finds the slot empty.
    static_cast<void>(filling_.release());
    filling_.reset(offered_.exchange(nullptr, std::memory_order_acq_rel));
  }
}

void HeldDrops::freeDropped() {
  Batch* batch = handed_.load(std::memory_order_acquire);
  if (batch == nullptr) return;
  // clear() keeps the reserved capacity for the next filling.
  batch->notes.clear();
  batch->controlUpdates.clear();
  // Emptied before the offer, so that a render thread taking this batch back can hand it over
  // again.
  handed_.store(nullptr, std::memory_order_release);
  // Both batches were offered back at once (the render thread took none in between): one goes.
  if (Batch* previous = offered_.exchange(batch, std::memory_order_acq_rel)) {
    // The count falls from 2 to 1, which lets a later prepare() make a replacement.
    batches_.fetch_sub(1, std::memory_order_acq_rel);
    delete previous;
  }
}

}  // namespace tessaro::audio_engine::engine
