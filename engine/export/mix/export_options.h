#pragma once
// What one export is asked to do. Built by the engine's export entry from a render request and moved
// (never copied) to the thread that runs the export.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/export/effects/effects_options.h"
#include "engine/export/mix/export_progress.h"
#include "engine/export/sinks/file_sink_options.h"
#include "engine/synth/discards.h"
#include "engine/protocol/options/render_scope.h"

namespace tessaro::audio_engine::effects {
class FxrackHost;
}

namespace tessaro::audio_engine::exporter {

struct ExportOptions {
  std::filesystem::path stemCache;
  // Workers of the feed and the synth session; 0: the engine's default worker count.
  std::int32_t threads = 0;
  // Absent: the export renders without effects.
  std::optional<EffectsOptions> effects;
  // Asks the engine for its live effects host; null (or no function): the session makes its own.
  std::function<effects::FxrackHost*()> lendLiveHost;
  // Told, once the synth session was built on a lent host, whether every plug-in loaded.
  std::function<void(bool)> onPluginsLoaded;
  // Gives a lent host back; may be called more than once.
  std::function<void()> endLoan;
  bool automaticVolume = false;
  bool pipelineEffects = true;
  bool forceEffectsJobs = false;
  // Adds the pipeline counters and the effects times per operation to the diagnostics.
  bool timingReport = false;
  bool fastEq = true;
  bool elastique = false;
  // The request's equaliser switch. The export's desk always holds the spectral equaliser, whose
  // 1024 frames of latency the trim counts whatever this says.
  bool equalizer = true;
  // Load the project's plug-ins and multi-effects; also lets an unknown effects latency count as
  // 512 frames.
  bool loadEffects = true;
  bool feedSourceSwitch = true;
  double startBeat = 0.0;
  std::optional<double> endBeat;
  // The scope of a scoped render (its exact beat timing among it), handed to the timeline.
  std::optional<host::RenderScope> scope;
  std::function<void(const ExportProgress&)> onProgress;
  // Refuse the export when the feed finds stem segments missing from the stem cache.
  bool checkStemCache = false;
  std::vector<std::string> missingStems;
  std::function<bool()> isCancelled;
  // Runs a function on the engine's message thread and returns once it ran; absent: inline.
  std::function<void(const std::function<void()>&)> runOnMessageThread;
  // Frees what it is given on another thread and returns once it is freed: the export's holdings
  // after its last block go there, so that the thread that rendered frees none of them. Absent,
  // they are freed where the export ran.
  synth::DiscardSink freeElsewhere;
  // Takes the export's own effects host at its end, on the message thread, to destroy it on another
  // thread; absent, the host is destroyed there.
  std::function<void(std::unique_ptr<effects::FxrackHost>)> keepOwnHost;
  // Present: the export writes this file itself and the sink argument receives nothing.
  std::optional<FileSinkOptions> output;

  ExportOptions() = default;
  ExportOptions(ExportOptions&&) = default;
  ExportOptions& operator=(ExportOptions&&) = default;
  ExportOptions(const ExportOptions&) = delete;
  ExportOptions& operator=(const ExportOptions&) = delete;
};

}  // namespace tessaro::audio_engine::exporter
