/*
 * Compares the JSON text made from a set of helper options with exact strings, so key order,
 * spacing and escaping are all fixed. Optional values that are not set leave out their key, while
 * the chunk map limit and the thread count are written in each row with their defaults.
 */
#include "engine/export/helper/helper_options.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace tessaro::audio_engine::host {
namespace {

TEST(HelperOptions, WritesExactlyTheSetValuesInKeyOrderWithoutWhitespace) {
  struct Row {
    const char* name;
    HelperOptions options;
    std::string expected;
  };
  HelperOptions everything;
  everything.chunkMaps = "/data/chunk maps";
  // 512 * 2^20 = 536870912 in the output, against the default of 268435456 in the other rows.
  everything.chunkMapsMaxBytes = 512ull << 20;
  everything.effects = HelperOptions::Effects{"/fx/assets", "/fx/libfxrack_c.so"};
  everything.stemCache = "/data/st\xC3\xA9ms";
  everything.stems = HelperOptions::Stems{"/bin/tso-stems", "/models"};
  everything.threads = 8;
  // A flat option here, but nested under "video" in the output.
  everything.angleDirectory = "/opt/angle";
  HelperOptions caches;
  caches.chunkMaps = "/maps";
  caches.stemCache = "/stems";
  caches.threads = 3;
  const Row rows[] = {
      {"nothing set", {}, R"({"chunkMapsMaxBytes":268435456,"threads":0})"},
      {"only the caches", caches,
       R"({"chunkMaps":"/maps","chunkMapsMaxBytes":268435456,"stemCache":"/stems","threads":3})"},
      {"everything", everything,
       R"({"chunkMaps":"/data/chunk maps","chunkMapsMaxBytes":536870912,)"
       R"("effects":{"assets":"/fx/assets","library":"/fx/libfxrack_c.so"},"stemCache":"/data/st)"
       "\xC3\xA9"
       R"(ms","stems":{"helper":"/bin/tso-stems","models":"/models"},"threads":8,)"
       R"("video":{"angleDirectory":"/opt/angle"}})"},
  };
  for (const Row& row : rows) EXPECT_EQ(helperOptions(row.options), row.expected) << row.name;

  // Quotes and control characters in a path are escaped, never able to end the string.
  HelperOptions odd;
  odd.stemCache = "/a\"b\\c\nd";
  EXPECT_EQ(helperOptions(odd), R"({"chunkMapsMaxBytes":268435456,"stemCache":"/a\"b\\c\nd","threads":0})");
  HelperOptions invalid;
  invalid.chunkMaps = "/bad\xFF";
  // The byte 0xFF occurs in no valid UTF-8 text. The call throws instead of replacing it, which
  // would have passed on a different path.
  EXPECT_THROW(helperOptions(invalid), std::system_error);
}

}  // namespace
}  // namespace tessaro::audio_engine::host
