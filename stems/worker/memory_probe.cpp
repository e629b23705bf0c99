/*
 * Works out how much memory a model load may use from two sources, the text of /proc/meminfo and
 * the video memory budget of a GPU adapter, and takes the smaller when both are known. An unknown
 * figure travels as an empty optional, which is not the same as 0, meaning known and used up. A
 * fake budget in MemoryProbe bypasses both sources.
 */
#include "stems/worker/memory_probe.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/core/memory/memory_report.h"
#include "platform/gpu/adapter.h"
#include "platform/gpu/adapter_factory.h"
#include "platform/gpu/gpu_platform.h"
#include "stems/core/devices/device_helper.h"

namespace tessaro::stems_worker {
namespace {

constexpr double kMiB = 1048576.0;

// The first line that starts with the field decides, even if its number can't be read.
// "MemAvailable:  2048 kB" gives 2048 x 1024 = 2097152 bytes.
std::optional<std::uint64_t> kibibytesOf(const std::string& text, const std::string& field) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.compare(0, field.size(), field) != 0) continue;
    std::istringstream value(line.substr(field.size()));
    std::uint64_t kib = 0;
    if (value >> kib) return kib * 1024;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

SystemMemory parseMeminfo(const std::string& text) {
  return {kibibytesOf(text, "MemAvailable:"), kibibytesOf(text, "MemTotal:")};
}

bool underPressure(const SystemMemory& memory) {
  if (!memory.availableBytes || !memory.totalBytes) return false;
  // Strictly below: with 16000000000 bytes in total the limit is 160000000, and exactly that much
  // is not yet pressure.
  return *memory.availableBytes < *memory.totalBytes / 100;
}

std::optional<std::uint64_t> queryAdapterMemory(std::int32_t index) {
  if (index < 0) return std::nullopt;
  const std::unique_ptr<platform::gpu::AdapterFactory> factory = platform::gpu::gpuPlatform()->createFactory();
  if (!factory) return std::nullopt;
  const std::unique_ptr<platform::gpu::Adapter> adapter = factory->adapter(static_cast<std::uint32_t>(index));
  if (!adapter) return std::nullopt;
  const auto memory = adapter->videoMemory(platform::gpu::MemorySegmentGroup::Local);
  // A budget of 0 counts as unknown, so it doesn't narrow the headroom to nothing.
  if (!memory || memory->budget == 0) return std::nullopt;
  // Usage can exceed the budget; the unsigned difference would then wrap around to a huge value,
  // so it is held at 0.
  return memory->budget > memory->currentUsage ? memory->budget - memory->currentUsage : 0;
}

separation::MemoryHeadroom queryMemoryHeadroom(const std::string& device) {
  separation::MemoryHeadroom headroom;
  std::ifstream file("/proc/meminfo");
  SystemMemory system;
  // If the file can't be opened both figures stay empty, and underPressure then says false.
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    system = parseMeminfo(text.str());
  }
  headroom.availableBytes = system.availableBytes;
  const core::DeviceSelection selection = core::DeviceHelper::selectDevice(device);
  if (selection.success && selection.type == core::DeviceType::DirectML && selection.index >= 0) {
    if (const auto adapter = queryAdapterMemory(selection.index)) {
      // With 16 GiB of system memory and 6 GiB free on the adapter the headroom is 6 GiB; with the
      // system figure unknown the adapter's stands alone.
      headroom.availableBytes = headroom.availableBytes ? std::min(*adapter, *headroom.availableBytes) : *adapter;
    }
  }
  // Pressure comes from system memory alone; a full adapter doesn't raise it.
  headroom.pressure = underPressure(system);
  return headroom;
}

separation::MemoryHeadroom MemoryProbe::headroom(const std::string& device, std::uint64_t cachedBytes) const {
  if (!fakeMemoryBytes) return queryMemoryHeadroom(device);
  // A fake budget of 1000 with 300 cached leaves 700, with 1200 cached 0.
  return {*fakeMemoryBytes > cachedBytes ? *fakeMemoryBytes - cachedBytes : 0, fakePressure};
}

std::optional<Footprint> memoryFootprint() {
  namespace memory = audio_engine::core::memory;
  const std::int64_t footprint = memory::footprintBytes();
  // A negative footprint marks a failed reading.
  if (footprint < 0) return std::nullopt;
  return Footprint{static_cast<double>(footprint) / kMiB, static_cast<double>(memory::peakResidentBytes()) / kMiB};
}

}  // namespace tessaro::stems_worker
