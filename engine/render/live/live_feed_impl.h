#pragma once
// The state of the live feed, split over live_feed.cpp (construction, sources, read index,
// diagnostics, threads and teardown), live_feed_premix.cpp (playhead, premix workers, scratch
// renders) and live_feed_output.cpp (replies, stalls, collection, finish and reports).
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/cache/premix/premixer.h"
#include "engine/core/memory/memory_account.h"
#include "engine/render/live/live_feed.h"
#include "engine/render/live/live_stretchers.h"
#include "engine/render/scratch/scratch_job.h"
#include "engine/render/scratch/scratch_job_render.h"
#include "engine/stretch/events/audio_request.h"
#include "engine/synth/i_stream_cache.h"

namespace tessaro::audio_engine::render {

class LiveFeed::Impl {
 public:
  using SharedPlane = std::shared_ptr<const std::vector<float>>;
  static constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

  // Play seconds in which a reader needs a channel, from a first frame on.
  struct Span {
    double start = 0;
    double end = 0;
    std::int64_t firstFrame = 0;
  };
  struct TimeSpans {
    std::vector<Span> spans;
    double longest = 0;
    double latestEnd = -std::numeric_limits<double>::infinity();
    void add(Span span);
    void sort();
  };

  struct OutputBlock {
    std::int64_t start = 0;
    SharedPlane left, right;
    std::int64_t end() const { return start + static_cast<std::int64_t>(left ? left->size() : 0); }
  };

  struct Conversation;
  // A conversation lent to another feed: where the lender keeps serving the old segment. The lender
  // keeps the substitute (current or retired) while it is linked; the end of either feed drops the
  // records and links that name it, so that neither feed outlives a partner that still points at it.
  struct HandOver {
    Impl* lender = nullptr;
    Conversation* substitute = nullptr;
    std::int32_t channel = 0;
    // Output blocks that start before max(limit, fromFrame) also go to the lender's channel.
    std::int64_t limit = 0;
    std::int64_t fromFrame = 0;
  };

  struct Conversation {
    const schedule::ConversationPlan* lane = nullptr;
    std::uint64_t laneIndex = 0;
    std::int32_t firstSequence = 0;
    std::int32_t channel = 0;
    // A premixer over one plan, with the plan objects it reads.
    struct Generation {
      std::uint64_t id = 0;
      std::vector<std::shared_ptr<const void>> planObjects;
      std::unique_ptr<Premixer> premixer;
    };
    // One request: what is sent for it and the premixer (of its generation) that renders it. A
    // premixed request whose generation retires keeps copies of its request and reading (and its
    // input frames), so that its plan can go.
    struct Slot {
      const schedule::StretchRequest* request = nullptr;
      const schedule::StretchRequest* reading = nullptr;
      Premixer* premixer = nullptr;
      std::uint64_t indexInLane = 0;
      bool replanned = false;
      std::uint64_t generation = 0;
      std::shared_ptr<const schedule::StretchRequest> requestCopy, readingCopy;
      std::int64_t copyStart = 0, copyEnd = 0;
      bool detached() const { return requestCopy != nullptr; }
    };
    std::vector<Generation> generations;
    std::vector<Slot> slots;
    // The premix position and newest generation at the last retirement of generations.
    std::uint64_t retiredAtPremix = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t retiredAtGeneration = 0;
    // Books the request tables under "plans".
    core::memory::Account planAccount;
    // A replan limited it to the requests needed up to the edit; it is never lent.
    bool cutByEdit = false;
    std::vector<std::string> inputDigests;
    std::vector<std::int64_t> inputStart, inputEnd;
    std::uint64_t firstReadBeat = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t positionsFrom = 0;
    std::vector<std::int64_t> positions;
    TimeSpans spans;
    std::vector<std::int32_t> stemChannels;

