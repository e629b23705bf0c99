#pragma once
// What a feed turns into one stretch conversation: the runs of clip beats the stretcher serves and
// its requests in playing order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/schedule/stretch/stretch_request.h"
#include "engine/schedule/stretch/stretch_run.h"
#include "engine/schedule/stretch/stretch_segment.h"

namespace tessaro::audio_engine::schedule {

struct ConversationPlan {
  std::uint64_t clipSource = 0;
  std::string audioKey;
  // The source's stretched channel.
  std::int32_t channel = 0;
  std::int32_t sampleRate = 0;
  // "eff" or "pro".
  std::string quality;
  std::uint32_t kind = 1;
  // Requests are numbered from this plus one.
  std::uint32_t lastRequestNumber = 1;
  std::vector<StretchSegment> segments;
  // The stretcher's end time: output end less one sample.
  double endSeconds = 0;
  std::vector<StretchRun> runs;
  // First run to play.
  std::uint64_t runCursor = 0;
  // Clip beat for which the conversation was started.
  std::int32_t startBeat = 0;
  std::vector<StretchRequest> requests;
  // The first served segment alone, made when the first run was split.
  std::optional<StretchRequest> leadRequest;

  bool operator==(const ConversationPlan&) const = default;
};

}  // namespace tessaro::audio_engine::schedule
