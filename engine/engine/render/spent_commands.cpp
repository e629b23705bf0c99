/*
 * Each slot's filled flag alone hands the slot from one thread to the other, so the two indices
 * stay private to their sides and no lock is taken.
 */
#include "engine/engine/render/spent_commands.h"

#include <utility>

namespace tessaro::audio_engine::engine {

SpentCommands::SpentCommands() : slots_(new Slot[kSlots]) {}

bool SpentCommands::keep(RenderCommand& command) noexcept {
  Slot& slot = slots_[write_];
  if (slot.filled.load(std::memory_order_acquire)) return false;
  slot.command.emplace(std::move(command));
  slot.filled.store(true, std::memory_order_release);
  write_ = (write_ + 1) % kSlots;
  return true;
}

void SpentCommands::drain() noexcept {
  for (;;) {
    Slot& slot = slots_[read_];
    if (!slot.filled.load(std::memory_order_acquire)) return;
    // The command is destroyed before the flag clears, because the producer may refill the slot as
    // soon as it reads false.
    slot.command.reset();
    slot.filled.store(false, std::memory_order_release);
    read_ = (read_ + 1) % kSlots;
  }
}

}  // namespace tessaro::audio_engine::engine
