#pragma once
// One render from its request to its result: the export options the request asks for, progress
// events as the export reports, and the result the export's end or failure gives. The export and the
// making of its result are two steps, so that the result can be made on another thread than the
// export's.
#include <exception>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "engine/export/mix/export_options.h"
#include "engine/export/mix/export_report.h"
#include "engine/host/render/render_event_relay.h"
#include "engine/protocol/events/outgoing_events.h"
#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

using RenderResult = RenderResultEvent;

using RunExport = std::function<exporter::ExportReport(exporter::ExportOptions)>;

// What an export ended with: its report, or what it threw.
struct ExportOutcome {
  std::optional<exporter::ExportReport> report;
  std::exception_ptr failure;
};

// Runs the export the request asks for; never throws: a failure is kept in the outcome. The progress
// events leave through `events`.
ExportOutcome exportThroughPipeline(const Render& request, RenderEventRelay& events,
                                    const std::function<bool()>& cancelled, const RunExport& runExport);

// The result of the request's render from its export's outcome: the export's failures become the
// result's status and error. `cancelled`: the render counts as cancelled now, when its result is
// made; a stream that the export completed is then cancelled too.
RenderResult renderResultOf(const Render& request, const ExportOutcome& outcome, bool cancelled);

}  // namespace tessaro::audio_engine::host
