#pragma once
// The feed of device play. Premix workers stretch, ahead of the playhead, the requests of every
// stretch conversation of the schedule and render its scratch passages; the audio cache decodes
// the sources. What is finished leaves the feed as commands on the cache sink of each collection.
//
// The engine's threads call setPlayhead, collect, finish and the reports; replies arrive on the
// stretchers' reply thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/cache/live/audio_cache.h"
#include "engine/model/project/project.h"
#include "engine/render/live/live_feed_options.h"
#include "engine/schedule/controls/control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/synth/cache_sink.h"

namespace tessaro::audio_engine::render {

class LiveFeed {
 public:
  // The three references must outlive the feed.
  LiveFeed(const model::Project& project, const schedule::ExportSchedule& schedule,
           const schedule::ControlSource& controls, std::shared_ptr<AudioCache> cache, LiveFeedOptions options);
  // The same over shared plan objects, which the feed keeps alive (with the conversations it lends
  // to a later feed).
  LiveFeed(std::shared_ptr<const model::Project> project, std::shared_ptr<const schedule::ExportSchedule> schedule,
           std::shared_ptr<const schedule::ControlSource> controls, std::shared_ptr<AudioCache> cache,
           LiveFeedOptions options);
  // Never on one of the feed's own threads.
  ~LiveFeed();
  LiveFeed(const LiveFeed&) = delete;
  LiveFeed& operator=(const LiveFeed&) = delete;

  // The beat now playing (an index into the schedule's beats), its steady-clock time in
  // nanoseconds and the last beat this segment plays.
  void setPlayhead(std::uint64_t beat, std::int64_t clockNs, std::uint64_t lastBeat);
  // Hands finished audio to the sink; throws std::runtime_error "a premix failed: ..." once a
  // premix failed. The feed's collection thread collects at this call's play time; what it
  // collected reaches the sink on a later call. Once warm, a call neither waits on a lock nor
  // allocates, unless it has new audio to put (the render thread calls it between blocks).
  void collect(CacheSink& sink, double playSeconds);
  // The same, returning the failure text instead of throwing.
  std::optional<std::string> collectQuiet(CacheSink& sink, double playSeconds);
  // Stops preparing and removes the feed's channels; a second call does nothing.
  void finish(CacheSink& sink);

  // Whether the audio of the notes from the last collected beat through `last` is in place: 0 ready,
  // 1 a premix waits for its source, 2 source audio not held, 3 as 2 while the source is open,
  // 4 premixed but not yet stretched, 5 a scratch rendered but not delivered, 6 a streamed source
  // not yet available, 7 collected but not yet handed to the sink (the next collect does).
  std::int32_t status(std::uint64_t last);
  bool readyThrough(std::uint64_t last) { return status(last) == 0; }
  // Swaps an edited plan in while the play runs (its first beat must be a beat of the playing
  // plan), keeping every conversation whose stretched output stays valid; `extending`: the plan
  // is the playing one extended, so already premixed inputs are not compared again. Above 0,
  // `refuseStartsWithin`: a plan that would start a stretcher read within that many seconds of its
  // first beat is refused (`refused`), and the feed stays as it was.
  ReplanResult replan(std::shared_ptr<const model::Project> project, std::shared_ptr<const schedule::ExportSchedule> schedule,
                      std::shared_ptr<const schedule::ControlSource> controls, CacheSink& sink, bool extending,
                      double refuseStartsWithin = 0);

  struct HandOverResult {
    std::uint64_t continued = 0;
    std::uint64_t adopted = 0;
    std::uint64_t notHandedOver = 0;
  };
  // On a new feed: takes over from the old feed what still fits, within the first `beatLimit`
  // beats: a conversation whose output the old one already put is re-put from it (unless
  // `noContinue`); one the old conversation can go on producing borrows it, with its stretcher;
  // the old feed keeps serving its segment from a substitute until `switchSeconds` (its play
  // time), and gets the conversation back when this feed finishes. A borrowed conversation reads
  // the old feed's plan: the old feed's plan objects (kept by a feed built over shared ones, else
  // `keepAlive`, else the caller) must live as long as it. Not while either feed is destroyed.
  HandOverResult adopt(LiveFeed& old, std::vector<std::shared_ptr<const void>> keepAlive, double switchSeconds,
                       CacheSink& sink, std::uint64_t beatLimit, bool noContinue);
  // Moves the time up to which the old feeds' substitutes receive the output of what they lent
  // (+infinity: everything).
  void setSwitchTime(double seconds);
  // Some current conversation is borrowed from an older feed, or stands in for one lent to a newer
  // feed.
  bool hasLentConversations();
  // The play time up to which audio that a replan moved to a channel's backup still plays (-inf:
  // none).
  double backupsNeededUntil() const;
  // The play time up to which some channel's oldest backup still plays (-inf: none). Each channel
  // keeps synth::kBackupLevels backups, the newest first: a replan that moves that channel again before then drops
  // that audio, so the caller waits with a further replan until the play has passed it.
  double backupsFullUntil() const;
  // How long the stretchers that the last replan started for its first beat took to put their first
  // audio; while some have not yet, at least the time since that replan. None before a replan
  // started one.
  std::optional<double> stretcherStartSeconds() const;
  // While some of those stretchers have not yet put their first audio, the time since that replan.
  std::optional<double> stretchersStartingFor() const;
  std::vector<ConversationState> conversationStates();
  // The conversation states' statuses, in lane order.
  std::vector<std::int32_t> laneStatuses();
  // Some conversation has a request premixing or in flight.
  bool busy();
  LiveFeedStats stats() const;
  std::vector<MissingInput> missingInputs();
  // The feed's own, then the audio cache's, then the stretchers'.
  std::vector<std::string> diagnostics() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaro::audio_engine::render
