#pragma once
// The synth engine renders its graph one block at a time: the note track with its root mixer,
// the line pool and the line buffers, a ring of 16 output blocks, the output stage (automatic
// gain or a limiter), the per-block bookkeeping of time, and the hooks through which the effects
// host and the stream cache are reached. A controller drives it from one thread; only pass
// groups run on pool threads.
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/synth/discards.h"
#include "engine/synth/effects/i_effects_host.h"
#include "engine/synth/effects/latency_records.h"
#include "engine/synth/graph/line_pool.h"
#include "engine/synth/graph/synth_shader_info.h"
#include "engine/synth/graph/synth_track.h"
#include "engine/synth/i_stream_cache.h"
#include "engine/synth/kernels/spectrum_analyser.h"
#include "engine/synth/synth_options.h"
#include "platform/os/memory/anonymous_mapping.h"

namespace tessaro::audio_engine::synth {

class VSTTracker;

// Source frames that the stream cache does not hold yet for a sounding note.
struct StreamShortfall {
  std::string source;
  std::int32_t sourceChannel = 0;
  std::int64_t firstFrame = 0;
  std::int64_t frameCount = 0;
  double time = 0.0;
};

// A line's allocation at one moment, to tell later whether it still holds the same slots.
struct LineAllocation {
  TrackLineInfo* line = nullptr;
  std::int32_t firstSlot = 0;
  std::int32_t slotCount = 0;
  std::int32_t pass = 0;
  std::int32_t slot = 0;

  static LineAllocation of(TrackLineInfo* line) {
    return LineAllocation{line, line->firstSlot, line->slotCount, line->pass, line->slot};
  }
  bool stillHeld() const {
    return line->firstSlot == firstSlot && line->slotCount == slotCount && line->pass == pass;
  }
};

// One effects lane's block, appended to the engine's batch by the "VST" shader. The changes are the
// lane's own list of the block, read only until the batch is submitted, within the same pass.
struct EffectsRequest {
  VSTTracker* lane = nullptr;
  LaneJob job;
  std::vector<ParameterChange>* parameters = nullptr;
  bool deferred = false;
  TrackLineInfo* line = nullptr;
};

struct PassEntry {
  SynthNote* note = nullptr;
  SynthShaderInfo* shader = nullptr;
  std::uint8_t notFirstPass = 0;
  std::uint8_t skip = 0;
};

struct PassGroup {
  std::uint64_t key = 0;
  std::vector<PassEntry> entries;
};

// The groups of one channel in a segment of passes, in pass order.
struct ChannelTask {
  struct Group {
    PassGroup* group;
    std::int32_t pass;
  };
  std::uint32_t channel = 0;
  std::vector<Group> groups;
};

class Engine {
 public:
  explicit Engine(const SynthOptions& options);
  virtual ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Block operations, in this order per block.
  std::int64_t renderBlock();
  // blockSize x 2 interleaved stereo floats of the block, after the output stage; valid until
  // the next call.
  const float* takeOutput(std::int64_t index);
  std::optional<StreamShortfall> checkSources();

  // State operations, between blocks.
  void reset();
  void flush();
  // Redeems every ticket the effects host still holds and forgets the host, so that what is left
  // of the engine can be destroyed on any thread, the host's own work done where the host lives.
  void releaseEffectsHost() noexcept;
  void markStateReset(double time) { stateResetTime = time; }
  void startBlend(double time);
  void pushResetRequest(std::int32_t lane, double time) { resetRequests.push_back({lane, time}); }
  bool takeResetRequest(std::int32_t lane, ShaderState* laneState);
  void blendResetLanes(float* left, float* right, std::int32_t frames);
  bool isReleased(const SynthBaseEntry* entry) const;
  double latencyTail() const;

  // Line addressing for shaders. lineBuffer is null for a line without slots.
  float* lineBuffer(const TrackLineInfo& line);
  std::int64_t lineOffset(const TrackLineInfo& line) const;
  std::int64_t lineOffsetAt(const TrackLineInfo& line, std::int64_t k) const;
  // A float of a line's buffer; 0 outside it (history that does not exist, a buffer never given).
  float sampleAt(const float* buffer, std::int64_t offset) const {
    return buffer != nullptr && offset >= 0 && offset < chunkFloats ? buffer[offset] : 0.0f;
  }
  // The current slot of a line, or null without slots.
  float* slotPointer(const TrackLineInfo& line) {
    float* buffer = lineBuffer(line);
    return buffer == nullptr ? nullptr : buffer + lineOffset(line);
  }
  // Copies one slot of `from` into `to` (zeros when `from` has no slots).
  void copyLine(TrackLineInfo* from, TrackLineInfo* to);
  // For states that keep history in their input line: after a gap in their blocks, the line's
  // older slots are zeroed (the current one holds this block's input); then the state's last
  // block is this one.
  void clearHistoryAfterGap(ShaderState& state, TrackLineInfo& line);

