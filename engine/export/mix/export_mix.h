#pragma once
// Renders a whole project offline, faster than real time: settles the mix timeline, builds the
// control evaluator and the render schedule, runs the source feed, drives the export's synth
// session beat by beat, trims the output latency from the recording and hands the result to a sink
// (the caller's, or a file sink it makes itself when the options name an output file). Runs on the
// calling thread; everything that touches the effects host runs through the options'
// runOnMessageThread.
#include <memory>

#include "engine/export/sinks/audio_sink.h"
#include "engine/export/mix/export_options.h"
#include "engine/export/mix/export_report.h"

namespace tessaro::audio_engine::model {
struct Project;
}
namespace tessaro::audio_engine::schedule {
struct PlanOptions;
}
namespace tessaro::audio_engine::timeline::runtime {
struct BeatMap;
}

namespace tessaro::audio_engine::exporter {

// Throws ExportCancelled at a cancel point, or std::runtime_error with the failure text of the
// stage that stopped it. Without `options.output` the sink receives the audio; with it the sink is
// not used (and may be null).
ExportReport exportMix(const std::shared_ptr<const model::Project>& project, AudioSink* sink, ExportOptions options);

// The schedule options an export with these options plans with (its range among them, on the mix's
// beat map), for those who schedule the same project ahead of the export.
schedule::PlanOptions exportPlanOptions(const ExportOptions& options, const timeline::runtime::BeatMap& beatMap);

}  // namespace tessaro::audio_engine::exporter
