#pragma once
// Loading the effects library (fxrack_c) by path, checking its entry table, and the one rule by
// which every caller decides whether an entry of the table may be called: an entry at byte offset X
// is there when the table is at least X + 8 bytes long and its pointer is set. An older library has
// a shorter table; the engine then does without what is missing and never calls past the end.
//
// Nothing here throws: failures come back as a false flag with the reason in the error text. The
// library is never unloaded, so a table stays valid for the life of the process.
#include <cstdint>
#include <string>

#include "engine/effects/abi_probe.h"
#include "engine/effects/loaded_table.h"

namespace tessaro::audio_engine::effects {

// The table length taken for a library that exports the table but not its size.
inline constexpr std::uint64_t kFallbackTableLength = 176;
// The length of the table that offers live hosting, the plug-in host and the audio device.
inline constexpr std::uint64_t kFullTableLength = 576;
// The path that asks for a copy of the library linked into the engine, which this build has not.
inline constexpr const char* kLinkedMarker = "linked:fxrack_c";

// The library's module handle, or null with the reason in error ("fxrack_c is not linked into this
// build", "cannot load " + path). A relative path is refused too: the loader would search for it.
void* openFxrackLibrary(const std::string& path, std::string& error);
// The size export's answer; does not look at the table itself.
AbiProbe probeAbiSize(const std::string& path, std::string& error);
// The table with its length; refuses a missing table export and a version other than 1.
LoadedTable loadFxrackLibrary(const std::string& path, std::string& error);

// Byte offset of a slot of the table (8 + 8 × slot).
constexpr std::uint64_t entryOffset(int slot) { return 8 + 8 * static_cast<std::uint64_t>(slot); }
bool entryPresent(const LoadedTable& table, std::uint64_t offset);
inline bool slotPresent(const LoadedTable& table, int slot) { return entryPresent(table, entryOffset(slot)); }
// The entry of a slot cast to its function type; null when the entry rule says it is absent.
template <typename Function>
Function slotFunction(const LoadedTable& table, int slot) {
  if (!slotPresent(table, slot)) return nullptr;
  return reinterpret_cast<Function>(table.table->entries[slot]);
}

// The named groups of entries (capabilities).
bool hasAsyncGroup(const LoadedTable& table);
bool hasSplitInitializeGroup(const LoadedTable& table);
bool hasQueuedMixerGroup(const LoadedTable& table);
bool hasLiveHostingGroup(const LoadedTable& table);
bool hasPluginHostGroup(const LoadedTable& table);
bool hasBackgroundBypassGroup(const LoadedTable& table);

// Lets the library dispatch its pending messages on the calling thread (the engine's message
// thread): the poll entry when the table has it, else the plain one.
void pumpEvents(const LoadedTable& table);
// Window messages of the calling thread. The library's own queue is served by pumpEvents; this
// platform has no window-message queue of the thread to serve, so it returns at once.
void pumpWindowMessages();

}  // namespace tessaro::audio_engine::effects
