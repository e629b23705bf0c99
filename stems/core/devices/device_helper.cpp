/*
 * Builds the process's list of compute devices and resolves a device string to one entry of it.
 * The first listDevices call enumerates under the cache lock: the DirectML library is loaded, the
 * provider is tried once, then the adapters are walked twice, first to form their ids and then to
 * judge each one. describeDevices and selectDevice work on copies of that list, so their changes
 * never reach the cache. Explicit DirectML strings are matched by index or id, while "auto" takes
 * the highest score and falls back to the CPU.
 */
#include "stems/core/devices/device_helper.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/gpu/gpu_platform.h"
#include "stems/core/devices/device_list_cache.h"
#include "stems/core/devices/directml_runtime.h"
#include "stems/core/logger.h"
#include "stems/core/onnx/ort_api.h"

namespace tessaro::core {
namespace {

using platform::gpu::AdapterDescription;

// The mutex guards both other fields. The flag, not an empty vector, tells whether enumeration has
// run.
struct DeviceListCache {
  std::mutex mutex;
  bool enumerated = false;
  std::vector<DeviceInfo> devices;
};

DeviceListCache& cache() {
  static DeviceListCache state;
  return state;
}

// enumerateDevices puts this prefix before a name and describeDevices takes it off again, so both
// must use the same text.
const char kUnsupported[] = "Unsupported - ";
const char kAutoId[] = "auto";

DeviceInfo processorEntry() { return {"cpu", "CPU", DeviceType::CPU, true, -1, -1, -1}; }
DeviceInfo automaticEntry() { return {kAutoId, "Automatic (Best Available)", DeviceType::Auto, true, -1, -1, -1}; }

// Orders LUIDs as one wide number: the high part decides, and the low part counts only when the
// high parts are equal.
bool luidBelow(const platform::gpu::Luid& a, const platform::gpu::Luid& b) {
  if (a.highPart != b.highPart) return a.highPart < b.highPart;
  return a.lowPart < b.lowPart;
}

bool containsArc(const std::string& description) {
  std::string lower = description;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("arc") != std::string::npos;
}

// A throw-away environment and session options to which the DirectML provider is appended.
void tryDirectML(OrtLoggingLevel logLevel, const char* logId, int deviceId) {
  ortApi();
  Ort::Env environment(logLevel, logId);
  Ort::SessionOptions options;
  platform::gpu::gpuPlatform()->appendDirectML(ortApi(), options, deviceId);
}

// True for empty text as well, so the caller has to rule that out first.
bool allDigits(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

void forgetDeviceListForTests() {
  DeviceListCache& state = cache();
  std::lock_guard lock(state.mutex);
  state.enumerated = false;
  state.devices.clear();
}

// The suffix depends on the LUID order among adapters with equal ids, not on their position in the
// input. Three such adapters with LUID low parts 30, 10 and 20 and equal high parts get "-2", no
// suffix and "-1". Every description has to be passed in one call, or twins go unnoticed.
std::vector<std::string> DeviceHelper::makeAdapterIds(const std::vector<AdapterDescription>& descriptions) {
  std::vector<std::string> ids;
  ids.reserve(descriptions.size());
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    const AdapterDescription& own = descriptions[i];
    char text[64];
    // The widths are minimums with zero padding: vendor 0x10de, device 0x2684 and sub-system 0x1
    // give "directml:10de-2684-00000001".
    std::snprintf(text, sizeof text, "directml:%04x-%04x-%08x", own.vendorId, own.deviceId, own.subSysId);
    std::string id = text;
    int smaller = 0;
    bool twin = false;
    for (std::size_t j = 0; j < descriptions.size(); ++j) {
      const AdapterDescription& other = descriptions[j];
      if (j == i || other.vendorId != own.vendorId || other.deviceId != own.deviceId || other.subSysId != own.subSysId) {
        continue;
      }
      twin = true;
      if (luidBelow(other.adapterLuid, own.adapterLuid)) ++smaller;
    }
    if (twin && smaller > 0) id += "-" + std::to_string(smaller);
    ids.push_back(std::move(id));
  }
  return ids;
}

// Tries adapter 0 only. Whatever is thrown on the way becomes false, so a machine without DirectML
// still gets its CPU entry.
bool DeviceHelper::testDirectMLCompatibility() {
  try {
    tryDirectML(ORT_LOGGING_LEVEL_ERROR, "DirectMLCompatibilityTest", 0);
    TSO_STEM_LOG_UNMUTED(LogLevel::DEBUG, "DirectML compatibility check passed");
    return true;
  } catch (const std::exception& error) {
    TSO_STEM_LOG_UNMUTED(LogLevel::DEBUG, "DirectML compatibility check failed:", std::string(error.what()));
  } catch (...) {
    TSO_STEM_LOG_UNMUTED(LogLevel::DEBUG, "DirectML compatibility check failed with unknown error");
  }
  return false;
}

std::vector<DeviceInfo> DeviceHelper::enumerateDevices() {
  TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "Enumerating available devices (first time, will be cached)...");
  std::vector<DeviceInfo> devices{processorEntry()};
  TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "  Found device: CPU");

