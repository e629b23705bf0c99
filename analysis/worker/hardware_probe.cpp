/*
 * Describes the machine from several independent sources: CPUID for the model and features, sysfs
 * and sysconf for core counts, /proc/meminfo for memory and the GPU platform's adapters for
 * graphics. probeHardware asks them in turn and fills one record; a missing brand string, memory
 * field or GPU factory leaves empty text, 0 or an empty list and does not stop the probe.
 * performanceCoreCount stands apart: it also respects the process's affinity mask and keeps its
 * first answer.
 */
#include "analysis/worker/hardware_probe.h"

#include <cpuid.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/utf8/append_utf8.h"
#include "engine/core/threads/cpu_topology.h"
#include "platform/gpu/gpu_platform.h"
#include "platform/os/threads/processor_affinity.h"

namespace tessaro::inference {
namespace {

// /proc/meminfo's value in kB for a field, in bytes; 0 when absent.
std::uint64_t memInfoBytes(const std::string& field) {
  std::ifstream info("/proc/meminfo");
  std::string line;
  while (std::getline(info, line)) {
    // The colon belongs to the prefix, so a field name that merely begins a longer one does not
    // match.
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream values(line.substr(field.size() + 1));
    std::uint64_t kilobytes = 0;
    values >> kilobytes;
    // "MemTotal:   16384 kB" gives 16384 * 1024 = 16777216; the extraction skips the padding and
    // stops before the unit.
    return kilobytes * 1024;
  }
  return 0;
}


// Joins surrogate pairs into one code point and replaces a half without its partner by U+FFFD, so
// the UTF-8 encoder never receives a surrogate.
std::string utf8Of(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra increment then skips
      // the low half.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    tessaro::utf8::append(out, unit);
  }
  return out;
}

}  // namespace

CpuFeatureFlags cpuFeaturesFor(const CpuIdWords& words) {
  CpuFeatureFlags flags;
  const std::uint32_t ecx = words.leaf1Ecx;
  flags.sse3 = (ecx & 1u) != 0;
  flags.sse41 = (ecx & (1u << 19)) != 0;
  flags.sse42 = (ecx & (1u << 20)) != 0;
  const bool vectorState = vectorStateUsable(words);
  // 0xE0 selects the opmask and upper ZMM state, which AVX-512 needs on top of the AVX state: an
  // XCR0 of 0x7 allows avx2 but not avx512f.
  const bool wideState = vectorState && (words.xcr0 & 0xE0) == 0xE0;
  flags.avx = vectorState && (ecx & (1u << 28)) != 0;
  flags.fma = vectorState && (ecx & (1u << 12)) != 0;
  flags.avx2 = vectorState && (words.leaf7Ebx & (1u << 5)) != 0;
  flags.avx512f = wideState && (words.leaf7Ebx & (1u << 16)) != 0;
  // BMI2 works on general registers, so it does not depend on the saved vector state.
  flags.bmi2 = (words.leaf7Ebx & (1u << 8)) != 0;
  return flags;
}

CpuFeatureFlags readCpuFeatures() { return cpuFeaturesFor(readCpuIdWords()); }

std::string cpuBrandString() {
  // Three leaves of 16 bytes fill 48 bytes; the 49th stays zero and ends the text for strlen.
  char brand[49] = {};
  for (unsigned leaf = 0; leaf < 3; ++leaf) {
    unsigned int regs[4] = {};
    // If one of the three leaves is unavailable the result is empty, not a partial name.
    if (!__get_cpuid(0x80000002u + leaf, &regs[0], &regs[1], &regs[2], &regs[3])) return "";
    std::memcpy(brand + 16 * leaf, regs, 16);
  }
  std::string text(brand, std::strlen(brand));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // After the trailing trim, npos can only mean empty text, where nothing is left to erase.
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  return text;
}

GpuVendor gpuVendorOf(const std::string& name) {
  std::string lower = name;
  // The parameter is unsigned char because tolower is undefined for negative values, which UTF-8
  // bytes can be in a plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const struct {
    const char* word;
    GpuVendor vendor;
  } words[] = {{"nvidia", GpuVendor::Nvidia}, {"geforce", GpuVendor::Nvidia}, {"intel", GpuVendor::Intel},
               {"amd", GpuVendor::Amd},       {"radeon", GpuVendor::Amd}};
  // The first word found wins, so a name holding both "intel" and "radeon" counts as Intel.
  for (const auto& word : words) {
    if (lower.find(word.word) != std::string::npos) return word.vendor;
  }
  return GpuVendor::Other;
}