    std::uint64_t allowed = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t needed = 0;
    std::uint64_t ready = 0;
    std::uint64_t wanted = 0;
    std::uint64_t nextPremix = 0;
    bool premixing = false;
    bool inputMissing = false;
    std::vector<std::int64_t> deadlines;
    std::int32_t stretcherId = -1;
    bool opened = false;
    bool closed = false;
    std::uint64_t restarts = 0;
    // Made by a replan and read from its first beat on: its first audio is timed (see startsAwaited).
    bool firstPutAwaited = false;
    std::map<std::uint64_t, stretch::AudioRequest> inFlight;
    std::int64_t lastActivity = 0;
    std::vector<std::vector<OutputBlock>> output;
    std::vector<std::uint8_t> done;
    // Reply audio being gathered into one block.
    std::uint64_t stagingRequest = 0;
    std::int64_t stagingStart = 0;
    std::vector<float> stagingLeft, stagingRight;
    core::memory::Account stagingAccount;
    // "stretch:<lane source key>/<lane id>", the owner of the output blocks' bookings.
    std::uint32_t owner = 0;
    bool channelAnnounced = false;
    bool channelEnded = false;
    // Blocks put on the channel, oldest first.
    std::deque<OutputBlock> put;
    // Every frame range put on the channel, merged: start -> end.
    std::map<std::int64_t, std::int64_t> putRanges;
    void addPutRange(std::int64_t start, std::int64_t end);
    // The end of the merged put range holding the frame, or the frame itself when none does.
    std::int64_t coveredFrom(std::int64_t frame) const;

    std::vector<HandOver> handOvers;
    bool substitute = false;
    Impl* borrower = nullptr;
    Conversation* lent = nullptr;

    std::uint64_t requestCount() const { return slots.size(); }
    std::uint64_t limit() const { return std::min(allowed, requestCount()); }
    const schedule::StretchRequest& reading(std::uint64_t k) const { return *slots[k].reading; }
  };

  struct Scratch {
    ScratchJob job;
    std::uint64_t firstBeat = 0;
    TimeSpans spans;
    std::int64_t deadline = kNoDeadline;
    bool wanted = false;
    bool rendering = false;
    bool done = false;
    bool rerenderOnStems = false;
    std::int64_t firstFrame = 0;
    SharedPlane left, right;
    bool plainFallback = false;
    bool hasAudio = false;
    bool channelAnnounced = false;
    bool channelEnded = false;
    // A replan took this passage's channel over from a retired passage that still plays up to the
    // edit: the retired one's blocks moved to the channel's backup, and this one puts its audio from
    // continuesFrom (the first frame its plan reads) on, without resetting the channel first.
    bool channelContinues = false;
    std::int64_t continuesFrom = 0;

    // The channel holds blocks of this passage or of the one it continues, and must be reset.
    bool channelOpen() const { return (channelAnnounced || channelContinues) && !channelEnded; }
  };

  struct FeedSource {
    double sampleRate = 44100;
    double endSeconds = -1;
    // The sink has been told the sample rate.
    bool rateDeclared = false;
    bool announced = false;
    // The audio cache's generation of the windows put on channel 0 (0 before the first), and those
    // windows (start -> end) while they are there. A source added again (another file under its
    // path, a file that changed in place) moves them all to the channel's backup, where they play
    // only where no window of the new generation is put yet, until the new windows cover them or
    // the play passes them.
    std::uint64_t generation = 0;
    std::map<std::int64_t, std::int64_t> putWindows;
    std::map<std::int64_t, std::int64_t> backupWindows;
    TimeSpans spans;
    std::set<std::int32_t> channels;
  };

  Impl(const model::Project& project, const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls,
       std::shared_ptr<AudioCache> cache, LiveFeedOptions options);
  ~Impl();

