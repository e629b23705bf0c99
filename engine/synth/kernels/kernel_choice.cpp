/*
 * Turns the processor's CPUID answers into the choice of kernel table: the overloads that take
 * words judge them without asking the processor, and those without arguments keep the verdict for
 * the process.
 */
#include <cpuid.h>

#include "engine/synth/kernels/kernel_table.h"

namespace tessaro::audio_engine::synth {

CpuidWords readCpuid() {
  CpuidWords words;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  words.maxLeaf = __get_cpuid_max(0, nullptr);
  if (words.maxLeaf >= 1) {
    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    words.leaf1Ecx = ecx;
  }
  // A leaf above maxLeaf is not asked; its word stays 0, which later reads as unsupported.
  if (words.maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    words.leaf7Ebx = ebx;
  }
  // Without OSXSAVE, xgetbv raises an invalid-opcode fault, so xcr0 stays 0.
  if ((words.leaf1Ecx & (1u << 27)) != 0) {
    std::uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    words.xcr0 = (static_cast<std::uint64_t>(high) << 32) | low;
  }
  return words;
}

bool avx2Usable(const CpuidWords& words) {
  constexpr std::uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28, kFma = 1u << 12;
  constexpr std::uint32_t kAvx2 = 1u << 5;
  constexpr std::uint64_t kXmmYmm = 0x6;
  if (words.maxLeaf < 7) return false;
  if ((words.leaf1Ecx & (kOsxsave | kAvx | kFma)) != (kOsxsave | kAvx | kFma)) return false;
  // Both states must be enabled: an xcr0 of 0x3 leaves 0x2 here and fails, 0x7 passes.
  if ((words.xcr0 & kXmmYmm) != kXmmYmm) return false;
  return (words.leaf7Ebx & kAvx2) != 0;
}

bool avx2Usable() {
  static const bool usable = avx2Usable(readCpuid());
  return usable;
}

bool avx512Usable(const CpuidWords& words) {
  constexpr std::uint32_t kAvx512f = 1u << 16;
  constexpr std::uint64_t kZmmStates = 0xE0;
  return avx2Usable(words) && (words.leaf7Ebx & kAvx512f) != 0 && (words.xcr0 & kZmmStates) == kZmmStates;
}

bool avx512Usable() {
  static const bool usable = avx512Usable(readCpuid());
  return usable;
}

const KernelTable& kernels() {
  // AVX-512 has no table of its own, so avx512Usable plays no part here.
  static const KernelTable& table = avx2Usable() ? avx2Kernels() : sse2Kernels();
  return table;
}

const char* kernelSetName() { return kernels().name; }

}  // namespace tessaro::audio_engine::synth
