#pragma once
// Admits a lane's audio processing block by block and lets a structural change of the lane (loading
// or removing a plug-in, changing its host connection) wait until the processing inside has left.
// Processing that arrives during a change is refused and counted instead of waiting, so that audio
// threads never block on the message thread. Lock-free: three atomic counters and a flag.
#include <atomic>
#include <chrono>
#include <cstdint>

class LaneGate {
 public:
  static constexpr std::chrono::nanoseconds kStructuralWait{2'000'000'000};

  // One block's entry. The caller processes only when the scope was admitted.
  class ProcessingScope {
   public:
    enum class State : std::int32_t { Refused = 0, Entered = 1, HeldExternally = 2 };

    explicit ProcessingScope(LaneGate& gate);
    ~ProcessingScope();
    ProcessingScope(const ProcessingScope&) = delete;
    ProcessingScope& operator=(const ProcessingScope&) = delete;

    bool isAdmitted() const noexcept { return state != State::Refused; }
    explicit operator bool() const noexcept { return isAdmitted(); }
    State getState() const noexcept { return state; }

   private:
    LaneGate& gate;
    State state;
  };

  // A structural change for the scope's lifetime, when it could be acquired.
  class StructuralScope {
   public:
    explicit StructuralScope(LaneGate& gate);
    ~StructuralScope();
    StructuralScope(const StructuralScope&) = delete;
    StructuralScope& operator=(const StructuralScope&) = delete;

    bool isAcquired() const noexcept { return acquired; }
    explicit operator bool() const noexcept { return acquired; }

   private:
    LaneGate& gate;
    bool acquired;
  };

  // Closes the gate and waits for the processing inside to leave: true once nobody is inside; false
  // after two seconds (the gate is then open again).
  bool beginStructuralChange();
  bool beginStructuralChange(std::chrono::nanoseconds wait);
  void endStructuralChange() noexcept;

  // The hold of a caller outside the engine across a whole batch: refused (and counted) during a
  // structural change.
  bool enterExternally() noexcept;
  void exitExternally() noexcept;

  int getActive() const noexcept { return active.load(); }
  int getExternalHolds() const noexcept { return externalHolds.load(); }
  bool isStructuralChangePending() const noexcept { return structuralChange.load(); }
  int getRefusedEntries() const noexcept { return refusedEntries.load(); }

 private:
  std::atomic<std::int32_t> active{0};
  std::atomic<std::int32_t> externalHolds{0};
  std::atomic<bool> structuralChange{false};
  std::atomic<std::int32_t> refusedEntries{0};
};
