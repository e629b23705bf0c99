/*
 * Checks the fade table against stored bit patterns and against a few lengths worked out by hand.
 * The oracle file is parsed into one case per rate, and each case is compared with a freshly made
 * table.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render/inputs/fade_table.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::render {
namespace {

struct Expected {
  double rate = 0;
  std::vector<std::uint32_t> bits;
};

// fade_table_oracle.txt, written once by make_fade_table_oracle.js with Node's Math.cos.
std::vector<Expected> oracle() {
  // Each case is the word "rate", the rate's double bits in hex, a count, then the values' float
  // bits in hex. Bits keep the rate exact, where decimal text might round it. The file must begin
  // with a rate, because values are appended to the latest case.
  std::ifstream file(test_folders::source() / "engine/render/inputs/tests/fade_table_oracle.txt");
  std::vector<Expected> cases;
  std::string word;
  while (file >> word) {
    if (word == "rate") {
      std::string rateBits;
      std::size_t count = 0;
      file >> rateBits >> count;
      cases.push_back({std::bit_cast<double>(std::stoull(rateBits, nullptr, 16)), {}});
      cases.back().bits.reserve(count);
    } else {
      cases.back().bits.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 16)));
    }
  }
  return cases;
}

TEST(FadeTable, EqualsTheApplicationsTableBitForBit) {
  const std::vector<Expected> cases = oracle();
  // A file that cannot be opened gives no cases, and the loop below would then pass without
  // comparing anything.
  ASSERT_GE(cases.size(), 10u);
  for (const Expected& expected : cases) {
    const std::vector<float> fade = makeFadeTable(expected.rate);
    ASSERT_EQ(fade.size(), expected.bits.size()) << "rate " << expected.rate;
    for (std::size_t i = 0; i < fade.size(); ++i) {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(fade[i]), expected.bits[i]) << "rate " << expected.rate << " value " << i;
    }
  }
}

TEST(FadeTable, TwelveMillisecondsFallingFromOne) {
  EXPECT_EQ(makeFadeTable(44100).size(), 529u);
  EXPECT_EQ(makeFadeTable(48000).size(), 576u);
  EXPECT_EQ(makeFadeTable(48000).front(), 1.0f);
  EXPECT_TRUE(makeFadeTable(-44100).empty());
}

}  // namespace
}  // namespace tessaro::audio_engine::render