  // Construction.
  std::vector<std::string> buildSources();
  std::shared_ptr<Conversation> makeConversation(std::uint64_t laneIndex);
  // Appends a generation over the current plan for lane `laneIndex` and its requests as slots.
  void appendGeneration(Conversation& c, std::uint64_t laneIndex, std::uint64_t fromRequest, bool replanned);
  void rebuildRequestIndex(Conversation& c);
  // Erases the generations no request slot needs any more; their plan objects go to releaseLater.
  void retireGenerations(Conversation& c);
  // Takes releaseLater out (under the lock); the caller drops it after the lock and reports it.
  std::vector<std::shared_ptr<const void>> takeReleased();
  void reportReleased(std::vector<std::shared_ptr<const void>> released);
  ReplanResult replan(std::shared_ptr<const model::Project> project, std::shared_ptr<const schedule::ExportSchedule> schedule,
                      std::shared_ptr<const schedule::ControlSource> controls, CacheSink& sink, bool extending,
                      double refuseStartsWithin);
  // What a replan to `plan` keeps of a playing conversation for its lane `laneIndex`: the request
  // slot the lane's requests start from, and for a stretcher kept only up to a change, the slot
  // of the first changed request. None: the lane gets a conversation of its own.
  struct KeptPart {
    std::uint64_t split = 0;
    std::optional<std::uint64_t> changedFrom;
  };
  std::optional<KeptPart> keptPart(const Conversation& c, const schedule::ExportSchedule& plan,
                                   const schedule::ControlSource& controls, std::uint64_t laneIndex, bool extending);
  // Whether a stretched lane of `plan` that keeps nothing is read before `seconds` past its first beat.
  static bool startsWithin(const schedule::ExportSchedule& plan, const std::vector<std::optional<KeptPart>>& kept,
                           double seconds);
  // Of a playing conversation whose lane `laneIndex` of the new plan differs from the one its
  // stretcher serves: how many of the lane's requests from the split `split` on are the ones it was
  // sent or will be sent unchanged, and end clear of the first changed tempo map entry; 0 when it
  // was sent any request past those, or one premixes to other input (unless `extending`).
  std::uint64_t unchangedRequests(const Conversation& c, const schedule::ExportSchedule& plan,
                                  const schedule::ControlSource& controls, std::uint64_t laneIndex,
                                  std::uint64_t split, bool extending);
  void makeScratches();
  void indexReads();
  // Times the first audio of the stretchers a replan starts for its first beat (under lock): the
  // end of the last timing, then the start of the new one once the replan indexed its reads.
  void endStartTiming(std::int64_t now);
  void beginStartTiming(std::int64_t now);
  void addDiagnostic(std::string text);  // under lock

  // Playhead and premix workers.
  std::uint64_t neededCount(const Conversation& c, std::uint64_t beat) const;
  // The requests the notes in the conversation's spans read, whichever plan posted them.
  std::uint64_t heardCount(const Conversation& c) const;
  // The requests whose input starts before the output position, and two more.
  std::uint64_t countReaching(const Conversation& c, std::int64_t position) const;
  void setPlayhead(std::uint64_t beat, std::int64_t clockNs, std::uint64_t lastBeat);
  void requestInputs(const Conversation& c, std::uint64_t k, std::int64_t deadline);
  void requestBeatReads(std::uint64_t beat, std::int64_t deadline);
  bool inputsReady(const Conversation& c, std::uint64_t k) const;
  void premixLoop(std::int32_t index);
  void premix(std::unique_lock<std::mutex>& guard, Conversation& c);
  void openStretcher(Conversation& c);
  // Gives the conversation's stretcher the tempo map of its lane (under lock). A stretcher reads the
  // map block by block, so a new map posted behind the requests already sent changes only what it
  // stretches after them.
  void setUpStretcher(const Conversation& c);
  void renderScratch(std::unique_lock<std::mutex>& guard, Scratch& s);
  // Cuts a rendered passage to its frames from `from` on (a channel continued from a retired one).
  static void continueFrom(ScratchRender& render, const ScratchJob& job, std::int64_t from);
  void waitIdle(std::unique_lock<std::mutex>& guard);