std::vector<GpuInfo> listGpus() {
  std::vector<GpuInfo> gpus;
  const std::unique_ptr<platform::gpu::AdapterFactory> factory = platform::gpu::gpuPlatform()->createFactory();
  if (!factory) return gpus;
  for (std::uint32_t index = 0;; ++index) {
    const std::unique_ptr<platform::gpu::Adapter> adapter = factory->adapter(index);
    // The first index without an adapter ends the list, whereas an adapter that is skipped below
    // does not hide the later ones.
    if (!adapter) break;
    const auto description = adapter->description();
    // The software renderer names Microsoft's vendor id.
    if (!description || description->vendorId == platform::gpu::kMicrosoftVendorId) continue;
    GpuInfo gpu;
    gpu.name = utf8Of(description->description);
    gpu.dedicatedVideoMemoryBytes = description->dedicatedVideoMemory;
    gpu.vendor = gpuVendorOf(gpu.name);
    // This is the position in the returned list, not the platform's adapter index: if adapter 0 is
    // skipped, adapter 1 gets index 0.
    gpu.index = static_cast<std::int32_t>(gpus.size());
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

std::string cpuFeatureList(const CpuFeatureFlags& f) {
  const std::pair<bool, const char*> names[] = {
      {f.neon, "NEON"},     {f.fp16, "FP16"},     {f.dotProd, "DotProd"}, {f.sve, "SVE"},
      {f.sse3, "SSE3"},     {f.sse41, "SSE4.1"},  {f.sse42, "SSE4.2"},    {f.avx, "AVX"},
      {f.avx2, "AVX2"},     {f.avx512f, "AVX-512F"}, {f.fma, "FMA"},      {f.bmi2, "BMI2"}};
  std::string text;
  for (const auto& [set, name] : names) {
    if (!set) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

HardwareInfo probeHardware() {
  HardwareInfo info;
  info.cpuModel = cpuBrandString();
  info.logicalCores = static_cast<std::int32_t>(::sysconf(_SC_NPROCESSORS_CONF));
  const std::int32_t physical = audio_engine::core::countPhysicalCores("/sys");
  // When sysfs yields no physical cores the logical count stands in, which counts hardware threads
  // as cores.
  info.physicalCores = physical > 0 ? physical : info.logicalCores;
  const auto topology = audio_engine::core::readCpuTopology("/sys", info.logicalCores);
  // sysfs tells the classes per logical processor; only a hybrid CPU has both.
  if (topology.performance > 0 && topology.efficiency > 0) {
    info.performanceCores = topology.performance;
    info.efficiencyCores = topology.efficiency;
  }
  info.arch = "x86_64";
  info.features = readCpuFeatures();
  info.totalMemoryBytes = memInfoBytes("MemTotal");
  info.availableMemoryBytes = memInfoBytes("MemAvailable");
  info.gpus = listGpus();
  return info;
}

std::int32_t performanceCoreCount() {
  // The initialiser runs once even when first calls coincide; a later change of the affinity mask
  // is not noticed.
  static const std::int32_t count = [] {
    const std::vector<int> allowed = platform::os::allowedProcessors();
    const std::int32_t logical = static_cast<std::int32_t>(::sysconf(_SC_NPROCESSORS_CONF));
    const auto topology = audio_engine::core::readCpuTopology("/sys", logical);
    if (topology.performance > 0 && topology.efficiency > 0) {
      const auto performance = std::count_if(allowed.begin(), allowed.end(), [&](int cpu) {
        // A processor number beyond the classes read does not count as a performance core; the
        // bounds test must come before the lookup.
        return static_cast<std::size_t>(cpu) < topology.classes.size() && topology.classes[static_cast<std::size_t>(cpu)] == 'P';
      });
      // A mask that holds just efficiency cores gives 0 here and falls through to the physical
      // cores among the allowed processors.
      if (performance > 0) return static_cast<std::int32_t>(performance);
    }
    const std::int32_t physical = audio_engine::core::countPhysicalCores("/sys", allowed);
    if (physical > 0) return physical;
    return platform::os::allowedProcessorCount();
  }();
  return count;
}

}  // namespace tessaro::inference
