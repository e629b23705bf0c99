#pragma once
// The feed of an offline render. Ahead of the synth graph it puts into the stream cache, through
// the sink of each preparation call, everything the graph reads for the next beats: the plain
// audio of the sources that notes read directly, the output of every stretch conversation and
// every rendered scratch. Preparing is synchronous: it returns when what the beat needs is in the
// cache, or when waiting was given up (a diagnostic then says so and silence stands in).
//
// One thread calls the feed; its premixes run on the process-wide pool and its replies arrive on
// the stretch pool's reply thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/project/project.h"
#include "engine/render/offline/feed_options.h"
#include "engine/render/offline/feed_survey.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/synth/cache_sink.h"

namespace tessaro::audio_engine::render {

class SourceFeed {
 public:
  struct Failure {
    std::string message;
    bool failed = false;
  };

  // How far the stretch work has come.
  struct StretchWork {
    // Output frames of every stretch request, and of those answered or given up.
    std::int64_t totalFrames = 0;
    std::int64_t doneFrames = 0;
    // Seconds from the first request sent until now, or until the last was done.
    double seconds = 0;
    // Seconds the preparations waited for answers.
    double waitSeconds = 0;
  };

  // The three references must outlive the feed. The schedule holds all its beats.
  SourceFeed(const model::Project& project, const schedule::ExportSchedule& schedule,
             const schedule::ControlSource& controls, FeedOptions options);
  // A schedule that plans as the render goes, with the survey of its whole range: the feed takes in
  // the beats planned so far, and later ones with takeInPlanned.
  SourceFeed(const model::Project& project, const schedule::ExportSchedule& schedule,
             const schedule::ControlSource& controls, FeedOptions options, FeedSurvey survey);
  ~SourceFeed();
  SourceFeed(const SourceFeed&) = delete;
  SourceFeed& operator=(const SourceFeed&) = delete;

  // The beats the schedule planned since the feed last looked.
  void takeInPlanned();
  // The first beat the feed still reads: the schedule may let go of those before it.
  std::uint64_t firstBeatRead() const;

  // Before the render of beat b.
  void prepareThrough(std::uint64_t beat, CacheSink* sink);
  // After a read miss while rendering up to beat b: also waits for everything already requested.
  void prepareFlush(std::uint64_t beat, CacheSink* sink);
  // Everything through the last beat, before the tail.
  void prepareAll(CacheSink* sink);

  const FeedStats& stats();
  // Safe while the stretchers answer.
  StretchWork stretchWork() const;
  std::vector<std::string> diagnostics() const;
  // Closes every open stretch conversation.
  void cancel();
  // Once the render has read everything: what the file of each source, loaded or unloaded, owes a
  // check is checked (SourceInputs::checkHeldFiles), so that a change to audio it gave fails the
  // feed before it reports.
  void finishSourceReads();
  Failure sourceFailure() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::render
