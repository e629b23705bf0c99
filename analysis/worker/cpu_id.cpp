/*
 * Collects the raw CPUID and XCR0 words and tests whether the OS keeps the 256-bit registers.
 */
#include "analysis/worker/cpu_id.h"

#include <cpuid.h>

namespace tessaro::inference {
namespace {

constexpr std::uint32_t kOsSavesExtendedState = 1u << 27;

std::uint64_t readXcr0() {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // xgetbv with ECX 0, written out so that no compiler option for XSAVE is needed.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return static_cast<std::uint64_t>(high) << 32 | low;
}

}  // namespace

CpuIdWords readCpuIdWords() {
  CpuIdWords words;
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) words.leaf1Ecx = ecx;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) words.leaf7Ebx = ebx;
  // xgetbv faults unless the OS has enabled XSAVE, so the bit is tested first; a missing leaf 1
  // leaves the word 0 and skips the read too.
  if ((words.leaf1Ecx & kOsSavesExtendedState) != 0) words.xcr0 = readXcr0();
  return words;
}

bool vectorStateUsable(const CpuIdWords& words) {
  // Both bits must be set: an XCR0 of 0x3 gives 0x2 and fails.
  return (words.leaf1Ecx & kOsSavesExtendedState) != 0 && (words.xcr0 & 0x6) == 0x6;
}

}  // namespace tessaro::inference