  // The result is not used: the compatibility test that follows decides. The order matters,
  // because that test appends the provider, which needs the library.
  DirectMLRuntime::ensureLoaded(DirectMLRuntime::moduleDirectory());
  // The list then holds the CPU alone, and listDevices caches it like any other result for the
  // rest of the process.
  if (!testDirectMLCompatibility()) {
    TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "  DirectML not compatible with this system (CPU only available)");
    return devices;
  }

  if (std::unique_ptr<platform::gpu::AdapterFactory> factory = platform::gpu::gpuPlatform()->createFactory()) {
    std::vector<AdapterDescription> firstPass;
    for (std::uint32_t i = 0;; ++i) {
      std::unique_ptr<platform::gpu::Adapter> adapter = factory->adapter(i);
      if (!adapter) break;
      // An adapter without a description still takes a place, so that position i in the ids stays
      // adapter index i. Skipping it would give all later adapters the id of a neighbour.
      firstPass.push_back(adapter->description().value_or(AdapterDescription{}));
    }
    const std::vector<std::string> ids = makeAdapterIds(firstPass);

    // A second walk is needed because an id's suffix is known only after all adapters have been
    // seen.
    for (std::uint32_t i = 0;; ++i) {
      std::unique_ptr<platform::gpu::Adapter> adapter = factory->adapter(i);
      if (!adapter) break;
      const std::optional<AdapterDescription> description = adapter->description();
      // Skipped adapters leave gaps in the indexes: if adapter 1 of 0 to 2 is skipped, the entries
      // carry 0 and 2. The index must stay the adapter's own, since it is handed to DirectML as
      // the device id.
      if (!description || description->vendorId == platform::gpu::kMicrosoftVendorId) continue;
      const std::string name = platform::gpu::narrowDescription(description->description);
      DeviceInfo entry;
      // The second walk can meet an adapter that the first did not. It then gets an id such as
      // "directml:3", which parseDeviceString reads as an index.
      entry.id = i < ids.size() ? ids[i] : "directml:" + std::to_string(i);
      entry.type = DeviceType::DirectML;
      entry.memoryTotal = static_cast<std::int64_t>(description->dedicatedVideoMemory);
      entry.memoryAvailable = -1;
      entry.index = static_cast<std::int32_t>(i);

      // An adapter below this feature level stays in the list, marked unavailable, so that it can
      // be shown to people while the automatic choice passes over it.
      if (!adapter->supportsDirect3D12(platform::gpu::FeatureLevel::Level12_0)) {
        entry.name = kUnsupported + name;
        entry.isAvailable = false;
        devices.push_back(entry);
        TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "  Found device (Unsupported D3D12 FL 12_0):", name);
        continue;
      }
      // Intel adapters without "arc" in their name are listed as unavailable without trying the
      // provider on them.
      if (description->vendorId == platform::gpu::kIntelVendorId && !containsArc(name)) {
        entry.name = kUnsupported + name;
        entry.isAvailable = false;
        devices.push_back(entry);
        TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "  Found device (Unsupported - Intel non-Arc GPU):", name);
        continue;
      }
      // An adapter that the provider refuses is left out of the list altogether, unlike the
      // unsupported ones above. The catch is inside the loop so that one refusal does not end the
      // enumeration.
      try {
        tryDirectML(ORT_LOGGING_LEVEL_WARNING, "DeviceEnumeration", static_cast<int>(i));
        entry.name = name;
        entry.isAvailable = true;
        devices.push_back(entry);
        // Shifting by 20 turns bytes into MB: 8589934592 is logged as 8192.
        TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "  Found device:", name, "(DirectML:", i, "Memory:",
                             static_cast<std::uint64_t>(description->dedicatedVideoMemory >> 20), "MB)");
      } catch (...) {
        TSO_STEM_LOG_UNMUTED(LogLevel::DEBUG, "DirectML not available for adapter", i);
      }
    }
  }

  TSO_STEM_LOG_UNMUTED(LogLevel::INFO, "Device enumeration complete. Found", static_cast<std::uint64_t>(devices.size()),
                       "device(s)");
  return devices;
}

