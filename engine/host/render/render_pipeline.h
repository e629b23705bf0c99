#pragma once
// One render from its request to its result: the export options the request asks for, progress
// events as the export reports, and the result the export's end or failure gives.
#include <functional>

#include <nlohmann/json.hpp>

#include "engine/export/mix/export_options.h"
#include "engine/export/mix/export_report.h"
#include "engine/host/render/render_event_relay.h"
#include "engine/protocol/events/outgoing_events.h"
#include "engine/protocol/messages/message.h"

namespace tessaro::audio_engine::host {

using RenderResult = RenderResultEvent;

using RunExport = std::function<exporter::ExportReport(exporter::ExportOptions)>;

// Never throws for the export's failures: they become the result's status and error. The progress
// events leave through `events`.
RenderResult renderThroughPipeline(const Render& request, RenderEventRelay& events,
                                   const std::function<bool()>& cancelled, const RunExport& runExport);

}  // namespace tessaro::audio_engine::host
