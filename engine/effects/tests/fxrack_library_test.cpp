// The loader's refusals and the entry rule over tables of every length (a table in memory whose
// entries all point at one function).
#include <gtest/gtest.h>

#include <string>

#include "engine/effects/fxrack_library.h"

namespace tessaro::audio_engine::effects {
namespace {

// Gives the entries an address that is not null; the tests look at the pointers and do not call
// them.
void anEntry() {}

// Starts with all entries set, so a group is off just when a test shortens the length or clears a
// slot.
struct MemoryTable {
  MemoryTable() {
    abi.version = 1;
    abi.blockFrames = 2048;
    for (auto& entry : abi.entries) entry = &anEntry;
  }
  // The result points into this object, which has to outlive it. The length is what the table
  // claims to be and does not change the memory behind it.
  LoadedTable with(std::uint64_t length) const { return LoadedTable{&abi, length, true}; }
  TsoIeFullAbi abi{};
};

// The marker is matched as a whole: "linked:fxrack_c" has its own reason, while
// "linked:fxrack_c.so" is treated as a path like the rest.
TEST(FxrackLibraryTest, TheLinkedMarkerAndRelativePathsAreRefusedWithoutLoading) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"linked:fxrack_c", "fxrack_c is not linked into this build"},
      {"libfxrack_c.so", "cannot load libfxrack_c.so"},
      {"build/out/libfxrack_c.so", "cannot load build/out/libfxrack_c.so"},
      {"linked:fxrack_c.so", "cannot load linked:fxrack_c.so"},
      {"/nowhere/libfxrack_c.so", "cannot load /nowhere/libfxrack_c.so"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(openFxrackLibrary(c.path, error), nullptr) << c.path;
    EXPECT_EQ(error, c.error);
    // Cleared between the calls, so that a text left by the previous function cannot pass for this
    // one's.
    error.clear();
    const LoadedTable table = loadFxrackLibrary(c.path, error);
    EXPECT_FALSE(table.ok);
    EXPECT_EQ(error, c.error);
    error.clear();
    const AbiProbe probe = probeAbiSize(c.path, error);
    EXPECT_FALSE(probe.loaded);
    EXPECT_EQ(error, c.error);
  }
}

TEST(FxrackLibraryTest, AnEntryNeedsTheTableToReachPastItsPointerAndThePointerSet) {
  MemoryTable memory;
  // A pointer at offset 16 takes 8 bytes and ends at 24, so a table of 23 bytes does not hold it
  // and one of 24 does.
  EXPECT_FALSE(entryPresent(memory.with(16 + 7), 16));
  EXPECT_TRUE(entryPresent(memory.with(16 + 8), 16));
  // Slot 1 is the pointer at offset 16: the entries start at offset 8, after the version and the
  // block size, and 8 + 1 * 8 = 16.
  memory.abi.entries[1] = nullptr;
  EXPECT_FALSE(entryPresent(memory.with(576), 16));
  // A default table has nothing loaded, and asking it has to give false without following its
  // pointer.
  EXPECT_FALSE(entryPresent(LoadedTable{}, 8));
}

TEST(FxrackLibraryTest, GroupsFollowTheTableLength) {
  MemoryTable memory;
  struct Case {
    std::uint64_t length;
    bool async, split, queuedMixer, liveHosting, pluginHost, backgroundBypass;
  };
  // The lengths come in pairs around a group's edge, such as 247 and 248 for async or 519 and 520
  // for live hosting. A longer table keeps the groups of the shorter ones.
  const Case cases[] = {
      {176, false, false, false, false, false, false},  {184, false, false, false, false, false, true},
      {247, false, false, false, false, false, true},   {248, true, false, false, false, false, true},
      {280, true, true, false, false, false, true},     {296, true, true, true, false, false, true},
      {519, true, true, true, false, false, true},      {520, true, true, true, true, false, true},
      {528, true, true, true, true, true, true},        {576, true, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    const LoadedTable table = memory.with(c.length);
    EXPECT_EQ(hasAsyncGroup(table), c.async) << c.length;
    EXPECT_EQ(hasSplitInitializeGroup(table), c.split) << c.length;
    EXPECT_EQ(hasQueuedMixerGroup(table), c.queuedMixer) << c.length;
    EXPECT_EQ(hasLiveHostingGroup(table), c.liveHosting) << c.length;
    EXPECT_EQ(hasPluginHostGroup(table), c.pluginHost) << c.length;
    EXPECT_EQ(hasBackgroundBypassGroup(table), c.backgroundBypass) << c.length;
  }
}

TEST(FxrackLibraryTest, LiveHostingNeedsItsThreeEntries) {
  // A fresh table for each slot leaves one pointer null at full length, so that this entry alone
  // decides the answer.
  for (int slot : {TSO_IE_FULL_LOAD_PLUGIN_ASYNC, TSO_IE_FULL_ENTER_LANE, TSO_IE_FULL_GET_PLAYBACK_STATUS}) {
    MemoryTable memory;
    memory.abi.entries[slot] = nullptr;
    EXPECT_FALSE(hasLiveHostingGroup(memory.with(576))) << slot;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::effects
