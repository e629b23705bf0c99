#include "engine/export/mix/export_mix.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
#include "engine/schedule/schedule_planner.h"
#include "engine/timeline/mix/settled_timeline.h"

namespace tessaro::audio_engine::exporter {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSampleRate = 44100.0;
constexpr std::int32_t kBlockFrames = 2048;
constexpr double kBlockSeconds = kBlockFrames / kSampleRate;
constexpr double kEqualiserFrames = 1024.0;
// Rendering waits until the seventh beat has been planned, and stays 1 s behind the planning.
constexpr std::size_t kLookAheadBeats = 6;
constexpr double kRenderLagSeconds = 1.0;
// max(1, ceil(0.25 s / block)) blocks may render as silence after a miss the feed cannot resolve.
constexpr std::int32_t kSilenceBlocks = 6;
constexpr double kLongestTailSeconds = 60.0;
// Planning keeps this far ahead of the beat being rendered (an hour of mix, at most 16384 beats)
// and is topped up once half of that is used.
constexpr double kPlanAheadSeconds = 3600.0;
constexpr std::uint64_t kPlanAheadBeats = 16384;
constexpr std::int32_t kStreamCacheChannels = 64;
constexpr std::int32_t kSourceChannels = 16;

// A range starts and ends on the mix's frames (the schedule's time offset is whole frames), at the
// frame nearest the beat's time: ranges that meet share that frame, the first of the later one. A
// beat past the mix's last one, which the map holds no time for, lies at the mix's end.
double rangeFrameSeconds(const timeline::runtime::BeatMap& beatMap, double beat) {
  const double onTheMix = std::min(beat, static_cast<double>(beatMap.entries.size()));
  return std::round(beatMap.secondsAt(onTheMix) * kSampleRate) / kSampleRate;
}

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

// Where the trace's beat window lies on the schedule, found while the first planning pass sees the
// beats: b lies in the first beat numbered at least floor(b), at its fraction past that number;
// past the last beat, at the end of the last.
class TapPlaces {
 public:
  explicit TapPlaces(const core::trace::BeatWindow& window)
      : places_{Place{window.from, true, {}}, Place{window.to, true, {}}, Place{window.from, false, {}}} {}

  void see(const schedule::BeatPlan& beat) {
    for (std::size_t k = 0; k < places_.size(); ++k) {
      Place& place = places_[k];
      const double start = place.output ? beat.renderTime : beat.mixTime;
      const double length = place.output ? beat.finalBeatSeconds : beat.beatSeconds;
      lastEnds_[k] = start + length;
      if (!place.found && beat.beat >= std::floor(place.b)) place.found = start + std::max(0.0, place.b - beat.beat) * length;
    }
  }
  // Output times of the window's start and end, and the mix time of its start.
  std::array<double, 3> window() const {
    std::array<double, 3> times{};
    for (std::size_t k = 0; k < places_.size(); ++k) times[k] = places_[k].found.value_or(lastEnds_[k]);
    return times;
  }

 private:
  struct Place {
    double b = 0;
    bool output = false;
    std::optional<double> found;
  };
  std::array<Place, 3> places_;
  std::array<double, 3> lastEnds_{};
};

// One export's stages, torn down in the order the export needs: the trim first (so that nothing more
// reaches the sink), the synth session's work with the effects library on the message thread
// (giving a lent host back), then the session, the export's own file, the feed, the schedule, the
// evaluator and the timeline, the timer resolution last.
class ExportRun {
 public:
  ExportRun(const std::shared_ptr<const model::Project>& project, AudioSink* sink, ExportOptions options)
      : project_(project), callerSink_(sink), options_(std::move(options)) {}

  ~ExportRun() {
    if (!released_) release();
    session_.reset();
    fileSink_.reset();
  }

