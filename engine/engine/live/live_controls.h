#pragma once
// The controls that live requests address: the running play's control map, replaced whole, with
// the built-in registry behind it, and the overrides of controls that no edit has defined yet,
// which wait a while for the edit that defines them. Called from the session's threads and the
// control thread; the render thread only receives the ops posted here.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine/live/live_control_map.h"
#include "engine/engine/render/live_op.h"

namespace tessaro::audio_engine::engine {

class LiveControls {
 public:
  struct PendingOverride {
    std::int32_t lane = 0;
    std::string name;
    std::optional<double> value;  // none: a release
    std::int64_t deadline = 0;    // steady_clock nanoseconds

    bool operator==(const PendingOverride&) const = default;
  };

  static constexpr std::int64_t kWaitNanoseconds = 3'000'000'000;

  // `post` hands an op to the render thread.
  explicit LiveControls(std::function<void(const LiveOp&)> post);

  // The play's map first, then the registry's "name" column, then its "controlName" column; only
  // rows with a synth control number above 0 count.
  std::optional<std::int32_t> controlNumber(std::string_view name) const;
  std::uint64_t mapVersion() const { return version_.load(); }
  // An override (with a value) or a release of a known control.
  void post(std::int32_t lane, std::int32_t number, const std::optional<double>& value) const;
  // An override of a control the map does not know (yet). It waits only while `mayWait` (a live
  // play runs) and only for a name with a "/"; a second one of the same lane and name replaces the
  // first and waits anew. False when it cannot wait.
  bool queue(std::int32_t lane, const std::string& name, const std::optional<double>& value, bool mayWait,
             std::int64_t now);
  // The new map, then the waiting overrides it defines, posted in their order.
  void replaceMap(std::shared_ptr<const LiveControlMap> map);
  void dropAll();
  // Drops the overrides whose deadline is not later than now; their names in order.
  std::vector<std::string> dropDue(std::int64_t now);
  std::vector<PendingOverride> pending() const;

 private:
  std::optional<std::int32_t> mapped(std::string_view name) const;

  std::function<void(const LiveOp&)> post_;
  // Lock order: pendingMutex_, then mapMutex_ for one lookup.
  mutable std::mutex mapMutex_;
  std::shared_ptr<const LiveControlMap> map_;
  std::atomic<std::uint64_t> version_{0};
  mutable std::mutex pendingMutex_;
  std::vector<PendingOverride> pending_;
};

}  // namespace tessaro::audio_engine::engine
