#include "engine/export/mix/export_mix.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/automation/evaluator/control_evaluator.h"
#include "engine/core/math/checked_conversions.h"
#include "engine/core/system/files.h"
#include "engine/core/trace/json_members.h"
#include "engine/core/memory/memory_account.h"
#include "engine/core/memory/memory_report.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/threads/thread_pool.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/effects/fxrack_host.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/export/checks/export_preflight.h"
#include "engine/export/sinks/file_sink.h"
#include "engine/export/synth/latency_seconds.h"
#include "engine/export/sinks/latency_trim.h"
#include "engine/export/checks/plugin_host_checks.h"
#include "engine/export/synth/synth_session.h"
#include "engine/export/effects/timed_effects_host.h"
#include "engine/model/controls/control_registry.h"
#include "engine/model/project/project.h"
#include "engine/render/offline/source_feed.h"
#include "engine/render/offline/stream_cache_sink.h"
#include "engine/schedule/controls/control_updates.h"
#include "engine/schedule/controls/evaluator_control_source.h"
#include "engine/schedule/export_schedule.h"
#include "engine/schedule/schedule_builder.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::exporter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSampleRate = 44100.0;
constexpr std::int32_t kBlockFrames = 2048;
constexpr double kBlockSeconds = kBlockFrames / kSampleRate;
// Rendering waits until the seventh beat has been planned, and stays 1 s behind the planning.
constexpr std::size_t kLookAheadBeats = 6;
constexpr double kRenderLagSeconds = 1.0;
// max(1, ceil(0.25 s / block)) blocks may render as silence after a miss the feed cannot resolve.
constexpr std::int32_t kSilenceBlocks = 6;
constexpr double kLongestTailSeconds = 60.0;
constexpr std::int32_t kStreamCacheChannels = 64;
constexpr std::int32_t kSourceChannels = 16;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Time spent in a scope, added to an account.
class Timed {
 public:
  explicit Timed(double& account) : account_(account), start_(Clock::now()) {}
  ~Timed() { account_ += secondsSince(start_); }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  double& account_;
  Clock::time_point start_;
};

// One export's stages, torn down in the order the export needs: the trim first (so that nothing more
// reaches the sink), the synth session on the message thread (giving a lent host back), the export's
// own file, then the feed, the schedule, the evaluator and the timeline, the timer resolution last.
class ExportRun {
 public:
  ExportRun(const std::shared_ptr<const model::Project>& project, AudioSink* sink, ExportOptions options)
      : project_(project), callerSink_(sink), options_(std::move(options)) {}

  ~ExportRun() {
    if (trim_) trim_->stop();
    if (session_) {
      try {
        onMessageThread([&] {
          if (effects::FxrackHost* host = session_->effectsHost()) host->setOfflineRender(false);
          session_.reset();
          if (lent_ && options_.endLoan) options_.endLoan();
        });
      } catch (...) {
        // Teardown never throws; the session is gone either way.
      }
      session_.reset();
    }
    fileSink_.reset();
  }

  ExportReport run();

