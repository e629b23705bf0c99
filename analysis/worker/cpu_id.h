#pragma once
// The CPUID and XGETBV words that the SIMD level and the hardware probe read.
#include <cstdint>

namespace tessaro::inference {

struct CpuIdWords {
  std::uint32_t leaf1Ecx = 0;
  std::uint32_t leaf7Ebx = 0;  // leaf 7, sub-leaf 0
  std::uint64_t xcr0 = 0;      // 0 unless leaf 1 says the OS saves extended state (ECX bit 27)
};

// The running CPU's words.
CpuIdWords readCpuIdWords();

// Whether the OS saves the 256-bit vector state (ECX bit 27 and XCR0 bits 1 and 2).
bool vectorStateUsable(const CpuIdWords& words);

}  // namespace tessaro::inference
