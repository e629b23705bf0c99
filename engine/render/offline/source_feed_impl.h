#pragma once
// The state of the offline source feed, split by seam over source_feed.cpp (construction and the
// preparation driver), source_feed_conversations.cpp (stretch conversations), source_feed_plain.cpp
// (plain source reads) and source_feed_scratches.cpp (scratch renders).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/cache/premix/premixer.h"
#include "engine/cache/exports/source_inputs.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/render/offline/discard_thread.h"
#include "engine/render/offline/feed_survey.h"
#include "engine/render/offline/kept_queue.h"
#include "engine/render/shared/feed_frames.h"
#include "engine/render/scratch/scratch_job.h"
#include "engine/render/offline/source_feed.h"
#include "engine/stretch/conversations/conversation_pool.h"

namespace tessaro::audio_engine::render {

using detail::kNoFrame;
inline constexpr std::uint64_t kNoGeneration = std::numeric_limits<std::uint64_t>::max();

class SourceFeed::Impl {
 public:
  using SharedPlane = std::shared_ptr<const std::vector<float>>;

  struct Range {
    std::int64_t from = 0;
    std::int64_t to = 0;
  };

  struct OutputBlock {
    std::int64_t start = 0;
    SharedPlane left, right;
  };

  // One stretch conversation: the plan's requests, their premixes, replies and puts.
  struct Conversation {
    const schedule::ConversationPlan* plan = nullptr;
    std::unique_ptr<Premixer> premixer;
    std::vector<std::int64_t> requestOutputStart;
    std::vector<std::int64_t> outputFramesBefore;
    std::vector<std::int64_t> inputFramesBefore;
    double lastUse = -1.0;
    bool dropped = false;
    // The output frames the notes read through each beat, from beat neededBase on.
    KeptQueue<std::int64_t> neededThroughBeat;
    std::uint64_t neededBase = 0;
    std::vector<Range> runs;
    std::vector<std::uint64_t> requestRun;
    std::vector<std::int64_t> runDelivered;
    std::vector<std::int64_t> runComplete;
    // Output frames put, merged: start -> end.
    std::map<std::int64_t, std::int64_t> cached;
    // The first output frame of each note not yet past, by the note's end; and those frames.
    std::multimap<double, std::int64_t> liveReads;
    std::multiset<std::int64_t> liveFrames;
    KeptQueue<Range> putBlocks;
    std::vector<Range> requestInput;
    std::vector<std::int64_t> remainingInputFrom;
    std::uint64_t generation = kNoGeneration;
    std::uint64_t submitted = 0;
    std::uint64_t putThrough = 0;
    bool started = false;
    bool finished = false;
    std::uint64_t firstBeat = std::numeric_limits<std::uint64_t>::max();
    double firstMixTime = 0;
    bool channelDeclared = false;
    bool readsStems = false;
    // Under lock from here on: the reply state.
    std::vector<std::vector<OutputBlock>> requestBlocks;
    std::uint64_t pendingRequest = 0;
    std::int64_t pendingStart = 0;
    std::vector<float> pendingLeft, pendingRight;
    core::memory::Account pendingAccount;
    // "stretch:<audio key>/<channel>", the owner of the output blocks' bookings.
    std::uint32_t owner = 0;
    // 0 waiting, 1 replied, 2 given up.
    std::vector<std::uint8_t> replyState;

    std::uint64_t requestCount() const { return plan->requests.size(); }
  };

