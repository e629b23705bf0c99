#pragma once
// Render waits and the critical path: every wait of the render thread, what ended it (a stretch
// request answered through a reply flow, a job of the effects library whose completion arrived as a
// flow, or the stretch request that merely finished last), by kind, by the blocker's processing
// node and the twenty longest one by one, each with a sentence.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/profile/trace_report.h"

namespace tessaro::audio_engine::profile::cpuview {

struct RenderWait {
  const Span* wait = nullptr;
  std::string kind;                 // "stretching", "track lanes" or "master lane"
  const Span* flowSpan = nullptr;   // the "stretch request" a reply flow shows to have ended it
  const Flow* effectsFlow = nullptr;  // the effects library's flow that arrived while render waited
  const Span* likelySpan = nullptr;   // the "stretch request" that finished last meanwhile
};

// The index of the first trace thread named exactly "render"; 0 when there is none.
std::int32_t renderThreadId(const Trace& trace);
// Every wait of the render thread, in trace span order.
std::vector<RenderWait> explainRenderWaits(const Trace& trace);
// "beat 12" or "block 3" from the render task around the wait, else from the wait; "" when neither.
std::string whereInRender(const std::vector<const Span*>& renderTasks, const Span& wait);
// "%.0f ms" from 0.1 s on, "%.2f ms" below.
std::string formatMilliseconds(double seconds);
// The "criticalPath" section.
nlohmann::json criticalPath(const Trace& trace, double duration, const std::vector<const Span*>& renderTasks,
                            const std::function<nlohmann::json(const Span&)>& describeSpan);

}  // namespace tessaro::audio_engine::profile::cpuview