  // JavaScript's Math.max of two values (NaN wins, +0 above -0).
  static double jsMax(double a, double b);
  static double jsMin(double a, double b);

  // Passes.
  void planLines(const std::vector<SynthNote*>& active, std::vector<SynthNote*>& rootNotes);
  std::int32_t prepareLines(SynthBaseEntry& entry, SynthMixer* parent, std::int32_t pass);
  // Makes an entry's missing lines for its parent's stages, without slots.
  void makeLines(SynthBaseEntry& entry, SynthMixer* parent);
  // When a note is added: its lines and room for its pass lists, so that planning it on the render
  // thread allocates nothing.
  void prepareNote(SynthNote& note);
  void runPasses(const std::vector<SynthNote*>& notes, std::int32_t first, std::int32_t last);
  // The groups of pass i over the notes into `groups` (reused); returns their count.
  std::size_t buildGroups(const std::vector<SynthNote*>& notes, std::int32_t i, std::vector<PassGroup>& groups);
  // Whether every group of the pass keeps to one channel: not serial, its entries of one channel,
  // none reading the master request's line, and without side inputs, but for the first pass of a
  // segment (opening), whose side inputs may be shaders of its own groups: snapshotted before the
  // segment starts and produced by earlier passes, they read as they would in a pass of their own.
  bool channelLocal(const std::vector<PassGroup>& groups, std::size_t groupCount, std::int32_t pass,
                    bool opening) const;
  void runPassGroup(PassGroup& group, std::int32_t pass);
  void copyLinesToOutput(const std::vector<SynthNote*>& rootNotes, std::int32_t ringIndex);
  std::int32_t workerCount() const;
  // Workers for parallel groups: the configured count, else hardware - 2 while a range renders,
  // else half the hardware threads up to 4; at least 1.
  static std::int32_t passWorkers(std::int32_t threads, bool rendering, std::int32_t hardware);

  // Effects batching and pipelined blocks.
  bool wantsBatching();
  bool usesQueuedMixer();
  void openBatch();
  void submitBatch(std::int32_t pass);
  void processRequests(std::vector<EffectsRequest>& requests);
  void beginEffectsBlock();
  void initMasterLatency();
  void completeMasterRequest(bool mix);
  void waitEffects();
  void drainJobs();
  void waitJobs();
  bool isBlockPending(std::int64_t index) const;
  struct PendingRange {
    double oldest = 0.0;
    double newest = 0.0;
  };
  std::optional<PendingRange> pendingRange() const;
  void applyLatencyAt(std::int64_t index);
  // Before an entry gives its lines back: queued jobs that still write into lines finish first.
  void drainJobsBeforeChange() {
    if (!jobs.empty() && jobInProgress < 0) drainJobs();
  }
  bool insidePassRun() const { return runningPasses; }

  // Options and derived values.
  SynthOptions options;
  std::int32_t sampleRateWhole;
  double blockDuration;
  std::int32_t outputSamples;
  std::int32_t slotFloats;
  std::int64_t chunkFloats;

  // Time.
  double time = 0.0;
  // The rounding carried from block to block (compensated sum) and the time it belongs to.
  double timeCarry = 0.0;
  double summedTime = 0.0;
  std::int64_t blockIndex = 0;
  std::uint8_t blockRendered = 0;

  // Buffers (declared before the graph: lines give their slots back to the pool when they go).
  std::array<std::vector<platform::os::AnonymousMapping>, 2> chunkSets;
  LinePool pool;

  // Graph.
  SynthTrack track;
  MixDownShaderInfo mixdown;
  std::int32_t passCount = 0;
  std::int32_t emptyBlocks = 0;
  std::int32_t activeCount = 0;

  // Output ring and output buffer.
  float* ring = nullptr;  // 16 blocks of slotFloats
  float* currentOutput = nullptr;
  float* output = nullptr;  // blockSize x 2

  // Output stage. The master gain (linear) scales the block before the levels and the gain stage.
  double masterGain = 1.0;
  std::uint8_t autoGain = 0;
  double gainState = 0.9;
  std::uint8_t gainStarted = 0;
  double levelPeak = 1.0, levelLeft = 1.0, levelRight = 1.0;
  double limiterCeiling = 1.0;
  double limiterResult = 0.0;
  std::int64_t nanSamples = 0;
  std::int64_t infiniteSamples = 0;