  ExportReport run();
  // What the export's end must do where it runs: nothing more reaches the sink, and the synth
  // session is done with the effects library on the message thread (a lent host given back).
  // What is left of the run then frees on any thread.
  void release() {
    released_ = true;
    if (trim_) trim_->stop();
    if (!session_) return;
    try {
      onMessageThread([&] {
        if (effects::FxrackHost* host = session_->effectsHost()) host->setOfflineRender(false);
        std::unique_ptr<effects::FxrackHost> ownHost = session_->releaseEffects();
        if (ownHost && options_.keepOwnHost) options_.keepOwnHost(std::move(ownHost));
        if (lent_ && options_.endLoan) options_.endLoan();
      });
    } catch (...) {
      // Teardown never throws; the session is done with the library either way.
    }
  }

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
  // Plans ahead of the beat about to render, and lets go of the beats the render and the feed
  // have passed.
  void planAhead(std::uint64_t beat);
  void planRest();
  void registerTaps();
  // Instant events of the tap window: a note as the synth gets it, and a control window.
  void traceNote(const schedule::ScheduledNote& note) const;
  void traceControlWindow(const schedule::LaneStep& step) const;
  void setUpEffects();
  void beginRecording();
  // Hands beat i's notes and control windows to the synth, with what the feed must have ready.
  void handOver(std::uint64_t i);
  void renderBeats();
  // `last`: the beat ends the export's range, so that every beat of the schedule counts as done.
  void reportProgress(std::uint64_t beatIndex, bool last = false);
  void renderTail();
  void renderTo(double time, std::uint64_t beatIndex);
  void checkFeed();
  void checkPluginHost();
  void record(const std::vector<float>& block, const synth::RecordMetaData& metadata);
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
  std::unique_ptr<schedule::SchedulePlanner> planner_;
  std::unique_ptr<schedule::ControlUpdates> controlUpdates_;
  core::memory::Account planAccount_;
  std::unique_ptr<render::SourceFeed> feed_;
  std::unique_ptr<FileSink> fileSink_;
  std::unique_ptr<LatencyTrim> trim_;
  std::unique_ptr<SynthSession> session_;
  std::unique_ptr<render::StreamCacheSink> cacheSink_;

