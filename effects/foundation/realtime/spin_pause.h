#pragma once
// One step of a short busy wait on a real-time thread: tells the processor that the loop spins, so
// that it spends less power and leaves the core to its sibling thread meanwhile.

namespace tessaro {

inline void pauseWhileSpinning() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace tessaro
