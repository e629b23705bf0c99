/*
 * Describes the project in two layers: ProjectSettings has the values, and ProjectRecord adds the
 * diagnostics of the read that produced them. Tracks and jingles appear only as lists of keys,
 * while effects and control defaults are stored by value.
 */
#pragma once
// The project's own record (table "project", key "project").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/records/control_default.h"
#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"
#include "engine/model/effects/multi_effect.h"
#include "engine/model/json/record_diagnostics.h"
#include "engine/model/effects/vst_effect.h"
#include "engine/model/effects/vst_track_effect.h"

namespace tessaro::audio_engine::model {

// The reader passes the same values as fallbacks, so a record without "editorSettings" matches a
// default-constructed object; keep the two sets equal.
struct EditorSettings {
  bool usesVocalLane = false;
  std::int32_t sampleLaneAmount = 2;
  bool hasSampleLanes = false;
  bool voiceOverSidechainEnabled = true;
  double voiceOverDuckingAmount = 0.5;
  double voiceOverChannelGain = 0;
  std::int32_t lastVocalChannelIx = -1;
  // Keeps the order and the duplicates of the text it was parsed from, so do not rely on it being
  // sorted or unique.
  std::vector<std::int32_t> mutedChannels;

  bool operator==(const EditorSettings&) const = default;
};

struct ProjectSettings {
  std::string name;
  std::int32_t mixProjectVersion = 1;
  double trackOffset = 0;
  bool isCanvasMode = false;
  bool isMashup = false;
  bool mixBpmManualMode = false;
  bool mixBpmFixedMode = false;
  double mixBpmStart = -1;
  double mixBpmEnd = -1;
  bool useLegacyBpmPointBehavior = false;
  double recordOutputGain = 0;
  EditorSettings editorSettings;
  std::vector<ControlDefault> controlDefaults;
  std::vector<MultiEffect> multiEffectList;
  std::vector<VstEffect> vstListEffects;
  std::vector<VstEffect> vstListMaster;
  std::vector<VstTrackEffect> masterEffects;
  std::vector<std::string> mixList;
  std::vector<std::string> jingleList;

  // Compares the lists element by element in order, so the same keys in another order make two
  // projects unequal.
  bool operator==(const ProjectSettings&) const = default;
};

// Marks: 0 after mixList, 1 after jingleList. Only multiEffectList sets the failure text.
struct ProjectRecord : ProjectSettings {
  RecordDiagnostics diagnostics;

  bool operator==(const ProjectRecord&) const = default;
};

ProjectRecord readProjectRecord(const nlohmann::json& record);
ProjectRecord readProjectRecord(simdjson::dom::element record);

// The integral numbers of a comma-separated text, in order; other pieces are skipped silently.
std::vector<std::int32_t> parseChannelList(std::string_view text);

}  // namespace tessaro::audio_engine::model
