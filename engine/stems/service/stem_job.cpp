/*
 * Converts between a request and its job; the job's priority, blocking flag and grouping stay at
 * their defaults, and converting back gives an equal request.
 */
#include "engine/stems/service/stem_job.h"

namespace tessaro::audio_engine::stems {

StemRequest StemJob::request() const {
  // The values are positional and must follow StemRequest's member order; swapping two of the
  // frame counts would still compile.
  return {audioKey, fileType, model, start, length, sourceFrames, context, sampleRate};
}

StemJob StemJob::of(std::uint64_t id, const StemRequest& request) {
  StemJob job;
  job.id = id;
  job.audioKey = request.audioKey;
  job.fileType = request.fileType;
  job.model = request.model;
  job.start = request.start;
  job.length = request.length;
  job.sourceFrames = request.sourceFrames;
  job.context = request.context;
  job.sampleRate = request.sampleRate;
  return job;
}

}  // namespace tessaro::audio_engine::stems