  // Replies, stalls and output.
  bool onReply(const stretch::Reply& reply);
  void stage(Conversation& c, std::uint64_t k, const stretch::Reply& reply);
  void flushStaging(Conversation& c);
  void completeRequest(Conversation& c, std::uint64_t k);
  std::int32_t statusOf(const Conversation& c, std::int64_t now) const;
  std::int32_t readiness(std::uint64_t last) const;
  std::int32_t sourceNotHeld(const std::string& key) const;
  void checkStalls(std::int64_t now);
  void restart(Conversation& c, std::int64_t now);
  struct Command;
  void collectInto(std::vector<Command>& commands, double playSeconds);
  // Retired conversations go once the play itself (`playSeconds`) has passed them: nothing plays
  // them again (a seek plans anew), where blocks of current ones stay from `releaseSeconds` on.
  void releasePassed(std::vector<Command>& commands, double releaseSeconds, double wantSeconds, double playSeconds);
  // Drops the put blocks before the first span still wanted at `releaseSeconds`.
  void dropPassedBlocks(Conversation& c, std::vector<Command>& commands, double releaseSeconds);
  std::uint64_t beatIndexAt(double seconds) const;
  void queueClose(std::int32_t id);
  // The collection thread: collects at the play time of each collect call into `pending`.
  void collectLoop();
  // Moves the collected commands not yet taken by a collect call to `into` (under the lock, before
  // an operation adds its own, so that the sink receives them in the order they were made).
  void takePending(std::vector<Command>& into);
  // The status of a collect call not collected for yet reads from its play time on (under lock).
  void catchUpPlayhead();
  bool hasPending();
  // The current conversations, then the retired ones.
  std::vector<std::shared_ptr<Conversation>> serving() const {
    std::vector<std::shared_ptr<Conversation>> all = conversations;
    all.insert(all.end(), retired.begin(), retired.end());
    return all;
  }
  // The shared pointer of a current or retired conversation.
  std::shared_ptr<Conversation> owning(const Conversation& c) const;
  // Hand-over between feeds (live_feed_handover.cpp).
  std::int64_t inputPositionAt(const Conversation& c, double seconds) const;
  void lend(std::uint64_t laneIndex, const std::shared_ptr<Conversation>& c, Impl& lender,
            const std::vector<std::shared_ptr<const void>>& keepAlive, double playSeconds, std::int64_t fromFrame,
            std::vector<Command>& commands);
  void continueFrom(Conversation& item, const Conversation& old, std::int64_t fromFrame, std::vector<Command>& commands);
  void returnLent(std::vector<Command>& commands);
  void closeLoop();

  std::vector<std::shared_ptr<const void>> planHold;
  // Plan objects let go of under the lock, dropped after it.
  std::vector<std::shared_ptr<const void>> releaseLater;
  const model::Project* projectPtr;
  const schedule::ExportSchedule* schedulePtr;
  const schedule::ControlSource* controlsPtr;
  // The plan in use (a replan points them at the new plan).
  const model::Project& proj() const { return *projectPtr; }
  const schedule::ExportSchedule& sched() const { return *schedulePtr; }
  const schedule::ControlSource& ctrl() const { return *controlsPtr; }
  std::shared_ptr<AudioCache> cache;
  std::int32_t cacheClient = -1;
  LiveFeedOptions options;
  std::uint64_t maxAhead = 2;

