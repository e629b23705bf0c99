/*
 * Checks how a chunk map is turned into JSON text and read back, and which JSON is refused. The
 * tests start from one valid two-chunk map, change a single member of its JSON and look at whether
 * chunkMapFromJson still gives a map. Members may be plain values or wrapped in an object under
 * "$v". A bad sample rate is replaced by 44100, while a bad version, sample count or chunk refuses
 * the whole map.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/cache/side_files/chunk_map_json.h"

namespace tessaro::audio_engine::render {
namespace {

using nlohmann::json;

// The numbers agree with each other: 88704 + 11296 is the 100000 samples of the map, and the
// second chunk starts at the 88704 where the first ends. Its endOffset of 10 is below its
// startOffset of 77, so the two are not positions on one scale.
codec::ChunkMap twoChunks() {
  codec::ChunkMap map;
  map.sampleRate = 44100;
  map.originalSampleCount = 100000;
  map.chunks = {{0, 77, 88704, 0, 87552}, {77, 10, 11296, 88704, 99072}};
  return map;
}

TEST(ChunkMapJson, WritesCompactSortedMembers) {
  EXPECT_EQ(chunkMapText(twoChunks(), "decoder-chunk-2-2s-k\xC3\xA9y"),
            "{\"chunkVersion\":2,\"chunks\":["
            "{\"endOffset\":77,\"endSampleLength\":0,\"lastPts\":87552,\"nr\":0,\"sampleLength\":88704,"
            "\"sampleOffsetFromStart\":0,\"startOffset\":0,\"startPts\":0,\"startSampleLength\":0},"
            "{\"endOffset\":10,\"endSampleLength\":0,\"lastPts\":99072,\"nr\":1,\"sampleLength\":11296,"
            "\"sampleOffsetFromStart\":0,\"startOffset\":77,\"startPts\":88704,\"startSampleLength\":0}],"
            "\"key\":\"decoder-chunk-2-2s-k\xC3\xA9y\",\"originalSampleCount\":100000,\"sampleRate\":44100,"
            "\"totalChunks\":2}");
  // The key is not part of ChunkMap, so any key gives an equal map.
  EXPECT_EQ(chunkMapFromJson(chunkMapToJson(twoChunks(), "x")), twoChunks());
}

TEST(ChunkMapJson, ReadsOnlyUsableMaps) {
  const json good = chunkMapToJson(twoChunks(), "x");
  // Works on a copy, so each case differs from the valid map in one top-level member.
  auto with = [&](const char* member, json value) {
    json changed = good;
    changed[member] = std::move(value);
    return chunkMapFromJson(changed);
  };
  EXPECT_FALSE(chunkMapFromJson(json::array()));
  EXPECT_FALSE(with("chunkVersion", 1));
  EXPECT_FALSE(with("chunkVersion", "2"));
  EXPECT_FALSE(with("originalSampleCount", 0));
  EXPECT_FALSE(with("originalSampleCount", "100000"));
  EXPECT_FALSE(with("originalSampleCount", json{{"$v", 0.153}}));  // no whole sample
  EXPECT_FALSE(with("chunks", json::array()));
  EXPECT_FALSE(with("chunks", json::object()));
  EXPECT_TRUE(with("chunkVersion", 3));
  EXPECT_TRUE(with("chunkVersion", json{{"$v", 2}}));

  // The chunk list may also sit inside an object, under "array" or "$v".
  const auto wrapped = with("chunks", json{{"array", good["chunks"]}});
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->chunks, twoChunks().chunks);
  EXPECT_EQ(with("chunks", json{{"$v", good["chunks"]}})->chunks, twoChunks().chunks);
  EXPECT_EQ(with("sampleRate", json{{"$v", 48000}})->sampleRate, 48000);
  EXPECT_EQ(with("sampleRate", -5)->sampleRate, 44100);
  // 0.5 is above zero but would become 0 as a whole number, so the fallback has to apply after the
  // conversion.
  EXPECT_EQ(with("sampleRate", 0.5)->sampleRate, 44100);  // never a rate of 0
  json noRate = good;
  noRate.erase("sampleRate");
  EXPECT_EQ(chunkMapFromJson(noRate)->sampleRate, 44100);
  EXPECT_EQ(with("originalSampleCount", json{{"$v", 12}})->originalSampleCount, 12);
}

TEST(ChunkMapJson, RefusesChunksThatCannotIndexATable) {
  const json good = chunkMapToJson(twoChunks(), "x");
  // Changes the second chunk while the first stays valid: one unusable chunk refuses the map
  // instead of being dropped.
  auto withChunk = [&](const char* member, json value) {
    json changed = good;
    changed["chunks"][1][member] = std::move(value);
    return chunkMapFromJson(changed);
  };
  EXPECT_FALSE(withChunk("startOffset", -4));
  EXPECT_FALSE(withChunk("endOffset", 0));
  EXPECT_FALSE(withChunk("sampleLength", 0));
  EXPECT_FALSE(withChunk("endOffset", "10"));
  json notObject = good;
  notObject["chunks"][1] = 5;
  EXPECT_FALSE(chunkMapFromJson(notObject));
  // Numbers beyond the members' ranges are held to them instead of overflowing.
  const auto huge = withChunk("startPts", 1e300);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->chunks[1].startPts, std::numeric_limits<std::int64_t>::max());
  // Held to its range, this is still negative, and so refused just as -4 is.
  EXPECT_FALSE(withChunk("startOffset", -1e300));
}

// Zero stands for a missing member, a string and a value that is not an object, so a caller cannot
// tell these from a stored 0.
TEST(JsonNumber, ReadsPlainAndWrappedNumbersOnly) {
  const json object = {{"a", 1.5}, {"b", json{{"$v", 7}}}, {"c", "3"}, {"d", json{{"$v", "3"}}}, {"e", -2}};
  EXPECT_EQ(jsonNumber(object, "a"), 1.5);
  EXPECT_EQ(jsonNumber(object, "b"), 7);
  EXPECT_EQ(jsonNumber(object, "c"), 0);
  EXPECT_EQ(jsonNumber(object, "d"), 0);
  EXPECT_EQ(jsonNumber(object, "e"), -2);
  EXPECT_EQ(jsonNumber(object, "missing"), 0);
  EXPECT_EQ(jsonNumber(json::array(), "a"), 0);
}

}  // namespace
}  // namespace tessaro::audio_engine::render
