// The play through the export pipeline (play options mode 1): the offline source feed fills the
// render thread's stream cache through render commands and a driven render follows the planning
// six beats and 1 s behind, into the output ring that the device output plays.
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/system/files.h"
#include "engine/core/threads/thread_names.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/export_entry/command_cache_sink.h"
#include "engine/engine/project_schedule.h"
#include "engine/engine/render/render.h"
#include "engine/engine/render/ring_sink.h"
#include "engine/export/checks/export_preflight.h"
#include "engine/export/synth/latency_seconds.h"
#include "engine/export/synth/synth_session.h"
#include "engine/render/offline/source_feed.h"
#include "engine/schedule/plan_options.h"
#include "engine/schedule/schedule_planner.h"
#include "engine/stems/service/controller/stems_controller.h"

namespace tessaro::audio_engine::engine {
namespace {

constexpr double kNegativeInfinity = -std::numeric_limits<double>::infinity();
// The driven render starts after the seventh beat was planned and stays 1 s behind the planning.
constexpr std::size_t kLookAheadBeats = 5;
constexpr double kRenderLagSeconds = 1.0;

}  // namespace

void Engine::Impl::playExport(const PlayOptions& options, std::shared_ptr<const model::Project> project,
                              std::uint64_t) {
  [[maybe_unused]] const core::TimerResolution timerResolution;
  schedule::PlanOptions planOptions;
  planOptions.sampleRate = kSampleRate;
  planOptions.blockSize = kBlockFrames;
  planOptions.firstBeat = options.startBeat;
  planOptions.leadInReads = options.elastique;
  std::unique_ptr<ProjectSchedule> planned = makeProjectControls(project, std::nullopt);
  for (const std::string& line : planned->evaluator->diagnostics()) addPlayNote(line);

  // The stems are planned beat by beat, so that a stop is answered between beats and the plan holds
  // one beat; the play's own schedule follows once they are separated.
  std::vector<std::string> missingStems;
  if (StemsController* stems = stemsController()) {
    schedule::SchedulePlanner planner(*planned->project, planned->timeline, *planned->controls, planOptions);
    missingStems = stems->separateForExport(planner, *planned->controls, [this] { return interrupted(); });
    if (interrupted()) {
      setPlayState(kPlayIdle);
      return;
    }
  }
  scheduleProject(*planned, planOptions);
  schedule::ExportSchedule& plan = planned->schedule;
  for (const std::string& line : plan.diagnostics) addPlayNote(line);

  render::FeedOptions feedOptions;
  feedOptions.stemCacheDirectory = options_.stemCache.empty() ? std::string() : core::pathToUtf8(options_.stemCache);
  feedOptions.threads = static_cast<std::int32_t>(std::min<std::uint32_t>(options_.threads, 1u << 30));
  feedOptions.horizonSeconds = std::numeric_limits<double>::infinity();
  feedOptions.budgetFrames = 268435456;
  feedOptions.maxConversations = 6;
  feedOptions.windowSeconds = 120.0;
  feedOptions.coalesceReplies = true;
  feedOptions.inPlaceReads = true;
  feedOptions.streamDecode = true;
  auto feed = std::make_unique<render::SourceFeed>(*project, plan, *planned->controls, std::move(feedOptions));
  if (feed->stats().missingStemSegments > 0) {
    markFailed(exporter::stemCacheText(feed->stats().missingStemSegments, missingStems));
    return;
  }

  std::unique_ptr<exporter::SynthSession> session = makeSession(project, *planned->evaluator, options);
  effects::FxrackHost* host = session->effectsHost();
  const double sessionRate = session->config().sampleRate;
  const double sessionStart = session->controller().engine()->time;

  const std::uint64_t segment = nextSegmentId();
  detail::StartRender start;
  start.session = std::move(session);
  start.beatMap = &planned->timeline.beatMap;
  start.kind = options.mode;
  start.anchorId = segment;
  start.planOffset = plan.timeOffset;
  start.start = kNegativeInfinity;
  start.segmentKey = 0;
  postRender(std::move(start));

  setLivePlayActive(true);
  setTiming(TimingRecord{{static_cast<double>(segment), static_cast<double>(options.startBeat),
                          static_cast<double>(plan.beats.size()), plan.beats.empty() ? 0.0 : plan.beats[0].renderTime,
                          sessionStart},
                         true});
  setPlayState(kPlayPlaying);

  CommandCacheSink sink([this](RenderCommand command) { postRender(std::move(command)); });
  double planOffset = plan.timeOffset;
  for (std::size_t i = 0; i < plan.beats.size() && !interrupted(); ++i) {
    feed->prepareThrough(i, &sink);
    drainReturnRings();
    postBeat(plan, *planned->updates, i, host, kNegativeInfinity, -1, kNegativeInfinity);
    if (i + 1 < plan.beats.size()) planOffset = plan.beats[i + 1].timeOffset;
    postRender(detail::BeatTime{planOffset, kNegativeInfinity});
    if (i > kLookAheadBeats) renderToAndWait(plan.beats[i].renderTime - kRenderLagSeconds);
  }
  if (interrupted()) {
    stopPlay();
    return;
  }

  feed->prepareAll(&sink);
  for (const std::string& line : feed->diagnostics()) addPlayNote(line);
  const std::uint64_t generation = nextGeneration();
  postRender(detail::Sync{generation});
  awaitRenderGeneration(generation);
  // The render thread is idle between the acknowledged sync and the next target: it tells the
  // latencies of the last block it rendered.
  BlockMetadata last;
  std::packaged_task<void()> ask([this, &last] {
    if (sink_) last = sink_->lastMetadata();
  });
  std::future<void> asked = ask.get_future();
  postRender(detail::Task{std::move(ask)});
  asked.get();
  const double latency =
      latencySeconds(last.masterLatency, last.mixerLatency, sessionRate, true, host != nullptr, true);
  renderToAndWait(plan.renderEnd(latency, 0.0));
  if (interrupted()) {
    stopPlay();
  } else {
    endPlay();
  }
}

}  // namespace tessaro::audio_engine::engine