  // What the first planning pass found: the beats and notes of the schedule, the audio keys the
  // notes play in the order first played, what the feed must know ahead, and the tap window.
  std::uint64_t beatCount_ = 0;
  std::uint64_t noteCount_ = 0;
  std::vector<std::string> noteKeys_;
  render::FeedSurvey survey_;
  std::optional<std::array<double, 3>> tapWindow_;
  // Output time at which the last beat of the schedule ends.
  std::optional<double> lastBeatEnd_;
  double rangeStart_ = 0.0;
  // The range's own clock starts at the output time of its first frame (range start plus the time
  // offset), not at the schedule's start.
  double rangeOutputStart_ = 0.0;
  std::optional<double> rangeLength_;
  bool lent_ = false;
  bool released_ = false;
  // The lanes the notes play on, for the effects host to make before the render.
  std::set<std::int32_t> noteLanes_;
  std::uint64_t keptCrashCount_ = 0;
  std::optional<PluginHostSnapshot> hostSnapshot_;
  bool feedDone_ = false;
  double sessionRate_ = kSampleRate;
  // The record callback's state.
  double blockEnd_ = kBlockSeconds;
  // The record each note is started with, refilled note by note.
  synth::NoteRecord noteRecord_;
  double outputOffset_ = 0.0;
  double latency_ = 0.0;
  bool recorded_ = false;
  synth::RecordMetaData lastMetadata_;
  std::optional<double> tailTime_;
  Clock::time_point renderStart_;
  std::uint64_t reportedBeats_ = 0;
};

ExportReport ExportRun::run() {
  core::setThreadPriority(core::ThreadPriority::aboveNormal);
  plan();

  checkStreamingTracks(*project_, noteKeys_, options_.isCancelled);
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
  feed_ = std::make_unique<render::SourceFeed>(*project_, planner_->schedule(), *controls_, std::move(feedOptions),
                                               std::move(survey_));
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
  renderStart_ = Clock::now();
  renderBeats();
  renderTail();
  {
    Timed output(report_.timings.outputSeconds);
    const bool appliedBeforeFinish = trim_->applied();
    trim_->finish();
    if (!appliedBeforeFinish) report_.diagnostics.push_back("the recording ended before the latency trim applied");
  }
  report_.renderSeconds = secondsSince(renderStart_);
  fillReport();
  return std::move(report_);
}

void ExportRun::plan() {
  const std::int64_t heapMark = core::memory::heapMark();
  settled_ = timeline::runtime::settleMixTimeline(project_, options_.scope);
  evaluator_ = automation::makeControlEvaluator(*project_, settled_, model::controlRegistry(), {});
  controls_ = std::make_unique<schedule::EvaluatorControlSource>(evaluator_);

  const schedule::PlanOptions planOptions = exportPlanOptions(options_, settled_.beatMap);
  rangeStart_ = rangeFrameSeconds(settled_.beatMap, options_.startBeat);
  if (options_.endBeat) rangeLength_ = std::max(0.0, rangeFrameSeconds(settled_.beatMap, *options_.endBeat) - rangeStart_);

  // The first pass holds one beat at a time and answers a cancel between beats.
  planner_ = std::make_unique<schedule::SchedulePlanner>(*project_, settled_, *controls_, planOptions);
  const bool tapped = core::trace::mode() == core::trace::Mode::traceWithTaps;
  const std::optional<core::trace::BeatWindow> window = tapped ? core::trace::window() : std::nullopt;
  std::optional<TapPlaces> taps;
  if (window) taps.emplace(*window);
  std::set<std::string> keysSeen;
  const bool surveyed = planner_->survey(options_.isCancelled, [&](const schedule::BeatPlan& beat) {
    const schedule::ExportSchedule& planned = planner_->schedule();
    for (std::uint64_t n = beat.firstNote; n < beat.firstNote + beat.noteCount; ++n) {
      const schedule::ScheduledNote& note = planned.note(n);
      survey_.addNote(planned, beatCount_, note);
      noteLanes_.insert(note.lane);
      if (keysSeen.insert(note.audioKey).second) noteKeys_.push_back(note.audioKey);
    }
    ++beatCount_;
    noteCount_ += beat.noteCount;
    lastBeatEnd_ = beat.renderTime + beat.finalBeatSeconds;
    if (taps) taps->see(beat);
  });
  if (!surveyed) cancelPoint();
  if (taps && beatCount_ > 0) tapWindow_ = taps->window();
  controlUpdates_ = std::make_unique<schedule::ControlUpdates>(planner_->schedule(), settled_, evaluator_);
  controlUpdates_->setMaxWorkers(options_.threads);
  planAhead(0);
  planAccount_ = core::memory::Account(core::memory::Category::plans, core::memory::Kind::heap,
                                       static_cast<std::uint64_t>(core::memory::heapGrowthSince(heapMark)),
                                       core::memory::ownerId("plan:export"));
  if (tapped) registerTaps();
  cancelPoint();
  const schedule::ExportSchedule& schedule = planner_->schedule();
  const auto& evaluatorNotes = evaluator_->diagnostics();
  report_.diagnostics.insert(report_.diagnostics.end(), evaluatorNotes.begin(), evaluatorNotes.end());
  report_.diagnostics.insert(report_.diagnostics.end(), schedule.diagnostics.begin(), schedule.diagnostics.end());
  report_.beats = beatCount_;
  report_.notes = noteCount_;
  report_.planSeconds = secondsSince(start_);
  report_.timings.planSeconds = report_.planSeconds;
  outputOffset_ = schedule.timeOffset;
  rangeOutputStart_ = rangeStart_ + schedule.timeOffset;
}

void ExportRun::planAhead(std::uint64_t beat) {
  schedule::ExportSchedule& schedule = planner_->schedule();
  const auto aheadEnough = [&](double share) {
    const std::uint64_t planned = schedule.plannedBeats();
    if (planner_->complete()) return true;
    if (beat + 1 >= planned) return false;
    if (planned >= beat + static_cast<std::uint64_t>(share * kPlanAheadBeats)) return true;
    return schedule.beat(planned - 1).mixTime >= schedule.beat(beat).mixTime + share * kPlanAheadSeconds;
  };
  if (aheadEnough(0.5)) return;
  const std::uint64_t before = schedule.plannedBeats();
  while (!aheadEnough(1.0)) {
    if (!planner_->planUntil(schedule.plannedBeats() + 256, options_.isCancelled)) cancelPoint();
  }
  if (schedule.plannedBeats() > before) schedule::fillControlUpdates(*controlUpdates_, schedule.plannedBeats() - 1);
  if (!feed_) return;
  feed_->takeInPlanned();
  const std::uint64_t passed = std::min(beat, feed_->firstBeatRead());
  controlUpdates_->release(passed);
  planner_->release(passed);
}

void ExportRun::planRest() {
  schedule::ExportSchedule& schedule = planner_->schedule();
  const std::uint64_t before = schedule.plannedBeats();
  if (!planner_->planUntil(beatCount_, options_.isCancelled)) cancelPoint();
  if (schedule.plannedBeats() > before) schedule::fillControlUpdates(*controlUpdates_, schedule.plannedBeats() - 1);
  feed_->takeInPlanned();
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
  if (tapWindow_) core::trace::setSynthWindow((*tapWindow_)[0], (*tapWindow_)[1], (*tapWindow_)[2]);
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
  sessionOptions.lanes.assign(noteLanes_.begin(), noteLanes_.end());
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
  // The output ends with the mix, or with the range: what the last notes' release and the block
  // grid add after it is not written.
  const schedule::ExportSchedule& schedule = planner_->schedule();
  trim_->endAt(rangeLength_ ? rangeOutputStart_ + *rangeLength_
                            : lastBeatEnd_.value_or(schedule.timeOffset + schedule.mixEndSeconds));
  cacheSink_ = std::make_unique<render::StreamCacheSink>(session_->streamCache());
  onMessageThread([&] {
    session_->begin(
        *project_, [this](const std::vector<float>& block, const synth::RecordMetaData& metadata) {
          record(block, metadata);
        },
        true);
  });
}

void ExportRun::record(const std::vector<float>& block, const synth::RecordMetaData& metadata) {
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
  trim_->push(block, latency_, outputOffset_, rangeStart_, beat);
}

void ExportRun::handOver(std::uint64_t i) {
  synth::SynthController& controller = session_->controller();
  const schedule::ExportSchedule& schedule = planner_->schedule();
  {
    Timed planning(report_.timings.planSeconds);
    planAhead(i);
  }
  const schedule::BeatPlan& beat = schedule.beat(i);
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
      const schedule::ScheduledNote& note = schedule.note(next);
      synthNote(note, noteRecord_);
      controller.addNote(note.start, noteRecord_, note.releaseAt, note.releaseLength);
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
}

void ExportRun::renderBeats() {
  const schedule::ExportSchedule& schedule = planner_->schedule();
  // Room for every beat before the first block: growing would free the old room on the render thread.
  report_.beatPlayTimes.reserve(report_.beatPlayTimes.size() + beatCount_);
  for (std::uint64_t i = 0; i < beatCount_; ++i) {
    handOver(i);
    const schedule::BeatPlan& beat = schedule.beat(i);
    if (i + 1 < beatCount_) outputOffset_ = schedule.beat(i + 1).timeOffset;
    report_.beatPlayTimes.push_back({beat.beat, beat.renderTime});
    if (i >= kLookAheadBeats) renderTo(beat.renderTime - kRenderLagSeconds, i);
    checkFeed();
    // The latency delays the beat's end and the range's end alike, so on the range's clock the
    // last beat is the first whose end reaches the range's length.
    const double beatEnd = beat.renderTime + beat.finalBeatSeconds;
    if (rangeLength_ && beatEnd - rangeOutputStart_ >= *rangeLength_) {
      tailTime_ = beat.lastNoteEnd;
      // Each note starts a little before its beat, so the next beat's first notes sound in the
      // range's last frames: without them the range would end in their predecessors' release. That
      // beat lies past the range and is not reported as played.
      if (i + 1 < beatCount_) handOver(i + 1);
      renderTo(beatEnd, i);
      // The beats planned past the range are not rendered: the progress is complete here.
      if (options_.onProgress) reportProgress(i, true);
      break;
    }
    if (options_.onProgress) reportProgress(i);
  }
}

// Progress counts the export's work done in beats of the schedule. The stretchers work ahead of
// the render, so rendered beats alone would crawl while they work and then leap: the render's and
// the stretchers' time so far is set against what each will take at its own pace so far.
void ExportRun::reportProgress(std::uint64_t beatIndex, bool last) {
  const render::SourceFeed::StretchWork stretch = feed_->stretchWork();
  const double renderBusy = std::max(0.0, secondsSince(renderStart_) - stretch.waitSeconds);
  double done = renderBusy;
  double total = renderBusy * static_cast<double>(beatCount_) / static_cast<double>(beatIndex + 1);
  if (stretch.totalFrames > 0) {
    // Until the first stretch is done its pace is unknown, and so is the share done.
    done += stretch.seconds;
    total = stretch.doneFrames > 0 ? total + stretch.seconds * static_cast<double>(stretch.totalFrames) /
                                                 static_cast<double>(stretch.doneFrames)
                                   : std::numeric_limits<double>::infinity();
  }
  const double share = last || beatIndex + 1 == beatCount_ ? 1.0 : total > 0 ? std::min(done / total, 1.0) : 0.0;
  reportedBeats_ = std::max(reportedBeats_, static_cast<std::uint64_t>(std::floor(share * static_cast<double>(beatCount_))));
  const schedule::ExportSchedule& schedule = planner_->schedule();
  ExportProgress progress;
  progress.beat = reportedBeats_;
  progress.beats = beatCount_;
  progress.mixSeconds = settled_.scopeBeatMap.secondsAt(schedule.options.firstBeat + static_cast<double>(reportedBeats_));
  progress.totalMixSeconds = schedule.mixEndSeconds;
  progress.sampleRate = sessionRate_;
  progress.writtenFrames = trim_->writtenFrames();
  progress.beatTime = trim_->lastBeat();
  options_.onProgress(progress);
}

void ExportRun::renderTail() {
  synth::SynthController& controller = session_->controller();
  const schedule::ExportSchedule& schedule = planner_->schedule();
  {
    Timed planning(report_.timings.planSeconds);
    planRest();
  }
  {
    Timed feed(report_.timings.feedSeconds);
    feed_->prepareAll(cacheSink_.get());
  }
  feedDone_ = true;
  controller.flushPending();
  if (rangeLength_) {
    const double tail = tailTime_.value_or(schedule.lastNoteEnd);
    const double rangeEnd = rangeOutputStart_ + latency_ + *rangeLength_;
    const double end = std::max(rangeEnd, std::min(latency_ + tail, rangeEnd + kLongestTailSeconds));
    report_.renderEnd = std::ceil(end / kBlockSeconds) * kBlockSeconds;
  } else {
    report_.renderEnd = schedule.renderEnd(latency_, 0.0);
  }
  renderTo(report_.renderEnd, beatCount_ == 0 ? 0 : beatCount_ - 1);
  controller.halt();
  feed_->finishSourceReads();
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
  const synth::DiscardSink freeElsewhere = options.freeElsewhere;
  auto run = std::make_unique<ExportRun>(project, sink, std::move(options));
  ExportReport report = run->run();
  run->release();
  // The run's holdings (the synth, the feed, the schedule) go elsewhere to be freed; the export
  // ends once they are.
  synth::discard(freeElsewhere, std::move(run));
  return report;
}

schedule::PlanOptions exportPlanOptions(const ExportOptions& options, const timeline::runtime::BeatMap& beatMap) {
  schedule::PlanOptions planOptions;
  planOptions.sampleRate = kSampleRate;
  planOptions.blockSize = kBlockFrames;
  // The schedule starts with the beat that holds the range's first frame: a frame just before a
  // whole beat still hears the release of the beat before.
  const double firstBeat = std::floor(options.startBeat);
  const bool frameBeforeBeat = rangeFrameSeconds(beatMap, options.startBeat) < beatMap.secondsAt(firstBeat);
  planOptions.firstBeat = core::saturatingCast<std::int32_t>(frameBeforeBeat ? firstBeat - 1 : firstBeat);
  if (options.endBeat) planOptions.lastBeat = core::saturatingCast<std::int32_t>(std::ceil(*options.endBeat)) + 4;
  planOptions.leadInReads = options.elastique;
  // The desk's equaliser delays its output by half a block: its output blocks begin at mix time 0.
  planOptions.blockGridDelay = kEqualiserFrames / kSampleRate;
  return planOptions;
}

}  // namespace tessaro::audio_engine::exporter
