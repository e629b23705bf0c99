/*
 * Every entry raises active before it looks at the flag, except a block under an external hold,
 * which relies on the hold's own count. A change sets the flag, then polls active until it reaches
 * zero or the deadline passes.
 */
#include "effects/lanes/threads/lane_gate.h"

#include <thread>

LaneGate::ProcessingScope::ProcessingScope(LaneGate& gate_) : gate(gate_), state(State::Refused) {
  // The hold already keeps active above zero, so the block passes uncounted even while a change is
  // waiting, and the destructor must not count it out.
  if (gate.externalHolds.load() > 0) {
    state = State::HeldExternally;
    return;
  }
  // Counting in before reading the flag, while a change sets the flag before reading the count,
  // means that a block and a change never both go ahead.
  gate.active.fetch_add(1);
  if (!gate.structuralChange.load()) {
    state = State::Entered;
    return;
  }
  gate.active.fetch_sub(1);
  gate.refusedEntries.fetch_add(1);
}

LaneGate::ProcessingScope::~ProcessingScope() {
  if (state == State::Entered) gate.active.fetch_sub(1);
}

LaneGate::StructuralScope::StructuralScope(LaneGate& gate_) : gate(gate_), acquired(gate.beginStructuralChange()) {}

LaneGate::StructuralScope::~StructuralScope() {
  if (acquired) gate.endStructuralChange();
}

bool LaneGate::beginStructuralChange() { return beginStructuralChange(kStructuralWait); }

bool LaneGate::beginStructuralChange(std::chrono::nanoseconds wait) {
  structuralChange.exchange(true);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The count is read before the clock, so an idle gate is acquired even with a wait of zero.
  while (active.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      structuralChange.store(false);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void LaneGate::endStructuralChange() noexcept { structuralChange.store(false); }

bool LaneGate::enterExternally() noexcept {
  active.fetch_add(1);
  if (!structuralChange.load()) {
    externalHolds.fetch_add(1);
    return true;
  }
  active.fetch_sub(1);
  refusedEntries.fetch_add(1);
  return false;
}

void LaneGate::exitExternally() noexcept {
  // Dropped before active, so that no block relies on a hold whose count has already gone.
  externalHolds.fetch_sub(1);
  active.fetch_sub(1);
}
