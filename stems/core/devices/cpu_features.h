#pragma once
// The processor check that runs before the DirectML runtime is loaded: vendor, SSE2, AVX (with the
// operating system saving its registers) and AVX2, detected once per process and logged at DEBUG.
#include <string>

namespace tessaro::core {

class CpuFeatures {
 public:
  // Detects on the first call and returns true; later calls return true at once. False only when
  // the detection itself failed (then the next call tries again).
  static bool initialize();
  // XCR0 bits 1 and 2 (SSE and AVX state) are both set; false when the processor has no XGETBV.
  static bool osSavesAvxState();

  // The process-wide CPU-only flag and its reason; nothing in the worker program sets them.
  static bool isCpuOnlyMode();
  static std::string cpuOnlyReason();
  // For a host (or a test) that wants no DirectML at all.
  static void setCpuOnlyMode(bool enabled, const std::string& reason);
};

}  // namespace tessaro::core