  struct PlainReads {
    // The source's uses, merged while they follow each other within the window.
    struct Use {
      std::uint64_t beat = 0;
      double mixTime = 0;
      double lastTime = 0;
    };
    std::vector<Use> uses;
    std::uint64_t useCursor = 0;
    bool opened = false;
    // One entry per note read, from read readBase on: its frames, beat, end and use.
    KeptQueue<Range> readRanges;
    KeptQueue<std::uint64_t> readBeats;
    KeptQueue<double> readEnds;
    KeptQueue<std::uint64_t> readGeneration;
    std::uint64_t readBase = 0;
    // Reads are numbered from the first ever taken in.
    std::uint64_t nextRead = 0;
    std::uint64_t nextLiveRead = 0;
    // Per use, the reads (number, first frame) whose first frame is below every later read's of
    // that use: the front is the lowest frame a use's remaining reads need.
    std::map<std::uint64_t, KeptQueue<std::pair<std::uint64_t, std::int64_t>>> keepQueues;
    // Blocks put on channel 0: their start and the left plane that was put. Kept room.
    std::vector<std::pair<std::int64_t, const std::vector<float>*>> mirrored;
  };

  struct PlainNotes {
    KeptQueue<double> starts;
    KeptQueue<double> endTimes;
  };

  struct SourceUse {
    double time = 0;
    std::string key;
  };

  // A scratch use with what the feed keeps about it.
  struct Scratch {
    ScratchJob job;
    std::int64_t sourceFrom = kNoFrame;
    std::int64_t sourceTo = 0;
    std::uint64_t generation = kNoGeneration;
    double lastUse = -1.0;
    bool rendered = false;
    bool released = false;
  };

  // Finished conversations, abandoned when destroyed (on the discard thread).
  struct AbandonedConversations final : synth::Discarded {
    AbandonedConversations(stretch::ConversationPool& pool, const std::vector<std::int32_t>& ids)
        : pool(pool), ids(ids) {}
    ~AbandonedConversations() override;
    stretch::ConversationPool& pool;
    const std::vector<std::int32_t> ids;
  };

  Impl(const model::Project& project, const schedule::ExportSchedule& schedule, const schedule::ControlSource& controls,
       FeedOptions options, FeedSurvey survey);
  ~Impl();

  void prime();
  // Takes in the beats the schedule planned since the last call.
  void enterPlanned();
  void enterBeat(std::uint64_t beat);
  // mode 0 through the beat, 1 also everything already requested, 2 everything.
  void prepare(std::uint64_t beat, int mode, CacheSink* sink);
  bool cancelRequested() const;
  // Whether the premix threads are to stop: the token, or, asked at most every kPremixCancelLooks
  // (by one thread at a time), the export's cancel test, which then cancels the token.
  bool premixCancelled();
  // The beats taken in so far.
  std::uint64_t beatCount() const { return enteredBeats; }
  std::uint64_t lastBeat() const { return enteredBeats == 0 ? 0 : enteredBeats - 1; }
  double mixTimeOf(std::uint64_t beat) const;
  double renderTimeOf(std::uint64_t beat) const;
  void addDiagnostic(std::string text);  // takes lock
  // Appends a text not reported before; the caller holds lock.
  void keepDiagnostic(std::string text);
  void addLoadTime(double seconds);

