// The session's memory answers: the full snapshot for the memory message, and the short picture of
// the engine that every diagnostic report carries.
#include <algorithm>

#include "engine/core/memory/memory_report.h"
#include "engine/core/reports/path_scrubbing.h"
#include "engine/engine/device/device_output.h"
#include "engine/host/session/session.h"
#include "engine/model/project/project.h"
#include "engine/protocol/events/outgoing_events.h"

namespace tessaro::audio_engine::host {
namespace {

constexpr std::int64_t kMostOwners = 1000;
constexpr std::uint64_t kReportOwners = 5;

// Divides by 1024 twice and keeps the fraction: 1572864 bytes give 1.5.
double mebibytes(std::int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

nlohmann::json projectCounts(const model::Project& project) {
  return {{"tracks", project.resolvedMixList.size()},
          {"jingles", project.resolvedJingleList.size()},
          {"autoEffects", project.autoEffects.size()},
          {"trackEffects", project.trackEffects.size()},
          {"multiEffects", project.multiEffectList.size()},
          {"vsts", project.vstListEffects.size() + project.vstListMaster.size()},
          // Each audio record is one source of the project.
          {"sources", project.audio.size()}};
}

// Turns a memory report into the JSON that diagnostic reports carry, with byte counts in
// mebibytes.
nlohmann::json memoryContext(const core::memory::Report& report) {
  nlohmann::json categories = nlohmann::json::object();
  for (int index = 0; index < core::memory::kCategoryCount; ++index) {
    const auto& totals = report.categories[index];
    // The two peaks need not have been reached at the same moment, so the sum is an upper bound: a
    // heap peak of 30 MB and a mapped peak of 20 MB give 50.
    const std::int64_t peak = totals.heap.peak + totals.mapped.peak;
    // Tested on the peak and not on current use, so a category that is empty now but was used
    // earlier stays in the report.
    if (peak == 0) continue;
    categories[core::memory::categoryName(static_cast<core::memory::Category>(index))] = {
        {"currentMB", mebibytes(totals.heap.current + totals.mapped.current)}, {"peakMB", mebibytes(peak)}};
  }
  // Owner names may be file names or device names: reports carry only their hashes.
  nlohmann::json owners = nlohmann::json::array();
  for (const auto& owner : report.owners) {
    owners.push_back({{"category", core::memory::categoryName(owner.category)},
                      {"owner", reports::pathHash(owner.owner)},
                      {"MB", mebibytes(owner.bytes)}});
  }
  return {{"footprintMB", mebibytes(report.footprintBytes)},
          {"peakResidentMB", mebibytes(report.peakResidentBytes)},
          {"retainedFreeMB", mebibytes(report.retainedFreeBytes)},
          {"categories", std::move(categories)},
          {"owners", std::move(owners)}};
}

// Takes the engine's published statistics; without the engine:: qualifier the name would mean the
// host struct.
nlohmann::json counters(const engine::EngineStatistics& statistics) {
  return {{"coverageMisses", statistics.coverageMisses},
          {"sourceReadMisses", statistics.sourceReadMisses},
          {"stretchedReadMisses", statistics.stretchedReadMisses},
          {"ringUnderruns", statistics.ringUnderruns},
          {"ringOverruns", statistics.ringOverruns},
          {"holds", statistics.holds},
          {"editsSpliced", statistics.editsSpliced},
          {"conversationsRestarted", statistics.conversationsRestarted},
          {"effectSetups", statistics.effectSetups}};
}

}  // namespace

void Session::memory(const Memory& request) {
  // No request counts as 0, -3 becomes 0 and 5000 becomes 1000. The lower bound also matters for
  // the cast below, where a negative number would turn into a huge unsigned one.
  const auto owners = std::clamp<std::int64_t>(request.owners.value_or(0), 0, kMostOwners);
  auto report = core::memory::report({static_cast<std::uint64_t>(owners), false});
  // The last field tells a request for 0 owners from one that did not ask for owners at all.
  sendEvent(memoryResultMessage({request.id, std::move(report), request.owners.has_value()}), {});
}

// Builds the contexts that report() attaches to an error event. Memory is present in each result,
// while the project and the counters appear only when the engine can supply them.
nlohmann::json Session::reportContexts() {
  nlohmann::json contexts = nlohmann::json::object();
  if (engine_) {
    // The pointer is empty before the first accepted change set. Holding it here keeps the project
    // alive while its lists are counted.
    if (const auto project = engine_->project()) contexts["project"] = projectCounts(*project);
  }
  contexts["memory"] = memoryContext(core::memory::report({kReportOwners, false}));
  // The device's missed buffers go inside the counters, so they are left out too when the engine
  // has published no statistics.
  if (engine_) {
    if (const auto statistics = engine_->publishedStatistics()) {
      contexts["counters"] = counters(*statistics);
      // The device status is a lock-free snapshot, safe on any thread.
      if (deviceOutput_) contexts["counters"]["deviceMissedBuffers"] = deviceOutput_->status().missedBuffers;
    }
  }
  return contexts;
}

}  // namespace tessaro::audio_engine::host