  mutable std::mutex lock;
  std::condition_variable wake;
  std::vector<std::shared_ptr<Conversation>> conversations;
  // Conversations of earlier plans that still serve the audio they produced.
  std::vector<std::shared_ptr<Conversation>> retired;
  std::vector<std::shared_ptr<Scratch>> scratches;
  std::vector<std::shared_ptr<Scratch>> retiredScratches;
  std::map<std::string, FeedSource> sources;
  // Some source's sample rate is still to go to the sink.
  bool ratesPending = false;
  // The latest end of what a replan moved to a channel's backup (see backupsNeededUntil).
  double backupsNeededUntil = -std::numeric_limits<double>::infinity();
  // The channel backups of retired conversations that went once the play had passed them. A read
  // the channel cannot serve yet (its new conversation late) falls back to the backup, so each is
  // reset only once the play is keepBehindBeats past `until`, unless a later move to the backup
  // has replaced what it held.
  struct BackupHold {
    std::string key;
    std::int32_t channel = 0;
    double until = 0;
  };
  std::vector<BackupHold> backupHolds;
  // Until when the play reads each backup of a channel (source key, channel), the newest first.
  using BackupLevels = std::array<double, synth::kBackupLevels>;
  std::map<std::pair<std::string, std::int32_t>, BackupLevels> backupLevels;
  // Moves the channel to its backups (under lock): the retired conversations and holds on them go one
  // level older, and what was on the oldest goes.
  void moveToBackups(const std::string& key, std::int32_t channel, std::vector<Command>& commands);
  // The stretchers the last replan started for its first beat: since when, how many have not yet put
  // their first audio, and how long the last such start took (see stretcherStartSeconds).
  std::int64_t startsSince = 0;
  std::uint64_t startsAwaited = 0;
  std::optional<double> startSeconds;
  std::map<std::int32_t, std::shared_ptr<Conversation>> routes;
  std::optional<std::uint64_t> wantedThrough;
  std::uint64_t lastCollected = 0;
  bool hold = false;
  bool finished = false;
  bool stopping = false;
  std::string failure;
  LiveFeedStats counters;
  // Restart counts not yet reported to onRestart.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> restartsToReport;
  // Reports them; the caller does not hold the lock.
  void reportRestarts();
  std::vector<ConversationState> statesUnderLock();
  std::vector<std::string> diagnostics;
  std::set<std::string> diagnosticSet;

  std::shared_ptr<LiveStretchers> stretchers;
  stretch::ConversationPool* pool = nullptr;
  std::shared_ptr<detail::ReplyRoute> route;
  std::vector<std::thread> premixThreads;

  // The close thread abandons retired stretcher ids and removes their routes.
  std::mutex closeLock;
  std::condition_variable closeWake;
  std::vector<std::int32_t> closeQueue;
  bool closeStop = false;
  std::thread closeThread;

  // The render thread's collect call must neither wait nor allocate: it posts its play time and
  // wakes the collection thread, which collects under the feed lock (with the audio cache's locks)
  // into `pending`; the call takes `pending` when the hand-off lock is free (else on a later call)
  // and replays it. The two command lists swap, so both keep their capacity.
  std::atomic<std::uint32_t> collectCalls{0};
  // The count of collect calls the collection thread last collected for (under lock).
  std::uint32_t collectCallsSeen = 0;
  std::atomic<double> postedPlay{0};
  std::atomic<bool> collectStop{false};
  std::vector<Command> collecting;  // the collection thread's
  std::mutex handoffLock;
  std::vector<Command> pending;  // under handoffLock (appended to under the feed lock too)
  std::vector<Command> replaying;  // the collect call's
  // The premix failure, set once before `failed`.
  std::string collectedFailure;
  std::atomic<bool> failed{false};
  std::thread collectThread;
};

// A sink operation queued under the feed lock and replayed after it.
struct LiveFeed::Impl::Command {
  enum Kind { setDuration, putBlock, dropBlock, resetChannel, moveToBackup, setSampleRate } kind = setDuration;
  std::string key;
  std::int32_t channel = 0;
  std::int64_t start = 0;
  std::int64_t frames = 0;
  double seconds = 0;
  SharedPlane left, right;
  double rate = 0;
};

void replay(CacheSink& sink, std::vector<LiveFeed::Impl::Command>& commands);

}  // namespace tessaro::audio_engine::render
