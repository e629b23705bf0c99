// The block-wise walk of the scanner, with each way of reading blocks, against a byte-by-byte walk
// of the same rules, on byte soups that are mostly not JSON: quotes, backslash runs and brackets at
// every offset of a block.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/protocol/messages/record_scan.h"

namespace tessaro::audio_engine::host {
namespace {

constexpr std::size_t none = RecordScan::none;

const RecordScan::Blocks allReaders[] = {RecordScan::Blocks::bytes, RecordScan::Blocks::sse2,
                                         RecordScan::Blocks::avx2};

// The closing quote of the string opened at open: the next quote not preceded by an odd run of
// backslashes.
std::size_t closingQuoteByBytes(const std::string& text, std::size_t open) {
  for (std::size_t from = open + 1;;) {
    const std::size_t quote = text.find('"', from);
    if (quote == std::string::npos) return none;
    std::size_t backslashes = 0;
    while (quote - backslashes > open + 1 && text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    from = quote + 1;
  }
}

std::size_t skipValueByBytes(const std::string& text, std::size_t pos) {
  if (pos >= text.size()) return none;
  if (text[pos] == '"') {
    const std::size_t quote = closingQuoteByBytes(text, pos);
    return quote == none ? none : quote + 1;
  }
  if (text[pos] != '{' && text[pos] != '[') {
    while (pos < text.size() && std::string_view(",}] \t\n\r").find(text[pos]) == std::string_view::npos) ++pos;
    return pos;
  }
  std::size_t depth = 0;
  for (std::size_t index = pos; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '"') {
      const std::size_t quote = closingQuoteByBytes(text, index);
      if (quote == none) return none;
      index = quote;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return index + 1;
    }
  }
  return none;
}

TEST(RecordScan, BlockWalkMatchesTheByteWalk) {
  std::mt19937 random(7);
  // Weighted towards the bytes that steer the walk.
  const std::string alphabet = "\"\"\"\\\\\\\\{{}}[]]a b,:0";
  for (int round = 0; round < 4000; ++round) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, round % 4 == 0 ? 400 : 140)(random);
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    // Mostly balanced: close what was opened, so that many walks reach their end.
    if (round % 2 == 0) text += std::string(8, '}');
    for (const RecordScan::Blocks reader : allReaders) {
      if (!RecordScan::runs(reader)) continue;
      const RecordScan scan(text.data(), text.size(), reader);
      for (std::size_t pos = 0; pos < text.size(); ++pos) {
        ASSERT_EQ(scan.skipValue(pos), skipValueByBytes(text, pos))
            << "reader " << static_cast<int>(reader) << " at " << pos << " of " << text;
      }
    }
  }
}

TEST(RecordScan, BackslashRunsAcrossBlockEdges) {
  // A string whose closing quote follows a run of backslashes, placed at every offset.
  for (std::size_t padding = 0; padding < 140; ++padding) {
    for (std::size_t run = 0; run < 5; ++run) {
      const std::string body = "{\"" + std::string(padding, 'x') + std::string(run, '\\') + "\"}\"}";
      const RecordScan scan(body.data(), body.size());
      EXPECT_EQ(scan.skipValue(0), skipValueByBytes(body, 0)) << body;
      EXPECT_EQ(scan.skipValue(0), padding + run + (run % 2 == 0 ? 4 : 6)) << body;
    }
  }
}

TEST(RecordScan, ScalarsEndAtTheirDelimiter) {
  const std::string text = "-12.5e3,true}null]x\t";
  const RecordScan scan(text.data(), text.size());
  EXPECT_EQ(scan.skipValue(0), 7u);
  EXPECT_EQ(scan.skipValue(8), 12u);
  EXPECT_EQ(scan.skipValue(12), 12u);
  EXPECT_EQ(scan.skipValue(18), 19u);
  EXPECT_EQ(scan.skipValue(text.size()), none);
}

// Every way of reading blocks that this processor runs against the byte-by-byte block reader, on
// texts whose special bytes stand at every offset around the 16-, 32- and 64-byte edges.
TEST(RecordScan, BlockReadersAgreeAtBlockEdges) {
  struct Case {
    const char* name;
    std::string (*text)(std::size_t offset);
  };
  const Case cases[] = {
      {"quote", [](std::size_t at) { return "{\"" + std::string(at, 'a') + "\\\"x\":1}"; }},
      {"backslash run", [](std::size_t at) { return "[\"" + std::string(at, 'a') + std::string(at % 7, '\\') + "\"]\"]"; }},
      {"brackets in a string", [](std::size_t at) { return "{\"k\":\"" + std::string(at, ' ') + "}]{[\"}]"; }},
      {"utf-8", [](std::size_t at) { return "[\"" + std::string(at % 3, 'a') + std::string(at, '\xc3') + "\xa9\",{}]"; }},
      {"ends mid-block", [](std::size_t at) { return "{\"a\":[" + std::string(at, '1') + ",\"\\\\\""; }},
      {"backslash outside strings", [](std::size_t at) { return "[" + std::string(at, '\\') + "\"\\\"\"\\]]"; }},
  };
  for (const Case& c : cases) {
    for (std::size_t offset = 0; offset < 140; ++offset) {
      const std::string text = c.text(offset);
      const RecordScan bytes(text.data(), text.size(), RecordScan::Blocks::bytes);
      for (const RecordScan::Blocks reader : allReaders) {
        if (reader == RecordScan::Blocks::bytes || !RecordScan::runs(reader)) continue;
        const RecordScan scan(text.data(), text.size(), reader);
        for (std::size_t pos = 0; pos <= text.size(); ++pos) {
          ASSERT_EQ(scan.skipValue(pos), bytes.skipValue(pos))
              << c.name << ", offset " << offset << ", reader " << static_cast<int>(reader) << ", at " << pos;
        }
      }
      ASSERT_EQ(bytes.skipValue(0), skipValueByBytes(text, 0)) << c.name << ", offset " << offset;
    }
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host
