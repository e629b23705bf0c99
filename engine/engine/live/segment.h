#pragma once
// One live plan of the mix from a start beat on: its plan and control updates, the feed that
// prepares its sources, and the stretched channel set (slot) of the synth it plays on. Owned by the
// play loop on the control thread; the render thread gets copies through commands.
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/engine/live/view.h"
#include "engine/engine/play/switch_record.h"
#include "engine/render/live/live_feed.h"
#include "engine/schedule/controls/control_updates.h"
#include "engine/schedule/export_schedule.h"

namespace tessaro::audio_engine::engine {

struct Engine::Impl::Segment {
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  std::shared_ptr<const View> view;
  std::uint32_t startBeat = 0;
  std::int32_t slot = -1;
  std::shared_ptr<schedule::ExportSchedule> plan;
  std::unique_ptr<schedule::ControlUpdates> controls;
  std::shared_ptr<schedule::ExportSchedule> basePlan;
  // What the feed may still refer to: the base plan and the view, then the plans of extensions.
  std::vector<std::shared_ptr<const void>> keptAlive;
  std::unique_ptr<render::LiveFeed> feed;
  std::uint64_t fedUnits = 0;
  // The feed's stretcher inputs premixed as silence when they were last accounted.
  std::uint64_t silentInputs = 0;
  bool premixFailureNoted = false;
  // The feed's time is the play time less this.
  double feedOffset = 0.0;
  std::uint64_t nextBeat = 0;
  std::uint64_t beatLimit = 0;
  std::uint64_t planLimit = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t id = 0;
  // Set when a switch replaced the segment, while it still posts toward the switch.
  std::optional<SwitchRecord> switchRecord;
  double replacedAt = kInfinity;
  double endsAt = kInfinity;
  double soundsFrom = -kInfinity;
  // A beat posted again after a cancelled switch sounds only from its time here.
  std::map<std::uint64_t, double> beatCuts;
  // A seek's short plan, to be extended.
  bool needsExtension = false;
  std::optional<double> startTime;
  std::optional<double> timeOffset;
  std::optional<double> extendedStartTime;
  std::optional<double> extendedTimeOffset;

  // The beats the limits count: the plan's, capped by the plan limit.
  std::uint64_t beats() const { return std::min<std::uint64_t>(planLimit, plan->beats.size()); }
  // The last beat the feed serves: the one before a lowered beat limit, else the plan's last.
  std::uint64_t lastFedBeat() const {
    const std::uint64_t count = plan->beats.size();
    if (beatLimit > 0 && beatLimit < count) return beatLimit - 1;
    return count == 0 ? 0 : count - 1;
  }
};

}  // namespace tessaro::audio_engine::engine
