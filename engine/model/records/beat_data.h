#pragma once
// Beats of a track: the member "beatData" of audio and track-structure records.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/model/json/dom_fields.h"
#include "engine/model/json/json_fields.h"

namespace tessaro::audio_engine::model {

struct Beat {
  std::int32_t nr = 0;
  double time = 0;
  std::int32_t type = 0;
  std::int32_t phraseNr = 0;

  // A NaN time never equals anything, so such beats are never shared.
  bool operator==(const Beat&) const = default;
};

// Immutable and shared between every record, snapshot and project that holds equal beats.
using SharedBeats = std::shared_ptr<const std::vector<Beat>>;

struct BeatData {
  // The key of the record that holds the beats.
  std::string key;
  // None when no beat was read.
  SharedBeats beats;

  // Beats compare by content, so equal data read twice compares equal.
  bool operator==(const BeatData& other) const;
};

bool sameBeats(const SharedBeats& a, const SharedBeats& b);

// The beats of the record's member "beatData" (piece ".beatData").
std::vector<Beat> readBeatData(const JsonFields& record);
std::vector<Beat> readBeatData(const DomFields& record);

// An empty list becomes none without allocating; anything else moves into a shared list.
SharedBeats shareBeats(std::vector<Beat>&& beats);

}  // namespace tessaro::audio_engine::model
