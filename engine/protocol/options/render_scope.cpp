/*
 * Reads a render scope from JSON member by member, through helpers that check a value's type
 * before converting it. They all look members up with memberOf and turn its null result into their
 * own fallback: empty text, no list, a given flag or NaN. A scope that is not an object therefore
 * reads like an empty one.
 */
#include "engine/protocol/options/render_scope.h"

#include <limits>

namespace tessaro::audio_engine::host {
namespace {

using nlohmann::json;

// The pointer refers into object, so it holds only while object lives unchanged.
const json* memberOf(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string textOf(const json& object, const char* key) {
  const json* member = memberOf(object, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

// No value means that the key was missing or not an array; an empty array gives an empty list.
// Elements that are not strings are dropped: ["a", 7, "b"] gives a and b.
std::optional<std::vector<std::string>> textListOf(const json& object, const char* key) {
  const json* member = memberOf(object, key);
  if (member == nullptr || !member->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& element : *member) {
    if (element.is_string()) texts.push_back(element.get<std::string>());
  }
  return texts;
}

// The default unless the key holds the boolean that differs from it.
bool flagOf(const json& object, const char* key, bool fallback) {
  const json* member = memberOf(object, key);
  return member != nullptr && member->is_boolean() ? member->get<bool>() : fallback;
}

double numberOf(const json& object, const char* key) {
  const json* member = memberOf(object, key);
  return member != nullptr && member->is_number() ? member->get<double>()
                                                  : std::numeric_limits<double>::quiet_NaN();
}

// Null without a non-empty "beatMap" array, so a non-null result has at least one entry.
std::shared_ptr<const timeline::ScopeBeatTiming> beatTimingOf(const json& scope) {
  const json* beatTiming = memberOf(scope, "beatTiming");
  if (beatTiming == nullptr || !beatTiming->is_object()) return nullptr;
  const json* beatMap = memberOf(*beatTiming, "beatMap");
  if (beatMap == nullptr || !beatMap->is_array() || beatMap->empty()) return nullptr;
  auto timing = std::make_shared<timeline::ScopeBeatTiming>();
  timing->mapStartBeat = numberOf(*beatTiming, "mapStartBeat");
  timing->entries.reserve(beatMap->size());
  for (const json& point : *beatMap) {
    // A malformed point still takes its place, filled with NaN, because the beat of an entry
    // follows from its index: with a mapStartBeat of 8, entries[2] belongs to beat 10.
    timing->entries.push_back({numberOf(point, "time"), numberOf(point, "beatDeltaTime")});
  }
  return timing;
}

}  // namespace

// The flag fallbacks below equal the initializers in RenderScope. Keep the two in step, so that an
// empty scope reads as a default RenderScope.
RenderScope renderOptionsFromJson(const json& scope) {
  RenderScope result;
  result.kind = textOf(scope, "kind");
  result.processingMode = textOf(scope, "processingMode");
  result.selectedMixTrackKeys = textListOf(scope, "selectedMixTrackKeys");
  result.includeTrackProcessing = flagOf(scope, "includeTrackProcessing", true);
  result.includeTrackAutomation = flagOf(scope, "includeTrackAutomation", true);
  result.trackAutomationMixTrackKeys = textListOf(scope, "trackAutomationMixTrackKeys");
  result.includeStemAutomation = flagOf(scope, "includeStemAutomation", true);
  result.stemAutomationMixTrackKeys = textListOf(scope, "stemAutomationMixTrackKeys");
  result.includeTrackEffectBlocks = flagOf(scope, "includeTrackEffectBlocks", true);
  result.includeMasterProcessing = flagOf(scope, "includeMasterProcessing", false);
  if (const json* ranges = memberOf(scope, "selectedTimelineRenderRanges"); ranges != nullptr && ranges->is_object()) {
    for (const auto& range : ranges->items()) {
      // A range value that is not an object keeps its key, with both beats NaN.
      result.selectedTimelineRenderRanges.emplace(
          range.key(), BeatRange{numberOf(range.value(), "startBeat"), numberOf(range.value(), "endBeat")});
    }
  }
  result.beatTiming = beatTimingOf(scope);
  return result;
}

}  // namespace tessaro::audio_engine::host
