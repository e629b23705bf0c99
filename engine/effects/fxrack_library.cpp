/*
 * Opens the effects library, accepts its entry table only at the expected ABI version, and answers
 * which entries that table holds. The open, probe and load functions share openLibrary, which
 * turns a refused path or a failed load into an error text and an empty optional. A successful
 * load yields a LoadedTable, and the group checks and pumpEvents then work from that value alone,
 * with no other state. The group checks all come down to entryPresent, so a table has to be loaded
 * before they can answer true.
 */
#include "engine/effects/fxrack_library.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/os/processes/dynamic_library.h"

namespace tessaro::audio_engine::effects {
namespace {

constexpr std::uint32_t kExpectedVersion = 1;

// Both ends are inclusive, and one absent entry fails the whole range.
bool allPresent(const LoadedTable& table, int firstSlot, int lastSlot) {
  for (int slot = firstSlot; slot <= lastSlot; ++slot) {
    if (!slotPresent(table, slot)) return false;
  }
  return true;
}

// Pinned: the library's threads and static objects outlive every host, so it is never unloaded and
// dropping the handle object leaves it loaded.
std::optional<platform::os::DynamicLibrary> openLibrary(const std::string& path, std::string& error) {
  if (path == kLinkedMarker) {
    error = "fxrack_c is not linked into this build";
    return std::nullopt;
  }
  // The loader searches its library path for a bare name and resolves a relative one against the
  // working folder: only an absolute path names one file.
  if (!std::filesystem::path(path).is_absolute()) {
    error = "cannot load " + path;
    return std::nullopt;
  }
  try {
    return platform::os::DynamicLibrary::open(path, {.pinned = true});
  } catch (const std::system_error&) {
    error = "cannot load " + path;
    return std::nullopt;
  }
}

}  // namespace

void* openFxrackLibrary(const std::string& path, std::string& error) {
  std::optional<platform::os::DynamicLibrary> library = openLibrary(path, error);
  // The handle outlives the local library object because the open was pinned.
  return library ? library->handle() : nullptr;
}

AbiProbe probeAbiSize(const std::string& path, std::string& error) {
  std::optional<platform::os::DynamicLibrary> library = openLibrary(path, error);
  if (!library) return {};
  // A library without the size export still gives a probe with size 0 and the flag true; a failed
  // open gives a default probe and sets error.
  auto size = library->function<std::uint32_t()>("tsoIeGetFullAbiSize");
  return AbiProbe{size != nullptr ? size() : 0u, true};
}

LoadedTable loadFxrackLibrary(const std::string& path, std::string& error) {
  std::optional<platform::os::DynamicLibrary> library = openLibrary(path, error);
  if (!library) return {};
  auto getAbi = library->function<const TsoIeFullAbi*()>("tsoIeGetFullAbi");
  auto getSize = library->function<std::uint32_t()>("tsoIeGetFullAbiSize");
  if (getAbi == nullptr) {
    error = "tsoIeGetFullAbi is not exported by " + path;
    return {};
  }
  const TsoIeFullAbi* table = getAbi();
  // A null table counts as version 0, so it is never dereferenced and the message reads "ABI
  // version 0, expected 1".
  const std::uint32_t version = table != nullptr ? table->version : 0;
  if (table == nullptr || version != kExpectedVersion) {
    error = "fxrack_c ABI version " + std::to_string(version) + ", expected " + std::to_string(kExpectedVersion) +
            " (" + path + ")";
    return {};
  }
  // The size export is called only once the version has matched.
  return LoadedTable{table, getSize != nullptr ? getSize() : kFallbackTableLength, true};
}

// The offset counts from the table's start, where 8 bytes precede the entries. With length 176,
// offset 168 passes and reads entries[20], while offset 176 would need 184 bytes and fails.
bool entryPresent(const LoadedTable& table, std::uint64_t offset) {
  if (table.table == nullptr || table.length < offset + 8 || offset < 8) return false;
  return table.table->entries[(offset - 8) / 8] != nullptr;
}

bool hasAsyncGroup(const LoadedTable& table) {
  return allPresent(table, TSO_IE_FULL_PROCESS_AUDIO_BATCH, TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH);
}

// Builds on the async group, as the queued mixer group builds on this one, so a missing async
// entry turns off all three.
bool hasSplitInitializeGroup(const LoadedTable& table) {
  return hasAsyncGroup(table) &&
         allPresent(table, TSO_IE_FULL_INITIALIZE_MIXER, TSO_IE_FULL_WAIT_PROCESS_AUDIO_LATENCY);
}

bool hasQueuedMixerGroup(const LoadedTable& table) {
  return hasSplitInitializeGroup(table) && allPresent(table, TSO_IE_FULL_QUEUE_PROCESS_AUDIO_BATCH_MIXER,
                                                      TSO_IE_FULL_WAIT_QUEUED_PROCESS_AUDIO_BATCH_MIXER);
}

bool hasLiveHostingGroup(const LoadedTable& table) {
  // The length floors apply besides the slot checks: a table under 520 bytes fails even with its
  // pointers set.
  return table.length >= 352 && slotPresent(table, TSO_IE_FULL_LOAD_PLUGIN_ASYNC) &&
         slotPresent(table, TSO_IE_FULL_ENTER_LANE) && table.length >= 520 &&
         slotPresent(table, TSO_IE_FULL_GET_PLAYBACK_STATUS);
}

bool hasPluginHostGroup(const LoadedTable& table) {
  return table.length >= 528 && slotPresent(table, TSO_IE_FULL_START_PLUGIN_HOST);
}

bool hasBackgroundBypassGroup(const LoadedTable& table) {
  return slotPresent(table, TSO_IE_FULL_SET_BACKGROUND_BYPASS_PROCESSING);
}

void pumpEvents(const LoadedTable& table) {
  // A poll slot that is null or past the table's length gives null here, which leads to the plain
  // entry; at most one of the two runs per call.
  if (auto poll = slotFunction<TsoIeFullHandleEventsFn>(table, TSO_IE_FULL_HANDLE_EVENTS_POLL)) {
    poll();
  } else if (table.table != nullptr && table.table->entries[TSO_IE_FULL_HANDLE_EVENTS] != nullptr) {
    reinterpret_cast<TsoIeFullHandleEventsFn>(table.table->entries[TSO_IE_FULL_HANDLE_EVENTS])();
  }
}

void pumpWindowMessages() {}

}  // namespace tessaro::audio_engine::effects