  // Statistics; the atomics are read by reports on other threads.
  std::atomic<std::int64_t> missedStarts{0};
  std::atomic<std::int64_t> lateControlUpdates{0};
  double worstLateness = 0.0;
  double renderMs = 0.0;
  std::int64_t parallelPasses = 0;
  std::int64_t pipelinedBlocks = 0;
  std::int64_t drainedBlocks = 0;
  // Of the drained blocks, those rendered in one go (no pass to split at): the others completed the
  // pending blocks first.
  std::int64_t oneGoBlocks = 0;
  std::int64_t conflicts = 0;

  // Hooks.
  std::function<void(double)> blockBegin;
  std::function<void(double)> blockEnd;
  std::function<void(SynthNote&)> noteEnded;
  std::function<double()> random;
  IEffectsHost* effectsHost = nullptr;
  IStreamCache* streamCache = nullptr;
  // Where what the graph lets go of while it renders goes to be freed (discards.h); empty: freed
  // at once.
  DiscardSink discards;

  std::uint8_t metronomeSounding = 0;

  // A live play's switches, set through the controller. The effects lookahead is how far past a
  // block the effects read ahead; this graph's effects read none, so it stays non-finite unless its
  // owner sets one, and only a finite one opens a seek window or lets lanes be primed.
  struct SeekWindow {
    double start = std::numeric_limits<double>::quiet_NaN();
    double end = std::numeric_limits<double>::quiet_NaN();
  };
  static constexpr std::size_t kPrimedLanes = 64;
  double cutTime = -std::numeric_limits<double>::infinity();
  double lookahead = std::numeric_limits<double>::infinity();
  SeekWindow seekWindow;
  // When each lane was last primed ahead of its sound; NaN when never.
  std::array<double, kPrimedLanes> lanePrimedAt = [] {
    std::array<double, kPrimedLanes> never{};
    never.fill(std::numeric_limits<double>::quiet_NaN());
    return never;
  }();
  bool hasFiniteLookahead() const { return std::isfinite(lookahead) && lookahead > 0; }
  void markLanePrimed(std::int32_t lane, double at) {
    if (lane >= 0 && static_cast<std::size_t>(lane) < kPrimedLanes) lanePrimedAt[static_cast<std::size_t>(lane)] = at;
  }

  // Effects state.
  std::int32_t masterLane = 17;
  double hostLatency = -1.0;
  double mixerLatency = 0.0;
  std::uint8_t tailAware = 0;
  std::uint8_t batching = 1;
  std::uint8_t alwaysBatch = 0;
  std::uint8_t batchingRequested = 1;
  std::uint8_t batchingActive = 0;
  std::uint8_t pipelined = 0;
  std::uint8_t inPipelinedPass = 0;
  std::int32_t minQueued = 2;
  std::int32_t splitPass = -1;
  std::uint8_t mixerInitPending = 0;
  std::uint8_t collecting = 0;
  std::vector<EffectsRequest> batch;

  // The pipelined path renders every block with records and lists made once: jobs, the master
  // request and the pending batch are kept with the room of their lists and used again, so that a
  // render thread frees nothing per block. What outgrows a list's room goes to the discards.
  struct PendingBatch {
    PendingBatch();
    bool held = false;
    std::vector<EffectsRequest> requests;
    std::vector<LaneJob> hostJobs;  // what the host was handed; kept until its ticket is redeemed
    std::int32_t ticket = 0;
    std::uint8_t queued = 0;
    std::uint8_t mixerInit = 0;
    std::uint8_t queuedMixer = 0;
  };
  PendingBatch pendingBatch;

  struct EffectsJob {
    EffectsJob();
    bool usesShader(const SynthShaderInfo* shader) const;
    // Takes the held batch over in this job's room; the batch is no longer held.
    void takeBatch(PendingBatch& batch) noexcept;
    std::int64_t block = 0;
    double time = 0.0;
    std::vector<SynthNote*> notes;
    // The pass lists of each note at the split; the first notes.size() entries are this block's.
    std::vector<std::vector<TrackLineInfo*>> passLines;
    std::vector<std::vector<SynthShaderInfo*>> passShaders;
    std::vector<SynthNote*> rootNotes;
    std::int32_t ringIndex = 0;
    std::int32_t splitPass = -1;
    std::int32_t passCount = 0;
    std::vector<LineAllocation> lines;
    // The shaders used after the split, in address order.
    std::vector<const SynthShaderInfo*> shaders;
    std::vector<EffectsRequest> requests;
    std::vector<LaneJob> hostJobs;
    std::int32_t ticket = 0;
    std::uint8_t queued = 0;
    std::uint8_t mixerInit = 0;
    std::uint8_t queuedMixer = 0;
    // Set when the ticket was redeemed: the results, one per request, are in `waited`.
    bool collected = false;
    QueuedBatchResult waited;
    // While the job finishes: the lines' allocations before, and which lines changed since the split.
    std::vector<LineAllocation> current;
    std::vector<std::uint8_t> changed;
  };
  // Oldest first.
  std::vector<std::unique_ptr<EffectsJob>> jobs;
  std::int64_t jobInProgress = -1;

