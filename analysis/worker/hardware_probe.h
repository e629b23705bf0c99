#pragma once
// A description of the machine: CPU model and features, core counts (performance against
// efficiency cores on hybrid CPUs), physical memory and the GPUs. Reads only; keeps no state except
// the once-computed performanceCoreCount.
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/worker/cpu_id.h"

namespace tessaro::inference {

struct CpuFeatureFlags {
  bool sse3 = false, sse41 = false, sse42 = false, avx = false, avx2 = false, avx512f = false, fma = false,
       bmi2 = false;
  // Arm features; false on x86-64.
  bool neon = false, fp16 = false, dotProd = false, sve = false;
};

enum class GpuVendor : std::int32_t { Other = 0, Nvidia = 1, Intel = 2, Amd = 3 };

struct GpuInfo {
  std::string name;
  std::uint64_t dedicatedVideoMemoryBytes = 0;
  GpuVendor vendor = GpuVendor::Other;
  std::int32_t index = 0;
};

struct HardwareInfo {
  std::string cpuModel;
  std::int32_t physicalCores = 0;
  std::int32_t logicalCores = 0;
  std::int32_t performanceCores = 0;  // 0 when the CPU has one class of cores
  std::int32_t efficiencyCores = 0;
  std::string arch;
  CpuFeatureFlags features;
  std::uint64_t totalMemoryBytes = 0;
  std::uint64_t availableMemoryBytes = 0;
  std::vector<GpuInfo> gpus;
  std::string osVersion;  // not filled
};

HardwareInfo probeHardware();
CpuFeatureFlags readCpuFeatures();
// The features of given CPUID words (leaf 1 EDX/ECX, leaf 7 EBX, XCR0).
CpuFeatureFlags cpuFeaturesFor(const CpuIdWords& words);
std::string cpuBrandString();
std::vector<GpuInfo> listGpus();
// A name's vendor by the words in it, in any letter case.
GpuVendor gpuVendorOf(const std::string& name);
// The set flags' names joined with ", ": NEON, FP16, DotProd, SVE, SSE3, SSE4.1, SSE4.2, AVX, AVX2,
// AVX-512F, FMA, BMI2.
std::string cpuFeatureList(const CpuFeatureFlags& features);
// Of the processors this process may run on (its affinity mask): the performance cores of a hybrid
// processor, else the physical cores, else the processors; computed once.
std::int32_t performanceCoreCount();

}  // namespace tessaro::inference
