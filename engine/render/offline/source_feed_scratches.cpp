// Scratch renders of the source feed: each scratch is rendered once, a few beats before it is
// heard, and put as one block on its channel; the channel goes once its last note is past.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "engine/core/trace/trace_scope.h"
#include "engine/render/scratch/scratch_job_render.h"
#include "engine/render/scratch/scratch_planning.h"
#include "engine/render/offline/source_feed_impl.h"
#include "engine/scratch/audio/stem_levels.h"

namespace tessaro::audio_engine::render {

// Appends one entry to scratches and one to stemReads on each path, failed ones included, so both
// lists stay in step. renderScratch later looks the scratch up by the same index, so calls must
// come in index order.
void SourceFeed::Impl::buildScratch(std::uint64_t index,
                                    std::vector<std::vector<SourceInputs::ScratchRead>>& stemReads) {
  Scratch& s = scratches.emplace_back();
  std::vector<SourceInputs::ScratchRead>& reads = stemReads.emplace_back();
  try {
    s.job = planScratch(schedule, index, controls);
  } catch (const std::exception& error) {
    // An unplanned job renders nothing; the render reports it.
    s.job = ScratchJob{};
    // planScratch also throws for an index past the schedule's end, so the entry is looked up only
    // after a bounds check. The channel is kept because renderScratch names it in its report.
    if (index < schedule.scratches.size()) s.job.channel = schedule.scratches[index].channel;
    addDiagnostic("scratch " + std::to_string(index) + " cannot be planned: " + error.what());
    return;
  }
  for (const StemRead& read : scratchStemReads(s.job)) {
    reads.push_back({read.sourceKey, read.stem, read.firstFrame, read.frames});
  }
  // Widens the half-open source range [sourceFrom, sourceTo) until it holds this read: reads of
  // frames 100 to 200 and 400 to 500 make it span 100 to 500, the gap included.
  const auto cover = [&](const ScratchRead& read) {
    const auto [first, count] = scratch::frameRange(read.startSeconds, read.endSeconds, s.job.sampleRate);
    s.sourceFrom = std::min(s.sourceFrom, first);
    s.sourceTo = std::max(s.sourceTo, detail::addFrames(first, count));
  };
  if (!s.job.planned) return;
  for (const ScratchRead& read : s.job.beatReads) cover(read);
  cover(s.job.sample);
}

void SourceFeed::Impl::renderScratch(std::uint64_t index, CacheSink* sink) {
  Scratch& s = scratches[index];
  // Set before any work, so a scratch that fails still counts as rendered when
  // releaseScratchChannels looks at it.
  s.rendered = true;
  const ScratchJob& job = s.job;
  std::optional<ScratchRender> result;
  std::optional<std::string> failure;
  if (!job.sourceKey.empty()) {
    loadSources(std::span(&job.sourceKey, 1), {}, {index});
    if (s.sourceFrom < s.sourceTo) decodeRange(job.sourceKey, s.sourceFrom, s.sourceTo, sink);
    {
      core::trace::Scope scope("scratch render", "scratch", static_cast<std::int64_t>(index));
      try {
        result = renderScratchJob(job, *inputs);
      } catch (const std::exception& error) {
        // Held back instead of reported here, so that control still reaches releaseScratch below.
        failure = error.what();
      }
    }
    inputs->releaseScratch(index);
  }
  const std::string name = "scratch on " + job.sourceKey + " channel " + std::to_string(job.channel);
  if (failure) {
    addDiagnostic(name + " failed to render: " + *failure);
  } else if (!result || !result->left || !result->right) {
    addDiagnostic(name + " has no audio to render; its beats play silence");
    // Dropping the result makes the test further down return before anything is put in the sink.
    result.reset();
  } else if (result->plainFallback) {
    addDiagnostic(name + " reads its plain source where the stems it blends are missing");
  }
  if (!result || !sink) return;
  // Taken before left is moved into putShared, which leaves the pointer empty.
  const auto frames = static_cast<std::int64_t>(result->left->size());
  sink->resetChannel(job.sourceKey, job.channel);
  sink->putShared(job.sourceKey, job.channel, result->firstFrame, frames, std::move(result->left),
                  std::move(result->right));
  // The end of the block in seconds: 88200 frames from frame 0 at 44100 Hz give 2.0.
  sink->setDuration(job.sourceKey, job.channel,
                    static_cast<double>(result->firstFrame + frames) / job.sampleRate);
  ++stats.scratchesRendered;
}

void SourceFeed::Impl::releaseScratchChannels(double cutoff, CacheSink* sink) {
  for (Scratch& s : scratches) {
    // The comparison is strict: with lastUse 64, a cutoff of 64 keeps the channel and 64.5 lets it
    // go. A negative lastUse keeps it as well.
    if (!s.rendered || s.released || s.lastUse < 0 || s.lastUse >= cutoff) continue;
    s.released = true;
    sink->resetChannel(s.job.sourceKey, s.job.channel);
  }
}

}  // namespace tessaro::audio_engine::render
