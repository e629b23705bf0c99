#pragma once
// What a render covers: the "renderScope" member of a render's options, read leniently (a missing
// or mistyped member takes its default) when the render runs.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/protocol/messages/message.h"
#include "engine/protocol/options/scope_beat_timing.h"

namespace tessaro::audio_engine::host {

struct RenderScope {
  std::string kind;
  std::string processingMode;
  std::optional<std::vector<std::string>> selectedMixTrackKeys;
  bool includeTrackProcessing = true;
  bool includeTrackAutomation = true;
  std::optional<std::vector<std::string>> trackAutomationMixTrackKeys;
  bool includeStemAutomation = true;
  std::optional<std::vector<std::string>> stemAutomationMixTrackKeys;
  bool includeTrackEffectBlocks = true;
  bool includeMasterProcessing = false;
  // By range key; a beat that was missing or not a number is NaN.
  std::map<std::string, BeatRange> selectedTimelineRenderRanges;
  std::shared_ptr<const timeline::ScopeBeatTiming> beatTiming;
};

// Never fails on content.
RenderScope renderOptionsFromJson(const nlohmann::json& scope);

}  // namespace tessaro::audio_engine::host
