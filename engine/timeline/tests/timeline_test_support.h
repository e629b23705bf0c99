#pragma once
// Small helpers of the timeline's tests: a mix timeline run through its passes, and clip lookup.
#include <memory>
#include <string>

#include "engine/timeline/mix/mix_timeline.h"
#include "engine/timeline/mix/settled_timeline.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::timeline::runtime {

using fixtures::effectItem;
using fixtures::json;
using fixtures::ProjectRecords;

// A mix timeline after its first pass and `passes` update passes; not finalised.
inline std::shared_ptr<MixTimeline> passed(const ProjectRecords& records, int passes = 1) {
  auto mix = std::make_shared<MixTimeline>(records.build());
  mix->firstUpdatePass();
  for (int i = 0; i < passes; ++i) mix->updatePass();
  return mix;
}

inline SettledTimeline settled(const ProjectRecords& records,
                               std::optional<host::RenderScope> scope = std::nullopt) {
  return settleMixTimeline(records.build(), std::move(scope));
}

inline const ClipTimeline& clipOf(const MixTimeline& mix, const std::string& key) {
  return *mix.clipsByKey().at(key);
}

inline bool reported(const MixTimeline& mix, const std::string& text) {
  for (const std::string& diagnostic : mix.diagnostics()) {
    if (diagnostic == text) return true;
  }
  return false;
}

}  // namespace tessaro::audio_engine::timeline::runtime
