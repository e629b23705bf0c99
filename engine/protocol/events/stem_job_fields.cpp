/*
 * Builds the JSON object shared by the per-job stem events, which their builders then extend; a
 * mixBeat of 0 is written, while an empty one leaves no key.
 */
#include "engine/protocol/events/stem_job_fields.h"

namespace tessaro::audio_engine::host {

nlohmann::json stemJobFields(std::string_view type, const StemJobEvent& job) {
  nlohmann::json event{
      {"type", type},           {"audioKey", job.audioKey},     {"stemType", job.stemType},
      {"startSample", job.startSample}, {"length", job.length}, {"blocking", job.blocking},
      {"wholeTrack", job.wholeTrack},   {"part", job.part},     {"parts", job.parts},
  };
  if (job.mixBeat) event["mixBeat"] = *job.mixBeat;
  return event;
}

}  // namespace tessaro::audio_engine::host
