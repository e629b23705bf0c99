/*
 * Tests the CPUID feature bits first and then the register state the system has enabled.
 */
#include "rekordbox-addon/audio/processor_features.h"

#include <cpuid.h>

namespace tessaro::exporter::rekordbox {

bool processorHasFma() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  constexpr unsigned kFma = 1u << 12, kOsXsave = 1u << 27, kAvx = 1u << 28;
  if ((ecx & (kFma | kOsXsave | kAvx)) != (kFma | kOsXsave | kAvx)) return false;
  unsigned low = 0, high = 0;
  // XGETBV raises an invalid-opcode fault unless OSXSAVE is set, so the check above must come
  // first.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (low & 6u) == 6u;  // XMM and YMM state
}

}  // namespace tessaro::exporter::rekordbox