  // Stretch conversations.
  void buildConversation(std::uint64_t index);
  void enterStretchedNote(std::uint64_t conversation, std::uint64_t beat, const schedule::ScheduledNote& note);
  void finishConversation(std::uint64_t index);
  std::int64_t neededThrough(const Conversation& c, std::uint64_t beat) const;
  std::uint64_t requestsNeeded(const Conversation& c, std::int64_t frames) const;
  // Writes the round's targets into `targets` (kept room) and returns the beat it reaches.
  std::uint64_t planRound(std::uint64_t from, const std::vector<std::uint64_t>& must,
                          std::vector<std::uint64_t>& targets);
  std::int64_t roundCost(std::uint64_t beat, const std::vector<std::uint64_t>& must,
                         std::vector<std::uint64_t>* targets) const;
  void submitThrough(const std::vector<std::uint64_t>& targets, CacheSink* sink);
  void submitRound(const std::vector<std::uint64_t>& targets, CacheSink* sink);
  stretch::AudioRequest makeRequest(Conversation& c, std::uint64_t index, std::uint64_t request);
  // The requests whose taps the detailed trace records: none unless it runs, all without a beat
  // window, else those needed from the window's first beat (index) through its last.
  struct TracedBeats {
    bool on = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> window;
  };
  TracedBeats tracedBeats() const;
  bool isTraced(const Conversation& c, std::uint64_t k, const TracedBeats& traced) const;
  void noteFirstWaiting(core::trace::Scope& scope, const std::vector<std::uint64_t>& targets) const;
  void onReply(stretch::Reply&& reply);
  void appendOutput(Conversation& c, std::uint64_t request, stretch::Reply& reply);
  void flushPending(Conversation& c);
  // A request answered or given up: its output counts as done. The caller holds lock.
  void noteStretchDone(const Conversation& c, std::uint64_t request);
  // False when the cancel check ended the wait.
  bool waitForReplies(std::unique_lock<std::mutex>& guard, std::uint64_t beat, const std::vector<std::uint64_t>& targets);
  void putReplies(const std::vector<std::uint64_t>& targets, CacheSink* sink);
  // Writes the conversations that finished into `ids` (kept room).
  void collectFinished(std::vector<std::int32_t>& ids);
  void mustTargets(std::uint64_t last, int mode, std::vector<std::uint64_t>& must) const;
  void checkCoverage(std::uint64_t through);
  void releaseOutput(double cutoff, CacheSink* sink);

  // Plain source reads.
  void enterPlainNote(std::uint64_t beat, const schedule::ScheduledNote& note);
  void addUse(const std::string& key, std::uint64_t beat, double lastTime);
  // After the notes of a beat: the reads of the beat join their use's keep queue.
  void settleReads(std::uint64_t beat);
  void trimReads(PlainReads& reads);
  // The source's latest use so far (0 when it has none).
  std::uint64_t currentGeneration(const std::string& key) const;
  // The lowest first frame that the remaining reads of the use of read `read` need.
  std::int64_t keepFromRead(const PlainReads& reads, std::uint64_t read) const;
  void openPlain(const std::string& key, std::uint64_t beat, CacheSink* sink);
  void loadSources(std::span<const std::string> keys, const std::vector<SourceInputs::Requests>& requests,
                   const std::vector<std::uint64_t>& scratchIndexes);
  // The audio keys of the conversations, written into the first slots of keyScratch (whose strings
  // keep their room).
  std::span<const std::string> conversationKeys(const std::vector<std::uint64_t>& indexes);
  void loadSource(const std::string& key);
  void decodeRange(const std::string& key, std::int64_t from, std::int64_t to, CacheSink* sink);
  void advancePlainReads(std::uint64_t beatLimit, double cutoff, CacheSink* sink);
  std::int64_t keepPoint(const std::string& key) const;
  void mirrorBlocks(const std::string& key, CacheSink* sink);
  void openEarly(std::uint64_t beat, std::uint64_t roundBeat);
  void closePlainChannels(double cutoff, CacheSink* sink);
  void unloadSources(std::uint64_t beat);
  void refreshInputs();
  // The source inputs' new notes become diagnostics (an in-place read of the render may add one).
  void takeInputNotes();
  void updatePeak(std::uint64_t beat);
  bool loadedAndReady(const std::string& key) const;

  // Scratches.
  void buildScratch(std::uint64_t index, std::vector<std::vector<SourceInputs::ScratchRead>>& stemReads);
  void renderScratch(std::uint64_t index, CacheSink* sink);
  void releaseScratchChannels(double cutoff, CacheSink* sink);

