/*
 * Loads the stream library from its path and checks the StreamTableChoice and error text that come
 * back. A good library gives a usable choice with a table and an empty error. A refused one gives
 * no table and a precise reason, and in both cases the choice is named by the path that was asked
 * for.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/streaming/tables/stream_table_choice.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::streaming {
namespace {

std::string streamLibraryPath() {
  // Without TSO_OUT_DIR the library is looked for in the current directory.
  const char* out = std::getenv("TSO_OUT_DIR");
  return std::string(out != nullptr ? out : ".") + "/libtso_beatport_stream.so";
}

TEST(StreamLibraryLoading, TheStreamLibraryLoadsByItsPath) {
  std::string error;
  const StreamTableChoice choice = loadBeatportStreamLibrary(streamLibraryPath(), error);
  ASSERT_TRUE(choice.usable) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(choice.name, streamLibraryPath());
  ASSERT_NE(choice.table, nullptr);
  // The size is a lower bound, so a longer table still passes, while the version must match
  // exactly.
  EXPECT_GE(choice.table->size, 120u);
  EXPECT_EQ(choice.table->version, 1u);
  EXPECT_NE(std::string(choice.table->bpsVersion()), "");
}

TEST(StreamLibraryLoading, LibrariesThatCannotServeAreRefusedWithTheirReason) {
  const std::string missing = "/nonexistent/libtso_beatport_stream.so";
  const std::string withoutTable = (test_folders::tests() / "libtso_test_stream_library_without_table.so").string();
  const std::string versionZero = (test_folders::tests() / "libtso_test_stream_library_version_zero.so").string();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {missing, "cannot load " + missing},
      {withoutTable, "tsoBeatportStreamAbi is not exported by " + withoutTable},
      {versionZero, "libtso_beatport_stream ABI version 0, expected 1 (" + versionZero + ")"},
  };
  // Each case starts with a fresh error string, so a reason left by the previous path cannot
  // satisfy the next one.
  for (const auto& [path, expected] : cases) {
    std::string error;
    const StreamTableChoice choice = loadBeatportStreamLibrary(path, error);
    EXPECT_FALSE(choice.usable) << path;
    EXPECT_EQ(choice.table, nullptr) << path;
    EXPECT_EQ(choice.name, path);
    EXPECT_EQ(error, expected);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
