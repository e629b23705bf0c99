#pragma once
// What an effects host keeps for each ticket in flight, in slots made when the host is made: a
// ticket's value is written into a free slot in place and the slot is freed for the next ticket, so
// that the render thread that starts and redeems a ticket on every block allocates and frees
// nothing. Only when more tickets are in flight at once than there are slots does the list grow.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaro::audio_engine::synth {

template <typename Value>
class TicketSlots {
 public:
  // `room` slots, each with a value made by Value's default constructor (which may make room of its
  // own).
  explicit TicketSlots(std::size_t room) : slots_(room) {}

  // The ticket's value, or null.
  Value* find(std::int32_t ticket) {
    for (Slot& slot : slots_) {
      if (slot.used && slot.ticket == ticket) return &slot.value;
    }
    return nullptr;
  }
  const Value* find(std::int32_t ticket) const { return const_cast<TicketSlots*>(this)->find(ticket); }

  // The ticket's value; a ticket not held yet gets a free slot with the value its last ticket left.
  Value& claim(std::int32_t ticket) {
    if (Value* held = find(ticket)) return *held;
    for (Slot& slot : slots_) {
      if (!slot.used) {
        slot.ticket = ticket;
        slot.used = true;
        return slot.value;
      }
    }
    Slot& added = slots_.emplace_back();
    added.ticket = ticket;
    added.used = true;
    return added.value;
  }

  // Frees the ticket's slot, keeping its value's room; false when the ticket is not held.
  bool release(std::int32_t ticket) {
    for (Slot& slot : slots_) {
      if (slot.used && slot.ticket == ticket) {
        slot.used = false;
        return true;
      }
    }
    return false;
  }

  std::size_t size() const {
    std::size_t used = 0;
    for (const Slot& slot : slots_) used += slot.used ? 1 : 0;
    return used;
  }

  // Calls visit(ticket, value) for each ticket held, in ascending ticket order.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    std::int64_t last = INT64_MIN;
    for (;;) {
      const Slot* next = nullptr;
      for (const Slot& slot : slots_) {
        if (slot.used && slot.ticket > last && (next == nullptr || slot.ticket < next->ticket)) next = &slot;
      }
      if (next == nullptr) return;
      last = next->ticket;
      visit(next->ticket, next->value);
    }
  }

 private:
  struct Slot {
    std::int32_t ticket = 0;
    bool used = false;
    Value value;
  };

  std::vector<Slot> slots_;
};

}  // namespace tessaro::audio_engine::synth