  const model::Project& project;
  const schedule::ExportSchedule& schedule;
  const schedule::ControlSource& controls;
  FeedOptions options;
  // What the feed's unloads let go of is freed there, after the inputs are gone. A cache given to
  // the feed's sink shares the thread through cacheDiscards, and may outlive the feed.
  std::shared_ptr<DiscardThread> discards;
  synth::DiscardSink cacheDiscards;
  std::unique_ptr<SourceInputs> inputs;
  std::map<std::string, PlainReads> plainReads;
  std::map<std::string, PlainNotes> plainNotes;
  // The sources' memory, read every beat into this kept room.
  std::vector<SourceInputs::SourceMemory> sourceMemory;
  FeedSurvey survey;
  std::uint64_t enteredBeats = 0;
  // Keys with reads of the beat being taken in, whose generation is not set yet.
  std::set<std::string> unsettledKeys;
  std::map<std::string, std::vector<std::uint64_t>> conversationsByKey;
  // Every key ever loaded, and whether it is loaded now: the entries stay, so that an unload frees
  // none of them.
  std::map<std::string, bool, std::less<>> loadedKeys;
  std::vector<SourceUse> sourceUses;
  // The stream chunks that mirrorBlocks reads, in kept room.
  std::vector<SourceInputs::StreamChunk> chunkScratch;
  std::uint64_t sourceUseCursor = 0;
  std::vector<std::uint64_t> conversationOrder;
  std::uint64_t conversationOrderCursor = 0;
  std::set<std::string> upcomingKeys;
  std::uint64_t inputNotesTaken = 0;
  bool prepared = false;
  // The sink has been told every clip source's sample rate.
  bool ratesDeclared = false;
  // The sink whose cache hands what it lets go of to the discards.
  CacheSink* discardingSink = nullptr;
  std::vector<Conversation> conversations;
  std::vector<Scratch> scratches;
  std::uint64_t nextScratch = 0;
  std::uint64_t nextOpenBeat = 0;
  std::uint64_t preparedBeat = 0;
  std::uint64_t roundBeat = 0;
  std::uint64_t nextCoverageBeat = 0;
  std::int64_t outputFramesInFlight = 0;
  std::atomic<std::int64_t> inputFramesPending{0};
  std::uint64_t budgetBeat = 0;
  FeedStats stats;
  // When the premix threads next ask the cancel test; under cancelLookLock.
  static constexpr std::chrono::milliseconds kPremixCancelLooks{20};
  std::mutex cancelLookLock;
  std::chrono::steady_clock::time_point nextCancelLook;
  // The reply state of every conversation, diagnostics and the waits.
  mutable std::mutex lock;
  std::condition_variable replied;
  std::vector<std::string> diagnostics;
  std::set<std::string> reported;
  // Error replies counted on the reply thread; stats() copies them into the record it hands out.
  std::uint64_t stretcherErrors = 0;
  // The stretch work: output frames of every request and of those done, when the first request
  // went out and when the last was done.
  std::int64_t stretchTotalFrames = 0;
  std::int64_t stretchDoneFrames = 0;
  std::optional<std::chrono::steady_clock::time_point> stretchStarted;
  std::optional<std::chrono::steady_clock::time_point> stretchEnded;
  std::unique_ptr<stretch::ConversationPool> pool;
  // The working lists of a preparation and of the rounds it plans, one entry per conversation,
  // sized at construction: the render thread fills them beat by beat and frees none of them.
  std::vector<std::uint64_t> mustScratch;
  std::vector<std::uint64_t> targetScratch;
  mutable std::vector<std::uint64_t> costTargets;
  mutable std::vector<std::uint64_t> costStarting;
  std::vector<std::int32_t> finishedScratch;
  std::vector<std::uint64_t> roundScratch;
  std::vector<std::uint64_t> submitRoundScratch;
  std::vector<std::uint64_t> stepScratch;
  std::vector<std::uint64_t> steppedScratch;
  std::vector<std::string> keyScratch;
  std::vector<SourceInputs::Requests> requestScratch;
  // Per conversation, the requests a round makes for it.
  std::vector<std::vector<stretch::AudioRequest>> madeScratch;
};

}  // namespace tessaro::audio_engine::render