std::vector<DeviceInfo> DeviceHelper::listDevices(bool includeAuto) {
  DeviceListCache& state = cache();
  // Held during the whole enumeration, so that threads arriving together wait for one result. The
  // mutex is not recursive: enumerateDevices must not call back into listDevices. If enumeration
  // throws, the flag stays false and the next call tries again.
  std::lock_guard lock(state.mutex);
  if (state.enumerated) {
    TSO_STEM_LOG(LogLevel::DEBUG, "Returning cached device list");
  } else {
    state.devices = enumerateDevices();
    state.enumerated = true;
  }
  // The automatic entry is added to this copy, so the cached list never depends on includeAuto.
  std::vector<DeviceInfo> devices = state.devices;
  const auto isAuto = [](const DeviceInfo& device) { return device.id == kAutoId; };
  if (includeAuto) {
    if (std::none_of(devices.begin(), devices.end(), isAuto)) devices.push_back(automaticEntry());
  } else {
    devices.erase(std::remove_if(devices.begin(), devices.end(), isAuto), devices.end());
  }
  return devices;
}

// Only DirectML entries are renamed: "X" becomes "GPU X", and "Unsupported - X" becomes
// "Unsupported - GPU X". The ids stay as they are, so they still work with selectDevice.
std::vector<DeviceInfo> DeviceHelper::describeDevices() {
  std::vector<DeviceInfo> devices = listDevices(true);
  const std::string unsupported = kUnsupported;
  for (DeviceInfo& device : devices) {
    if (device.type != DeviceType::DirectML) continue;
    if (device.isAvailable) {
      device.name = "GPU " + device.name;
      continue;
    }
    std::string name = device.name;
    if (name.size() > unsupported.size() && name.compare(0, unsupported.size(), unsupported) == 0) {
      name.erase(0, unsupported.size());
    }
    device.name = "Unsupported - GPU " + name;
  }
  return devices;
}

// "directml:1" gives type "directml" and index 1. "directml:10de-2684-00000001" gives index -1 and
// true, which tells selectDevice to compare ids. "directml:" and "cpu:x" are refused. The outputs
// are written even when the result is false.
bool DeviceHelper::parseDeviceString(const std::string& device, std::string& type, std::int32_t& index) {
  index = -1;
  const std::size_t colon = device.find(':');
  if (colon == std::string::npos) {
    type = device;
  } else {
    type = device.substr(0, colon);
    const std::string suffix = device.substr(colon + 1);
    // Nine digits reach at most 999999999, which fits an int32. A longer run of digits after
    // "directml:" is not converted and counts as an id.
    if (!suffix.empty() && suffix.size() <= 9 && allDigits(suffix)) {
      index = static_cast<std::int32_t>(std::stol(suffix));
    } else if (type != "directml" || suffix.empty()) {
      return false;
    }
  }
  return type == "cpu" || type == "mps" || type == "directml" || type == "auto";
}

DeviceSelection DeviceHelper::selectDevice(const std::string& device) {
  TSO_STEM_LOG(LogLevel::DEBUG, "DeviceHelper::selectDevice called with device:", device);
  DeviceSelection failed;
  std::string type;
  std::int32_t index = -1;
  if (!parseDeviceString(device, type, index)) {
    TSO_STEM_LOG(LogLevel::WARNING, "Failed to parse device string:", device);
    return failed;
  }
  TSO_STEM_LOG(LogLevel::DEBUG, "Parsed device type:", type, "index:", index);

  if (type == "cpu") return DeviceSelection::cpu();
  // The parser accepts "mps", but it always resolves to a failed selection here.
  if (type == "mps") return failed;
  if (type == "directml") {
    for (const DeviceInfo& entry : listDevices(false)) {
      if (entry.type != DeviceType::DirectML) continue;
      // A parsed index is compared with the adapter index. Otherwise the whole string must equal
      // the entry's id exactly, including case.
      if (index >= 0 ? entry.index == index : entry.id == device) {
        return {DeviceType::DirectML, entry.index, entry.name, entry.id, true};
      }
    }
    return failed;
  }

  TSO_STEM_LOG(LogLevel::DEBUG, "Auto device selection requested");
  const DeviceInfo* best = nullptr;
  std::int32_t bestScore = 0;
  // best points into this vector, so it must stay alive and unchanged until the result has been
  // built.
  const std::vector<DeviceInfo> devices = listDevices(false);
  for (const DeviceInfo& entry : devices) {
    if (entry.type != DeviceType::DirectML || !entry.isAvailable) continue;
    const std::int32_t score = entry.autoScore();
    // The strict comparison keeps the earlier adapter when scores are equal.
    if (best == nullptr || score > bestScore) {
      best = &entry;
      bestScore = score;
    }
  }
  // Having no usable adapter is a success for "auto": the result is the CPU, not a failed
  // selection.
  if (best == nullptr) return DeviceSelection::cpu();
  return {DeviceType::DirectML, best->index, best->name, best->id, true};
}

}  // namespace tessaro::core
