/*
 * Checks the name under which an output is written before it gets its final one: a dot, the
 * target's name and .partial, in the target's own folder. Each row's result must fit in 255 bytes,
 * so a longer name is cut and given a hash of the full name.
 */
#include "engine/export/sinks/partial_path.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro::audio_engine::exporter {
namespace {

struct PartialRow {
  std::string name;
  std::string expected;  // the temporary file's name
};

// The hashes come from a separate FNV-1a (offset basis 0xcbf29ce484222325, prime 0x100000001b3)
// over the whole name's bytes.
TEST(PartialPath, ShortNamesGetTheSimpleFormAndLongOnesACutWithTheHash) {
  // The dot and .partial take 9 bytes, so 246 is the longest name kept whole: 1 + 246 + 8 = 255.
  // One byte more switches to the cut form, 1 + 229 + 1 + 16 + 8 = 255.
  const std::string a246(246, 'a');
  const std::string a247(247, 'a');
  // The first euro sign would fill bytes 228 to 230, past the 229 that fit, so the cut falls back
  // to 227 and no character is split.
  const std::string euroAcrossTheCut = std::string(227, 'x') + [] {
    std::string euros;
    for (int i = 0; i < 10; ++i) euros += "\xE2\x82\xAC";
    return euros;
  }();
  const std::string eAcuteAcrossTheCut = std::string(228, 'a') + "\xC3\xA9" + std::string(30, 'b');
  std::string umlauts;
  for (int i = 0; i < 130; ++i) umlauts += "\xC3\xBC";
  // 114 two-byte characters make 228 bytes; a 115th would end at 230.
  std::string umlautsCut;
  for (int i = 0; i < 114; ++i) umlautsCut += "\xC3\xBC";

  const PartialRow rows[] = {
      {"mix.wav", ".mix.wav.partial"},
      {a246, "." + a246 + ".partial"},  // 255 bytes: still the simple form
      {a247, "." + std::string(229, 'a') + ".1d4db4a3fed17e6e.partial"},
      {eAcuteAcrossTheCut, "." + std::string(228, 'a') + ".8097fcf57810ff45.partial"},
      {euroAcrossTheCut, "." + std::string(227, 'x') + ".90ee3e9fa2d07faf.partial"},
      {umlauts, "." + umlautsCut + ".e3d5a4d555244115.partial"},
  };
  for (const PartialRow& row : rows) {
    const std::filesystem::path partial = partialPath(std::filesystem::path("/exports/set") / row.name);
    EXPECT_EQ(partial.parent_path(), "/exports/set") << row.name.size();
    EXPECT_EQ(partial.filename().string(), row.expected) << row.name.size();
    EXPECT_LE(partial.filename().string().size(), 255u);
  }
  EXPECT_EQ(partialPath("mix.flac"), ".mix.flac.partial");
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