  struct MasterRequest {
    MasterRequest();
    VSTTracker* lane = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    std::int32_t ticket = 0;
    std::int64_t block = 0;
    LineAllocation line;
    std::uint8_t meter = 0;
    std::int32_t ringIndex = -1;
    std::int32_t count = 0;
    std::uint8_t latencyAware = 0;
    std::vector<LineAllocation> copyTo;
    LaneJob job;  // what the host was handed
  };
  std::unique_ptr<MasterRequest> masterRequest;

  LatencyRecords latencyRecords;

  // Reset requests of effects lanes and the reset blend.
  struct ResetRequest {
    std::int32_t lane;
    double time;
  };
  std::vector<ResetRequest> resetRequests;
  std::vector<ShaderState*> blendLanes;
  double blendStart = NAN;
  double blendEnd = NAN;

  // Equaliser and FFT shaders drop their state at this block.
  double stateResetTime = NAN;
  std::int64_t stateResetBlock = -1;

  // Entries whose chains were released in this block (tail-aware renders).
  std::vector<SynthBaseEntry*> releasedEntries;
  std::int64_t releasedBlock = -1;

  std::uint8_t rendering = 0;
  std::uint8_t fastEq = 0;
  SpectrumAnalyser analyser;
  std::chrono::steady_clock::time_point createdAt;

 private:
  // Runs passes [first, end), whose groups all keep to one channel, as one task per channel.
  void runSegment(std::vector<std::vector<PassGroup>>& passGroups, const std::vector<std::size_t>& groupCounts,
                  std::int32_t first, std::int32_t end, std::int32_t workers, std::vector<ChannelTask>& tasks);
  // Takes the snapshots of the side inputs that the groups of a pass read, before any of them runs.
  void snapshotSideInputs(std::vector<PassGroup>& groups, std::size_t groupCount);
  void renderPipelined();
  void collectJob(EffectsJob& job);
  void finishJob(EffectsJob& job);
  std::int32_t findSplitPass(const std::vector<SynthNote*>& notes, const std::vector<SynthNote*>& rootNotes);
  bool jobConflicts(const EffectsJob& job, const std::vector<SynthNote*>& notes, std::int32_t split) const;
  std::unique_ptr<EffectsJob> makeJob(std::int32_t split);
  // A kept job (or a new one when none is kept), and a job kept for later.
  std::unique_ptr<EffectsJob> takeJob();
  void keepJob(std::unique_ptr<EffectsJob> job);
  void settleMasterRequest(std::vector<PassGroup>& groups, std::size_t groupCount, const std::vector<SynthNote*>& notes,
                           std::int32_t pass);
  void storeRequestResult(EffectsRequest& request, const LaneResult& result);
  void advanceTime();
  void updateEmptyBlocks(const std::vector<SynthNote*>& rootNotes);

  std::mt19937_64 randomSource{11400714819323198485ull};
  bool runningPasses = false;
  std::vector<SynthNote*> activeNotes_;
  std::vector<SynthNote*> rootNotes_;
  std::vector<std::vector<PassGroup>> passGroups_;
  std::vector<std::size_t> groupCounts_;
  std::vector<ChannelTask> channelTasks_;
  std::vector<SynthBaseEntry*> keptEntries_;
  std::vector<float> dryLeft_, dryRight_;
  std::vector<std::size_t> parallelGroups_, serialGroups_;
  std::vector<SynthNote*> checkedNotes_;
  // The jobs and results of a batch of lanes, in room made once: a batch names each lane of a desk
  // once.
  static constexpr std::size_t kBatchRoom = 64;
  std::vector<LaneJob> batchJobs_;
  std::vector<LaneResult> batchResults_;
  // The requests of the batch being submitted, the shaders after a candidate split, the jobs a
  // block finishes, the kept jobs and the kept master request.
  std::vector<EffectsRequest> submitting_;
  std::vector<const SynthShaderInfo*> splitShaders_;
  std::vector<std::unique_ptr<EffectsJob>> poppedJobs_;
  std::vector<std::unique_ptr<EffectsJob>> spareJobs_;
  std::unique_ptr<MasterRequest> spareMasterRequest_;
};

}  // namespace tessaro::audio_engine::synth
