// The loader against real libraries: the real libfxrack_c.so, and the shims that give its entries
// with another version, length or export set.
#include <gtest/gtest.h>

#include <string>

#include "engine/effects/fxrack_library.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::effects {
namespace {

// The table's reported length and the separate size probe have to agree on the full length, as
// both describe the same library.
TEST(FxrackLibraryLoadingTest, TheRealLibraryLoadsWithItsFullTable) {
  std::string error;
  const LoadedTable table = loadFxrackLibrary(testing::realLibrary(), error);
  ASSERT_TRUE(table.ok) << error;
  EXPECT_EQ(table.length, kFullTableLength);
  EXPECT_EQ(table.table->version, 1u);
  EXPECT_EQ(table.table->blockFrames, 2048u);
  EXPECT_TRUE(hasLiveHostingGroup(table));
  EXPECT_TRUE(hasPluginHostGroup(table));
  const AbiProbe probe = probeAbiSize(testing::realLibrary(), error);
  EXPECT_TRUE(probe.loaded);
  EXPECT_EQ(probe.size, kFullTableLength);
  // Pumping a library with nothing pending returns at once.
  pumpEvents(table);
  pumpWindowMessages();
}

// Opening these shims succeeds; what is refused is their table. The version must be exactly 1, so
// both 0 and 2 fail, and the reason names the path.
TEST(FxrackLibraryLoadingTest, BrokenLibrariesAreRefusedWithTheirReason) {
  const std::string shim = testing::shimPath("libtso_fxrack_shim.so");
  const std::string withoutTable = testing::shimPath("libtso_fxrack_shim_without_table.so");
  struct Case {
    std::string path;
    std::uint32_t version;
    bool nullTable;
    std::string error;
  };
  // The last case asks for version 1 but hands out a null table, which is reported as version 0
  // and must not be read through.
  const Case cases[] = {
      {withoutTable, 1, false, "tsoIeGetFullAbi is not exported by " + withoutTable},
      {shim, 0, false, "fxrack_c ABI version 0, expected 1 (" + shim + ")"},
      {shim, 2, false, "fxrack_c ABI version 2, expected 1 (" + shim + ")"},
      {shim, 1, true, "fxrack_c ABI version 0, expected 1 (" + shim + ")"},
  };
  for (const Case& c : cases) {
    // The shim is set up anew before each load, because the loader reads version and table while
    // loading.
    ASSERT_TRUE(testing::configureShim(c.path, c.version, 576, {}, c.nullTable));
    std::string error;
    EXPECT_FALSE(loadFxrackLibrary(c.path, error).ok);
    EXPECT_EQ(error, c.error);
  }
}

// The shim is configured with 576 bytes but cannot report them, so the loader assumes the fallback
// length. That is too short for the async entries, which stay off even where the table has them.
TEST(FxrackLibraryLoadingTest, ALibraryWithoutItsSizeExportGetsTheFallbackLength) {
  const std::string shim = testing::shimPath("libtso_fxrack_shim_without_size.so");
  ASSERT_TRUE(testing::configureShim(shim, 1, 576));
  std::string error;
  const LoadedTable table = loadFxrackLibrary(shim, error);
  ASSERT_TRUE(table.ok) << error;
  EXPECT_EQ(table.length, kFallbackTableLength);
  EXPECT_FALSE(hasAsyncGroup(table));
  const AbiProbe probe = probeAbiSize(shim, error);
  EXPECT_TRUE(probe.loaded);
  // Loaded with size 0 means that the library opened but has no size to report; a failed open
  // gives loaded as false instead.
  EXPECT_EQ(probe.size, 0u);
}

TEST(FxrackLibraryLoadingTest, TheReportedLengthDecidesWhatAnOlderLibraryOffers) {
  const std::string shim = testing::shimPath("libtso_fxrack_shim.so");
  struct Case {
    std::uint32_t length;
    std::vector<std::int32_t> cleared;
    bool liveHosting, pluginHost;
  };
  // The first three cases vary the length: live hosting starts at 520 bytes and the plug-in host
  // at 528. The last two keep the full length and clear one entry, which turns off its own group
  // and leaves the other on.
  const Case cases[] = {
      {519, {}, false, false},
      {520, {}, true, false},
      {528, {}, true, true},
      {576, {TSO_IE_FULL_START_PLUGIN_HOST}, true, false},
      {576, {TSO_IE_FULL_ENTER_LANE}, false, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(testing::configureShim(shim, 1, c.length, c.cleared));
    std::string error;
    const LoadedTable table = loadFxrackLibrary(shim, error);
    ASSERT_TRUE(table.ok) << error;
    EXPECT_EQ(table.length, c.length);
    EXPECT_EQ(hasLiveHostingGroup(table), c.liveHosting) << c.length;
    EXPECT_EQ(hasPluginHostGroup(table), c.pluginHost) << c.length;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::effects
