/*
 * Asks the processor through CPUID for its vendor and its SSE2, AVX and AVX2 support, and keeps
 * the answers in one process-wide record. The first successful detection fills the record under a
 * mutex and then sets an atomic flag, so later callers return without locking. The CPU-only switch
 * is separate state with its own mutex, and detection neither reads nor changes it.
 */
#include "stems/core/devices/cpu_features.h"

#include <cpuid.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

#include "stems/core/logger.h"

namespace tessaro::core {
namespace {

struct Record {
  std::atomic<bool> initialized{false};
  std::string vendor;
  bool sse2 = false;
  bool avx = false;
  bool avx2 = false;
  bool binaryCompatible = true;
};

Record& record() {
  static Record state;
  return state;
}

std::mutex detectionMutex;
std::mutex cpuOnlyMutex;
bool cpuOnly = false;
std::string cpuOnlyText;

// Bit 27 of ECX in CPUID leaf 1: the operating system has enabled XSAVE, so XGETBV may be
// executed. Without it that instruction faults.
constexpr unsigned kOsxsaveBit = 1u << 27;

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

bool CpuFeatures::osSavesAvxState() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & kOsxsaveBit) == 0) return false;
  std::uint32_t low = 0, high = 0;
  // With ECX = 0, XGETBV returns XCR0 in EDX:EAX, so the two state bits are in the low half.
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  // Both bits must be set: low = 0x7 gives 0x6 and passes, low = 0x3 gives 0x2 and fails.
  return (low & 0x6u) == 0x6u;
}

bool CpuFeatures::initialize() {
  Record& state = record();
  if (state.initialized.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(detectionMutex);
  // Another thread may have finished detecting while this one waited for the lock.
  if (state.initialized.load(std::memory_order_acquire)) return true;
  try {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid_count(0, 0, eax, ebx, ecx, edx);
    char vendor[13] = {};
    // CPUID returns the vendor text in the order EBX, EDX, ECX, for example "Genu", "ineI",
    // "ntel". The zeroed 13th byte ends the string.
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    state.vendor = vendor;
    // Kept here because the next CPUID call overwrites eax.
    const unsigned highestLeaf = eax;

    __cpuid_count(1, 0, eax, ebx, ecx, edx);
    state.sse2 = (edx & (1u << 26)) != 0;
    state.avx = (ecx & (1u << 28)) != 0 && (ecx & kOsxsaveBit) != 0 && osSavesAvxState();
    // Leaf 7 may only be read when the processor reports it. AVX2 needs the same saved registers
    // as AVX, so it stays false without AVX.
    if (state.avx && highestLeaf >= 7) {
      __cpuid_count(7, 0, eax, ebx, ecx, edx);
      state.avx2 = (ebx & (1u << 5)) != 0;
    }
    state.binaryCompatible = true;
    // The release store comes after the fields are written, so a thread that sees true through its
    // acquire load also sees them complete.
    state.initialized.store(true, std::memory_order_release);

    TSO_STEM_LOG(LogLevel::DEBUG, "CPU Features initialized:");
    TSO_STEM_LOG(LogLevel::DEBUG, "  Vendor:", state.vendor);
    TSO_STEM_LOG(LogLevel::DEBUG, "  SSE2:", yesNo(state.sse2));
    TSO_STEM_LOG(LogLevel::DEBUG, "  AVX:", yesNo(state.avx));
    TSO_STEM_LOG(LogLevel::DEBUG, "  AVX2:", yesNo(state.avx2));
    TSO_STEM_LOG(LogLevel::DEBUG, "  Binary Compatible:", yesNo(state.binaryCompatible));
    return true;
  } catch (const std::exception&) {
    TSO_STEM_LOG(LogLevel::ERROR, "Failed to initialize CPU feature detection");
    return false;
  }
}

bool CpuFeatures::isCpuOnlyMode() {
  std::lock_guard lock(cpuOnlyMutex);
  return cpuOnly;
}

std::string CpuFeatures::cpuOnlyReason() {
  std::lock_guard lock(cpuOnlyMutex);
  return cpuOnlyText;
}

void CpuFeatures::setCpuOnlyMode(bool enabled, const std::string& reason) {
  std::lock_guard lock(cpuOnlyMutex);
  cpuOnly = enabled;
  cpuOnlyText = enabled ? reason : std::string();
}

}  // namespace tessaro::core