 private:
  void cancelPoint() {
    if (!options_.isCancelled || !options_.isCancelled()) return;
    if (feed_) feed_->cancel();
    throw ExportCancelled();
  }
  // Runs the function on the engine's message thread and waits; its exception comes back here.
  void onMessageThread(const std::function<void()>& function) {
    if (!options_.runOnMessageThread) {
      function();
      return;
    }
    std::exception_ptr failure;
    options_.runOnMessageThread([&] {
      try {
        function();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  }

  void plan();
  void registerTaps();
  // Instant events of the tap window: a note as the synth gets it, and a control window.
  void traceNote(const schedule::ScheduledNote& note) const;
  void traceControlWindow(const schedule::LaneStep& step) const;
  void setUpEffects();
  void beginRecording();
  void renderBeats();
  void renderTail();
  void renderTo(double time, std::uint64_t beatIndex);
  void checkFeed();
  void checkPluginHost();
  void record(std::vector<float> block, const synth::RecordMetaData& metadata);
  void fillReport();

  std::shared_ptr<const model::Project> project_;
  AudioSink* callerSink_;
  ExportOptions options_;
  ExportReport report_;
  Clock::time_point start_ = Clock::now();

  // Destroyed in reverse: the timer resolution outlives everything else.
  core::TimerResolution timerResolution_;
  timeline::runtime::SettledTimeline settled_;
  std::shared_ptr<const automation::ControlEvaluator> evaluator_;
  std::unique_ptr<schedule::EvaluatorControlSource> controls_;
  schedule::ExportSchedule schedule_;
  core::memory::Account planAccount_;
  std::unique_ptr<render::SourceFeed> feed_;
  std::unique_ptr<FileSink> fileSink_;
  std::unique_ptr<LatencyTrim> trim_;
  std::unique_ptr<SynthSession> session_;
  std::unique_ptr<render::StreamCacheSink> cacheSink_;

  double rangeStart_ = 0.0;
  std::optional<double> rangeLength_;
  bool lent_ = false;
  std::uint64_t keptCrashCount_ = 0;
  std::optional<PluginHostSnapshot> hostSnapshot_;
  bool feedDone_ = false;
  double sessionRate_ = kSampleRate;
  // The record callback's state.
  double blockEnd_ = kBlockSeconds;
  double outputOffset_ = 0.0;
  double latency_ = 0.0;
  bool recorded_ = false;
  synth::RecordMetaData lastMetadata_;
  std::optional<double> tailTime_;
};

ExportReport ExportRun::run() {
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  plan();

  checkStreamingTracks(*project_, schedule_, options_.isCancelled);
  const Clock::time_point setupStart = Clock::now();
  render::FeedOptions feedOptions;
  feedOptions.stemCacheDirectory = options_.stemCache.empty() ? std::string() : core::pathToUtf8(options_.stemCache);
  feedOptions.threads = options_.threads;
  feedOptions.horizonSeconds = std::numeric_limits<double>::infinity();
  feedOptions.budgetFrames = 268435456;
  feedOptions.maxConversations = 6;
  feedOptions.windowSeconds = 120.0;
  feedOptions.coalesceReplies = true;
  feedOptions.inPlaceReads = options_.feedSourceSwitch;
  feedOptions.streamDecode = true;
  // The feed's cancel test also cancels its token, so that a source input waiting for a streamed
  // track ends as soon as the export is cancelled ("cannot decode <url>: cancelled").
  if (options_.isCancelled) {
    feedOptions.cancelled = [isCancelled = options_.isCancelled, token = feedOptions.cancellation] {
      if (!isCancelled()) return false;
      token.cancel();
      return true;
    };
  }
  feed_ = std::make_unique<render::SourceFeed>(*project_, schedule_, *controls_, std::move(feedOptions));
  cancelPoint();
  if (options_.checkStemCache && feed_->stats().missingStemSegments > 0) {
    throw std::runtime_error(stemCacheText(feed_->stats().missingStemSegments, options_.missingStems));
  }

  onMessageThread([&] { setUpEffects(); });
  cancelPoint();
  effects::FxrackHost* host = session_->effectsHost();
  if (host != nullptr && session_->pluginsLoaded() > 0) {
    onMessageThread([&] { hostSnapshot_ = checkAfterPluginLoad(*host, keptCrashCount_); });
  }
  sessionRate_ = session_->config().sampleRate;
  report_.sampleRate = sessionRate_;
  report_.multiEffects = session_->multiEffectsLoaded();
  report_.timings.setupSeconds = secondsSince(setupStart);

  beginRecording();
  const Clock::time_point renderStart = Clock::now();
  renderBeats();
  renderTail();
  {
    Timed output(report_.timings.outputSeconds);
    const bool appliedBeforeFinish = trim_->applied();
    trim_->finish();
    if (!appliedBeforeFinish) report_.diagnostics.push_back("the recording ended before the latency trim applied");
  }
  report_.renderSeconds = secondsSince(renderStart);
  fillReport();
  return std::move(report_);
}

void ExportRun::plan() {
  const std::int64_t heapMark = core::memory::heapMark();
  settled_ = timeline::runtime::settleMixTimeline(project_, options_.scope);
  evaluator_ = automation::makeControlEvaluator(*project_, settled_, model::controlRegistry(), {});
  controls_ = std::make_unique<schedule::EvaluatorControlSource>(evaluator_);

  const schedule::PlanOptions planOptions = exportPlanOptions(options_);
  rangeStart_ = settled_.beatMap.secondsAt(options_.startBeat);
  if (options_.endBeat) rangeLength_ = std::max(0.0, settled_.beatMap.secondsAt(*options_.endBeat) - rangeStart_);

  schedule_ = schedule::buildExportSchedule(*project_, settled_, *controls_, planOptions);
  schedule::fillAllControlUpdates(schedule_, settled_, evaluator_, options_.threads);
  planAccount_ = core::memory::Account(core::memory::Category::plans, core::memory::Kind::heap,
                                       static_cast<std::uint64_t>(core::memory::heapGrowthSince(heapMark)),
                                       core::memory::ownerId("plan:export"));
  if (core::trace::mode() == core::trace::Mode::traceWithTaps) registerTaps();
  cancelPoint();
  const auto& evaluatorNotes = evaluator_->diagnostics();
  report_.diagnostics.insert(report_.diagnostics.end(), evaluatorNotes.begin(), evaluatorNotes.end());
  report_.diagnostics.insert(report_.diagnostics.end(), schedule_.diagnostics.begin(), schedule_.diagnostics.end());
  report_.beats = schedule_.beats.size();
  report_.notes = schedule_.notes.size();
  report_.planSeconds = secondsSince(start_);
  report_.timings.planSeconds = report_.planSeconds;
  outputOffset_ = schedule_.timeOffset;
}

// The controls whose values the trace may tap, and the tap window on the schedule's output times.
void ExportRun::registerTaps() {
  static constexpr const char* kTappedControls[] = {
      "volume",       "pan",          "eq-low",       "eq-mid",     "eq-high",    "filter-level", "eq_band_level",
      "delay-level",  "reverb-level", "flanger-time", "play-speed", "time-ratio", "pitch"};
  std::vector<core::trace::TracedControl> controls;
  for (const char* name : kTappedControls) {
    for (const automation::ControlEntry& entry : evaluator_->catalogue()) {
      if (entry.name != name) continue;
      controls.push_back({entry.name, entry.number});
      break;
    }
  }
  core::trace::setTracedControls(std::move(controls));
  const std::optional<core::trace::BeatWindow> window = core::trace::window();
  if (!window || schedule_.beats.empty()) return;
  // A beat's place: the first planned beat numbered at least floor(b), plus the fraction of its
  // length; past the last planned beat, the end of the last.
  const auto place = [&](double b, bool output) {
    const auto& beats = schedule_.beats;
    const auto starting = [&](const schedule::BeatPlan& beat) { return output ? beat.renderTime : beat.mixTime; };
    const auto length = [&](const schedule::BeatPlan& beat) {
      return output ? beat.finalBeatSeconds : beat.beatSeconds;
    };
    for (const schedule::BeatPlan& beat : beats) {
      if (beat.beat >= std::floor(b)) return starting(beat) + std::max(0.0, b - beat.beat) * length(beat);
    }
    return starting(beats.back()) + length(beats.back());
  };
  core::trace::setSynthWindow(place(window->from, true), place(window->to, true), place(window->from, false));
}

void ExportRun::traceNote(const schedule::ScheduledNote& note) const {
  const auto audio = project_->audio.find(note.audioKey);
  std::string args;
  core::appendJsonString(args, "clip", audio != project_->audio.end() ? audio->second.name : note.audioKey);
  core::appendJsonString(args, "trackId", note.audioKey);
  core::appendJsonInteger(args, "channel", note.lane);
  core::appendJsonInteger(args, "trackChannel", note.channel);
  core::appendJsonNumber(args, "audioOffset", note.sourcePosition);
  core::appendJsonNumber(args, "time", note.start);
  core::appendJsonNumber(args, "releaseTime", note.releaseAt);
  core::appendJsonNumber(args, "velocity", note.velocity);
  core::appendJsonInteger(args, "playDirection", note.rate < 0 ? -1 : 1);
  core::trace::instant("note", std::move(args));
}

void ExportRun::traceControlWindow(const schedule::LaneStep& step) const {
  const std::size_t count = step.updateControls.size();
  std::string controls = "{";
  for (std::size_t k = 0; k < count; ++k) {
    const std::int32_t number = step.updateControls[k];
    std::string name = "control " + std::to_string(number);
    for (const automation::ControlEntry& entry : evaluator_->catalogue()) {
      if (entry.number == number) {
        name = entry.name;
        break;
      }
    }
    if (k > 0) controls += ",";
    controls += "\"";
    core::appendJsonEscaped(controls, name);
    controls += "\":[";
    for (std::int32_t block = 0; block < step.blockCount; ++block) {
      const std::size_t at = k + static_cast<std::size_t>(block) * count;
      if (block > 0) controls += ",";
      controls += at < step.updateValues.size() ? core::jsonNumber(step.updateValues[at]) : "null";
    }
    controls += "]";
  }
  controls += "}";
  std::string args;
  core::appendJsonInteger(args, "channel", step.updateLane);
  core::appendJsonNumber(args, "fromTime", step.firstBlockTime);
  core::appendJsonInteger(args, "timeSlots", step.blockCount);
  core::appendJsonMember(args, "controls", controls);
  core::trace::instant("control window", std::move(args));
}

void ExportRun::setUpEffects() {
  SynthSessionOptions sessionOptions;
  sessionOptions.effects = options_.effects;
  sessionOptions.threads = static_cast<std::uint32_t>(std::max(options_.threads, 0));
  sessionOptions.automaticVolume = options_.automaticVolume;
  sessionOptions.pipelineEffects = options_.pipelineEffects;
  sessionOptions.forceEffectsJobs = options_.forceEffectsJobs;
  sessionOptions.fastEq = options_.fastEq;
  sessionOptions.prepareEffects = true;
  sessionOptions.loadEffects = options_.loadEffects;
  try {
    if (options_.effects && options_.lendLiveHost) {
      if (effects::FxrackHost* host = options_.lendLiveHost()) {
        lent_ = true;
        sessionOptions.host = host;
        keptCrashCount_ = checkLentHost(*host, project_->usesPlugins());
      }
    }
    session_.reset();
    std::vector<std::string> notes;
    session_ = std::make_unique<SynthSession>(*project_, *evaluator_, std::move(sessionOptions), notes);
    report_.diagnostics.insert(report_.diagnostics.end(), notes.begin(), notes.end());
    if (effects::FxrackHost* host = session_->effectsHost()) host->setOfflineRender(true);
    if (lent_ && options_.onPluginsLoaded) {
      const auto& results = session_->pluginResults();
      options_.onPluginsLoaded(
          std::none_of(results.begin(), results.end(), [](const PluginLoadFailure& r) { return !r.error.empty(); }));
    }
  } catch (...) {
    if (lent_ && options_.endLoan) options_.endLoan();
    lent_ = false;
    throw;
  }
}

void ExportRun::beginRecording() {
  if (options_.output) {
    fileSink_ = std::make_unique<FileSink>(*options_.output, static_cast<std::int32_t>(sessionRate_));
  } else if (callerSink_ == nullptr) {
    throw std::invalid_argument("an export needs a sink or an output file");
  }
  AudioSink& target = fileSink_ ? *fileSink_ : *callerSink_;
  trim_ = std::make_unique<LatencyTrim>(target, sessionRate_);
  // The output ends with the mix: what the last notes' release and the block grid add after the
  // last planned beat is not written.
  const std::vector<schedule::BeatPlan>& beats = schedule_.beats;
  trim_->endAt(beats.empty() ? schedule_.timeOffset + schedule_.mixEndSeconds
                             : beats.back().renderTime + beats.back().finalBeatSeconds);
  cacheSink_ = std::make_unique<render::StreamCacheSink>(session_->streamCache());
  onMessageThread([&] {
    session_->begin(
        *project_, [this](std::vector<float> block, const synth::RecordMetaData& metadata) {
          record(std::move(block), metadata);
        },
        true);
  });
}

void ExportRun::record(std::vector<float> block, const synth::RecordMetaData& metadata) {
  // Blocks the session still delivers while it is destroyed go nowhere: the trim has stopped.
  if (!session_) return;
  Timed output(report_.timings.outputSeconds);
  lastMetadata_ = metadata;
  recorded_ = true;
  // The spectral equaliser's 1024 frames count whenever the desk holds it, whatever the request said.
  latency_ = engine::latencySeconds(metadata.hostLatency, metadata.mixerLatency, sessionRate_,
                                    session_->config().channels.spectralEq,
                                    session_->effectsHost() != nullptr && options_.loadEffects, true);
  blockEnd_ += kBlockSeconds;
  // The block's first frame holds what the desk played one latency earlier.
  const double beat = settled_.beatMap.beatAt(blockEnd_ - kBlockSeconds - latency_ - outputOffset_);
  trim_->push(std::move(block), latency_, outputOffset_, rangeStart_, beat);
}

void ExportRun::renderBeats() {
  synth::SynthController& controller = session_->controller();
  const std::vector<schedule::BeatPlan>& beats = schedule_.beats;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const schedule::BeatPlan& beat = beats[i];
    {
      Timed feed(report_.timings.feedSeconds);
      feed_->prepareThrough(i, cacheSink_.get());
    }
    cancelPoint();

    std::uint64_t next = beat.firstNote;
    const std::uint64_t end = beat.firstNote + beat.noteCount;
    const bool traced =
        core::trace::mode() == core::trace::Mode::traceWithTaps && core::trace::inWindow(beat.renderTime);
    const auto addNotesBelow = [&](std::uint64_t limit) {
      for (; next < std::min(limit, end); ++next) {
        const schedule::ScheduledNote& note = schedule_.notes[next];
        controller.addNote(note.start, synthNote(note), note.releaseAt, note.releaseLength);
        if (traced) traceNote(note);
      }
    };
    for (const schedule::LaneStep& step : beat.laneSteps) {
      addNotesBelow(beat.firstNote + step.noteIndex);
      if (step.blockCount > 0) {
        controller.handleControlUpdates(synthControlUpdate(step));
        ++report_.controlWindows;
        if (traced) traceControlWindow(step);
      }
    }
    addNotesBelow(end);

    if (session_->effectsHost() != nullptr) {
      onMessageThread([&] {
        effects::FxrackHost& host = *session_->effectsHost();
        host.pumpEvents();
        if (options_.effects && options_.effects->pumpMessages) options_.effects->pumpMessages();
        if (hostSnapshot_ && hostSnapshot_->running) {
          const std::string trouble = pluginHostTrouble(host, *hostSnapshot_);
          if (!trouble.empty()) throw std::runtime_error(trouble);
        }
      });
    }
    cancelPoint();
    if (i + 1 < beats.size()) outputOffset_ = beats[i + 1].timeOffset;
    report_.beatPlayTimes.push_back({beat.beat, beat.renderTime});
    if (i >= kLookAheadBeats) renderTo(beat.renderTime - kRenderLagSeconds, i);
    checkFeed();
    const double beatEnd = beat.renderTime + beat.finalBeatSeconds;
    if (rangeLength_ && beatEnd >= (recorded_ ? latency_ : 0.0) + *rangeLength_) {
      renderTo(beatEnd, i);
      tailTime_ = beat.lastNoteEnd;
      break;
    }
    if (options_.onProgress) {
      ExportProgress progress;
      progress.beat = i + 1;
      progress.beats = beats.size();
      progress.mixSeconds = beat.mixTime + beat.beatSeconds;
      progress.totalMixSeconds = schedule_.mixEndSeconds;
      progress.sampleRate = sessionRate_;
      progress.writtenFrames = trim_->writtenFrames();
      progress.beatTime = trim_->lastBeat();
      options_.onProgress(progress);
    }
  }
}

void ExportRun::renderTail() {
  synth::SynthController& controller = session_->controller();
  {
    Timed feed(report_.timings.feedSeconds);
    feed_->prepareAll(cacheSink_.get());
  }
  feedDone_ = true;
  controller.flushPending();
  if (rangeLength_) {
    const double tail = tailTime_.value_or(schedule_.lastNoteEnd);
    const double end =
        std::max(latency_ + *rangeLength_, std::min(latency_ + tail, latency_ + *rangeLength_ + kLongestTailSeconds));
    report_.renderEnd = std::ceil(end / kBlockSeconds) * kBlockSeconds;
  } else {
    report_.renderEnd = schedule_.renderEnd(latency_, 0.0);
  }
  renderTo(report_.renderEnd, schedule_.beats.empty() ? 0 : schedule_.beats.size() - 1);
  controller.halt();
  checkFeed();
  checkPluginHost();
  cancelPoint();
}

void ExportRun::renderTo(double time, std::uint64_t beatIndex) {
  synth::SynthController& controller = session_->controller();
  bool flushed = false;
  while (true) {
    const synth::RenderUntilResult result = controller.renderUntil(time);
    // Silent chains or slots claimed twice would go into the file unnoticed.
    if (result.outOfBuffers > 0) {
      throw std::runtime_error("Synth is out of buffers: " + std::to_string(result.outOfBuffers) + " line claims");
    }
    if (result.doubleClaims > 0) {
      throw std::runtime_error("double claim!: " + std::to_string(result.doubleClaims) + " slots");
    }
    if (!result.shortfall) return;
    ++report_.renderMisses;
    if (!feedDone_ && !flushed) {
      Timed feed(report_.timings.feedSeconds);
      feed_->prepareFlush(beatIndex, cacheSink_.get());
      flushed = true;
      continue;
    }
    const synth::StreamShortfall& miss = *result.shortfall;
    report_.diagnostics.push_back("no audio for " + miss.source + " channel " + std::to_string(miss.sourceChannel) +
                                  " at frame " + std::to_string(miss.firstFrame) + ": rendered as silence");
    report_.silentBlocks += kSilenceBlocks;
    controller.skipSourceCheck = true;
    try {
      controller.renderUntil(std::min(time, result.reached + (kSilenceBlocks - 0.5) * kBlockSeconds));
    } catch (...) {
      controller.skipSourceCheck = false;
      throw;
    }
    controller.skipSourceCheck = false;
    flushed = false;
    if (result.reached >= time) return;
  }
}

void ExportRun::checkFeed() {
  const render::SourceFeed::Failure failure = feed_->sourceFailure();
  if (failure.failed) throw std::runtime_error(failure.message);
}

void ExportRun::checkPluginHost() {
  effects::FxrackHost* host = session_->effectsHost();
  if (host == nullptr || !hostSnapshot_ || !hostSnapshot_->running) return;
  onMessageThread([&] {
    const std::string trouble = pluginHostTrouble(*host, *hostSnapshot_);
    if (!trouble.empty()) throw std::runtime_error(trouble);
  });
}

void ExportRun::fillReport() {
  const std::vector<std::string> feedNotes = feed_->diagnostics();
  report_.diagnostics.insert(report_.diagnostics.end(), feedNotes.begin(), feedNotes.end());
  report_.recordedFrames = trim_->recordedFrames();
  report_.trimmedFrames = trim_->trimmedFrames();
  report_.writtenFrames = trim_->writtenFrames();
  report_.trimLatency = trim_->usedLatency();
  report_.trimOffset = trim_->usedOffset();
  // Where each beat is in the output, which begins at the trim's offset plus the range start.
  const double outputStart = trim_->usedOffset() + trim_->usedRangeStart();
  for (BeatPlayTime& played : report_.beatPlayTimes) played.time -= outputStart;
  report_.effectsLatency = lastMetadata_.hostLatency;
  report_.extraDelay = lastMetadata_.mixerLatency;

  const synth::StreamCache& cache = session_->streamCache();
  for (std::int32_t channel = 0; channel < kStreamCacheChannels; ++channel) {
    const std::uint64_t misses = cache.missCount(channel);
    report_.coverageMisses += misses;
    if (channel < kSourceChannels) report_.sourceReadMisses += misses;
  }
  report_.stretchedReadMisses = report_.coverageMisses - report_.sourceReadMisses;
  if (const synth::Engine* engine = session_->controller().engine()) {
    report_.missedNoteStarts = static_cast<std::uint64_t>(std::max<std::int64_t>(engine->missedStarts.load(), 0));
    report_.worstNoteLateness = engine->worstLateness;
    report_.fromTimeAdjustments =
        static_cast<std::uint64_t>(std::max<std::int64_t>(engine->lateControlUpdates.load(), 0));
  }
  report_.feedStatistics = feed_->stats();
  // Stretch work the feed gave up on leaves silence in the file: the application hears of it.
  if (report_.feedStatistics.givenUpRequests > 0) {
    report_.diagnostics.push_back(std::to_string(report_.feedStatistics.givenUpRequests) +
                                  " stretch requests were given up: their audio is silent");
  }
  if (report_.feedStatistics.stretcherErrors > 0) {
    report_.diagnostics.push_back(std::to_string(report_.feedStatistics.stretcherErrors) +
                                  " stretcher errors: their audio is silent");
  }

  report_.threads = options_.threads != 0 ? options_.threads : core::defaultWorkerCount();
  if (fileSink_) {
    report_.outputPath = fileSink_->path();
    report_.outputBytes = fileSink_->outputBytes();
  }
  report_.totalSeconds = secondsSince(start_);
  report_.timings.effectsSeconds = session_->effectsSeconds();
  if (options_.timingReport) {
    const synth::Engine& synth = *session_->controller().engine();
    report_.diagnostics.push_back("pipeline: " + std::to_string(synth.pipelinedBlocks) + " blocks pipelined, " +
                                  std::to_string(synth.oneGoBlocks) + " in one go, " +
                                  std::to_string(synth.drainedBlocks - synth.oneGoBlocks) +
                                  " completed the pending blocks first");
    if (const TimedEffectsHost* timing = session_->timingHost()) {
      std::map<std::string, double> merged;
      for (const auto& [name, seconds] : timing->operationSeconds()) merged[name] += seconds;
      for (const auto& [name, seconds] : merged) {
        char text[64];
        std::snprintf(text, sizeof text, "%f", seconds);
        report_.diagnostics.push_back("effects " + name + ": " + text + " s");
      }
    }
  }
  ExportTimings& timings = report_.timings;
  timings.otherSeconds = report_.totalSeconds - timings.planSeconds - timings.setupSeconds - timings.feedSeconds -
                         timings.effectsSeconds - timings.outputSeconds;
}

}  // namespace

ExportReport exportMix(const std::shared_ptr<const model::Project>& project, AudioSink* sink, ExportOptions options) {
  ExportRun run(project, sink, std::move(options));
  return run.run();
}

schedule::PlanOptions exportPlanOptions(const ExportOptions& options) {
  schedule::PlanOptions planOptions;
  planOptions.sampleRate = kSampleRate;
  planOptions.blockSize = kBlockFrames;
  planOptions.firstBeat = core::saturatingCast<std::int32_t>(std::floor(options.startBeat));
  if (options.endBeat) planOptions.lastBeat = core::saturatingCast<std::int32_t>(std::ceil(*options.endBeat)) + 4;
  planOptions.leadInReads = options.elastique;
  return planOptions;
}

}  // namespace tessaro::audio_engine::exporter
