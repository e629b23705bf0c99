// The engine's entry to an offline export: refuses an export while a play runs (waiting for one
// that a stop already ends), has the stems controller separate what the export reads, fills the
// engine's part of the options and runs the export on the message thread in 'render' mode, or in
// 'caller' mode on the calling thread with only the effects work sent to the message thread.
#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

#include "engine/effects/fxrack_host.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/project_schedule.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/export/mix/export_mix.h"
#include "engine/schedule/plan_options.h"
#include "engine/schedule/schedule_planner.h"
#include "engine/stems/service/controller/stems_controller.h"

namespace tessaro::audio_engine::engine {
namespace {

// What the hooks of one export share; it lives on the caller's stack for the whole call.
struct LoanState {
  bool lent = false;
  bool allLoaded = false;
  std::shared_ptr<const model::Project> project;
  std::uint64_t loadCount = 0;
};

bool playRuns(std::int32_t state) { return state == kPlayStarting || state == kPlayPlaying; }

}  // namespace

exporter::ExportReport Engine::Impl::exportProject(exporter::AudioSink* sink, exporter::ExportOptions options) {
  LoanState loan;
  loan.loadCount = projectLoadCount();
  loan.project = project();
  if (!loan.project) throw std::runtime_error("no project is loaded");
  // Asked only before the options go to the export. These tests are small enough for a function to
  // hold in place: the export's thread frees nothing for them.
  const std::function<bool()>& isCancelled = options.isCancelled;
  const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
  // A stop already asked for (the application was told the play stopped) ends on the control
  // thread after this call may have begun: the export waits for it instead of refusing a play that
  // is ending, but not for the control work queued behind it (a play asked for after it), and no
  // longer than the export is wanted. A play that nobody stops is refused.
  if (playRuns(playState()) && stopPhase() != -1) {
    awaitControlWork([this, &cancelled] { return !playRuns(playState()) || stopPhase() == -1 || cancelled(); });
    if (cancelled()) throw exporter::ExportCancelled();
  }
  if (playRuns(playState())) throw std::runtime_error("a play is running: stop it first" + stopWaitNote());

  if (StemsController* stems = stemsController()) {
    // Planned beat by beat, as the export plans its own: a cancel is answered between beats, and the
    // plan holds one beat rather than the whole mix.
    const std::unique_ptr<ProjectSchedule> made = makeProjectControls(loan.project, options.scope);
    schedule::SchedulePlanner planner(*made->project, made->timeline, *made->controls,
                                      exporter::exportPlanOptions(options, made->timeline.beatMap));
    options.missingStems = stems->separateForExport(planner, *made->controls, cancelled);
    if (cancelled()) throw exporter::ExportCancelled();
  }

  options.stemCache = options_.stemCache;
  options.threads = static_cast<std::int32_t>(
      std::min<std::uint32_t>(options_.threads, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
  options.effects = effectsOptions();
  options.checkStemCache = true;
  const bool exportHasEffects = options.effects.has_value();
  const bool exportLoadsEffects = options.loadEffects;
  options.lendLiveHost = [this, &loan, exportHasEffects, exportLoadsEffects]() -> effects::FxrackHost* {
    effects::FxrackHost* host = lendLiveHost(exportHasEffects, exportLoadsEffects);
    loan.lent = host != nullptr;
    return host;
  };
  options.onPluginsLoaded = [&loan](bool allLoaded) { loan.allLoaded = allLoaded; };
  // Only the first run after a loan gives the host back; the export's teardown runs it too.
  const auto endLoan = [this, &loan] {
    if (!loan.lent) return;
    loan.lent = false;
    try {
      endLiveHostLoan(loan.project, loan.loadCount, loan.allLoaded);
    } catch (const std::exception& error) {
      addPlayNote(std::string("the live effects after an export: ") + error.what());
    }
  };
  options.endLoan = endLoan;
  options.freeElsewhere = [this](std::unique_ptr<synth::Discarded> thing) { freeNowElsewhere(std::move(thing)); };

  const std::shared_ptr<const model::Project> project = loan.project;
  if (options_.messageThread == kMessageThreadCaller) {
    // The export runs here, on the caller's thread, so that the application's thread stays free to
    // acknowledge blocks, cancel, close and take the export's events while it runs; only the work
    // with the effects library goes to the application's thread, and an export without effects has
    // none.
    if (options.effects) {
      options.runOnMessageThread = [this](const std::function<void()>& fn) { runOnMessageThread(fn, false); };
    }
    const auto giveBack = [&] {
      if (loan.lent) runOnMessageThread(endLoan, false);
    };
    exporter::ExportReport report;
    try {
      report = exporter::exportMix(project, sink, std::move(options));
    } catch (...) {
      giveBack();
      throw;
    }
    giveBack();
    return report;
  }

  // The message-thread work posted before the export (the live effects' warming after a load among
  // it) reaches the render thread through the control thread: it runs first, so that the export
  // finds the live host made and borrows it. ('caller' mode queues both in order.)
  awaitControlWork(cancelled);
  if (cancelled()) throw exporter::ExportCancelled();
  // A host of the export's own goes with the export, its threads with it, destroyed off the threads
  // that render: the export returns once it is gone.
  options.keepOwnHost = [this](std::unique_ptr<effects::FxrackHost> host) {
    freeNowElsewhere(std::make_unique<synth::DiscardedThing<std::unique_ptr<effects::FxrackHost>>>(std::move(host)));
  };
  std::optional<exporter::ExportReport> report;
  std::exception_ptr failure;
  const auto exportOnMessageThread = [&] {
    try {
      report = exporter::exportMix(project, sink, std::move(options));
    } catch (...) {
      failure = std::current_exception();
    }
    endLoan();
  };
  // Passed by reference, the call's function holds no copy of the captures to free afterwards.
  runOnMessageThread(std::cref(exportOnMessageThread), false);
  if (failure) std::rethrow_exception(failure);
  return std::move(*report);
}

}  // namespace tessaro::audio_engine::engine
