// The lenient reading of a render scope: every missing or mistyped member takes its default.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/protocol/options/render_scope.h"

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// Runs JSON literals through renderOptionsFromJson and checks the RenderScope that comes back. Bad
// input shows up in the result rather than as a refusal: flags and strings fall back to fixed
// values, numbers become NaN, a key list stays absent and beat timing stays a null pointer. The
// tests go from single members to key lists and then to nested ranges and beat maps.
RenderScope scopeOf(const char* text) { return renderOptionsFromJson(json::parse(text)); }

TEST(RenderScope, DefaultsForMissingAndMistypedMembers) {
  const RenderScope empty = scopeOf("{}");
  EXPECT_EQ(empty.kind, "");
  EXPECT_FALSE(empty.selectedMixTrackKeys);
  EXPECT_TRUE(empty.includeTrackProcessing && empty.includeTrackAutomation && empty.includeStemAutomation &&
              empty.includeTrackEffectBlocks);
  EXPECT_FALSE(empty.includeMasterProcessing);
  EXPECT_TRUE(empty.selectedTimelineRenderRanges.empty());
  EXPECT_EQ(empty.beatTiming, nullptr);

  // A mistyped member loses only its own value; processingMode beside it is still read.
  EXPECT_EQ(scopeOf(R"({"kind":5,"processingMode":"full"})").kind, "");
  EXPECT_EQ(scopeOf(R"({"kind":5,"processingMode":"full"})").processingMode, "full");
  // The quoted "true" and "false" are strings, not booleans, so each flag keeps its default: false
  // here, true for includeTrackProcessing below.
  EXPECT_FALSE(scopeOf(R"({"includeMasterProcessing":"true"})").includeMasterProcessing);
  EXPECT_TRUE(scopeOf(R"({"includeMasterProcessing":true})").includeMasterProcessing);
  EXPECT_TRUE(scopeOf(R"({"includeTrackProcessing":"false"})").includeTrackProcessing);
  EXPECT_TRUE(scopeOf(R"({"includeTrackProcessing":null})").includeTrackProcessing);
  EXPECT_FALSE(scopeOf(R"({"includeTrackProcessing":false})").includeTrackProcessing);
  EXPECT_FALSE(scopeOf(R"({"includeStemAutomation":false})").includeStemAutomation);
  EXPECT_EQ(scopeOf("[]").kind, "");
}

TEST(RenderScope, KeyLists) {
  EXPECT_EQ(scopeOf(R"({"selectedMixTrackKeys":["a",3,"b"]})").selectedMixTrackKeys,
            (std::vector<std::string>{"a", "b"}));
  // No list and an empty list are different results: a value that is no array leaves the optional
  // unset, while [1] sets it and then drops its only element.
  EXPECT_FALSE(scopeOf(R"({"selectedMixTrackKeys":"a"})").selectedMixTrackKeys);
  const auto emptyList = scopeOf(R"({"trackAutomationMixTrackKeys":[],"stemAutomationMixTrackKeys":[1]})");
  ASSERT_TRUE(emptyList.trackAutomationMixTrackKeys);
  EXPECT_TRUE(emptyList.trackAutomationMixTrackKeys->empty());
  ASSERT_TRUE(emptyList.stemAutomationMixTrackKeys);
  EXPECT_TRUE(emptyList.stemAutomationMixTrackKeys->empty());
}

TEST(RenderScope, RangesAndBeatTiming) {
  // Iteration follows the sorted keys a, m, z, not the order of the text. The 5 under "m" still
  // makes an entry, with both ends NaN.
  const auto ranges = scopeOf(R"({"selectedTimelineRenderRanges":{"z":{"startBeat":4},"a":{"endBeat":8},"m":5}})");
  ASSERT_EQ(ranges.selectedTimelineRenderRanges.size(), 3u);
  auto range = ranges.selectedTimelineRenderRanges.begin();
  EXPECT_EQ(range->first, "a");
  EXPECT_TRUE(std::isnan(range->second.startBeat));
  EXPECT_EQ(range->second.endBeat, 8.0);
  ++range;
  EXPECT_TRUE(std::isnan(range->second.startBeat) && std::isnan(range->second.endBeat));
  ++range;
  EXPECT_EQ(range->first, "z");
  EXPECT_EQ(range->second.startBeat, 4.0);
  EXPECT_TRUE(std::isnan(range->second.endBeat));

  // A beat map needs at least one entry to count, whatever mapStartBeat says.
  EXPECT_EQ(scopeOf(R"({"beatTiming":{"mapStartBeat":1,"beatMap":[]}})").beatTiming, nullptr);
  EXPECT_EQ(scopeOf(R"({"beatTiming":{"mapStartBeat":1,"beatMap":{}}})").beatTiming, nullptr);
  EXPECT_EQ(scopeOf(R"({"beatTiming":[1]})").beatTiming, nullptr);

  // One empty object is entry enough; its missing numbers read as NaN.
  const auto onePoint = scopeOf(R"({"beatTiming":{"beatMap":[{}]}})").beatTiming;
  ASSERT_NE(onePoint, nullptr);
  EXPECT_TRUE(std::isnan(onePoint->mapStartBeat));
  ASSERT_EQ(onePoint->entries.size(), 1u);
  EXPECT_TRUE(std::isnan(onePoint->entries[0].time) && std::isnan(onePoint->entries[0].beatDeltaTime));

  const auto timing =
      scopeOf(R"({"beatTiming":{"mapStartBeat":16,"beatMap":[{"time":0,"beatDeltaTime":0.5},{"time":"x","beatDeltaTime":0.25}]}})")
          .beatTiming;
  ASSERT_NE(timing, nullptr);
  EXPECT_EQ(timing->mapStartBeat, 16.0);
  EXPECT_EQ(timing->entries[0].beatDeltaTime, 0.5);
  EXPECT_TRUE(std::isnan(timing->entries[1].time));
  EXPECT_EQ(timing->entries[1].beatDeltaTime, 0.25);
}

}  // namespace
}  // namespace tessaro::audio_engine::host
