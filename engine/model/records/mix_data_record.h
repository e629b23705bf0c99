/*
 * Holds the data of one mix track in two layers: MixData has the plain fields, and MixDataRecord
 * adds the diagnostics gathered while reading. Links to other records are kept twice, as the keys
 * that were read and as resolved pointers. The readers fill in the keys and leave the pointers
 * empty.
 */
#pragma once
// One track placed in the mix (table "mixData").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/records/beat_data.h"
#include "engine/model/records/control_default.h"
#include "engine/model/records/cue_point.h"
#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"
#include "engine/model/json/record_diagnostics.h"
#include "engine/model/effects/vst_track_effect.h"

namespace tessaro::audio_engine::model {

// A declaration is enough here, as MixData stores only pointers to Automation; code that looks
// inside one needs the full type.
struct Automation;

struct MixMapEntry {
  double time = 0;
  double duration = 0;
  std::int32_t trackBeatIx = 0;

  bool operator==(const MixMapEntry&) const = default;
};

struct Fade {
  double duration = 0;
  double skew = 0;
  double slope = 0;

  bool operator==(const Fade&) const = default;
};

struct Fades {
  Fade in;
  Fade out;
  bool hasCrossFade = false;

  bool operator==(const Fades&) const = default;
};

// These initialisers are the real defaults for repitch settings: the reader starts from a default
// object and overwrites only members that are present. Changing one here changes what a record
// without that member means.
struct RepitchSettings {
  bool channelsTogether = true;
  std::int32_t pitchQuality = 1;
  bool formantCorrection = true;
  bool smoothening = false;
  std::int32_t windowSize = 2;
  bool phaseIndependent = false;
  std::int32_t detectionMode = 1;
  std::int32_t transientHandling = 0;
  bool stretchPrecise = true;

  bool operator==(const RepitchSettings&) const = default;
};

struct MixData {
  std::string key;
  std::string libraryKey;
  std::int32_t channel = -1;
  std::vector<MixMapEntry> mixMap;
  std::vector<CuePoint> systemCuePoints;
  std::int32_t loopMode = 0;
  Fades fades;
  double trackOutputGain = 0;
  double pitch = 0;
  std::int32_t beatMode = 2;
  std::int32_t elastiqueMode = 0;
  bool repitchVocalStem = true;
  bool repitchDrumStem = false;
  bool repitchBassStem = true;
  bool repitchMelodyStem = true;
  double offBeatOffset = 0;
  double absolutePosition = 0;
  double unquantizedStartTime = 0;
  double unquantizedEndTime = 0;
  double gridBpm = -1;
  double mixBpm = -1;
  std::int32_t BPMFollowsGroove = 0;
  std::string linkMixRecordKey;
  std::int32_t linkMixRecordCue = 2;
  std::string linkMixRecordCueKey;
  std::int32_t beatQuantize = -1;
  std::string beatDataSource;
  std::vector<ControlDefault> controlDefaults;
  // Set only in a built project.
  std::vector<const Automation*> resolvedAutomations;
  // A plain pointer that MixData does not delete, so the beat data must outlive it. Copying a
  // MixData copies the pointer, not the beats.
  const BeatData* resolvedBeatData = nullptr;
  RepitchSettings repitchSettings;
  std::vector<VstTrackEffect> trackEffects;
  std::vector<std::string> automations;
  std::string structureKey;

  // Compares the resolved pointers by address. Two tracks with equal fields are unequal if one is
  // resolved and the other is not, or if they point at different objects with equal content.
  bool operator==(const MixData&) const = default;
};

// Marks: 0 after controlDefaults, 1 after automations, 2 after structureKey.
struct MixDataRecord : MixData {
  RecordDiagnostics diagnostics;

  // Covers the MixData part and the diagnostics, so equal data with different diagnostics compares
  // as unequal.
  bool operator==(const MixDataRecord&) const = default;
};

MixDataRecord readMixDataRecord(std::string_view key, const nlohmann::json& record);
MixDataRecord readMixDataRecord(std::string_view key, simdjson::dom::element record);

Fades readFades(const JsonFields& record);
Fades readFades(const DomFields& record);

// Read from the record's object without any problem texts; a null member differs from a missing
// one (null gives false or 0, missing the default).
RepitchSettings readRepitchSettings(const JsonFields& record);
RepitchSettings readRepitchSettings(const DomFields& record);

}  // namespace tessaro::audio_engine::model
