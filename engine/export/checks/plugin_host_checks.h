#pragma once
// The export's checks of the out-of-process plug-in host, with the failure texts the application
// sees: before the render on a lent host, after the plug-ins loaded, and after every beat. An export
// must not hand back a file in which plug-ins silently dropped out. Written over any host with the
// effects host's status calls (effects::FxrackHost in the product), so that the waits and texts can
// be tried against scripted hosts.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/effects/plugin_host_status.h"

namespace tessaro::audio_engine::exporter {

inline constexpr std::uint32_t kHostStopped = 0;
inline constexpr std::uint32_t kHostRunning = 1;
inline constexpr std::uint32_t kHostRecovering = 2;
inline constexpr std::uint32_t kHostBypassed = 3;
inline constexpr std::uint32_t kHostIdle = 4;

// The host as it was once the export's plug-ins had loaded.
struct PluginHostSnapshot {
  std::uint32_t epoch = 0;
  std::uint64_t offlineDryBlocks = 0;
  std::uint64_t crashCount = 0;  // kept at the set-up
  bool running = false;
};

// The waits of the checks; the clock and the sleep are replaceable for tests.
struct PluginHostWaits {
  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds recovering{30000};
  std::chrono::milliseconds dryWatch{1000};
  std::chrono::milliseconds poll{10};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// The status once the host is no longer recovering, 30 s have passed or the host is down.
template <class Host>
effects::PluginHostStatus waitForPluginHost(Host& host, const PluginHostWaits& waits = {}) {
  effects::PluginHostStatus status = host.pluginHostStatus();
  const auto start = waits.now();
  while (status.state == kHostRecovering && waits.now() - start < waits.recovering && !host.pluginHostDown()) {
    host.pumpEvents();
    waits.sleep(waits.poll);
    status = host.pluginHostStatus();
  }
  return status;
}

// The text, with " (<plug-in>)" when a crash newer than the kept count names its plug-in.
template <class Host>
std::string crashText(Host& host, std::uint64_t keptCrashCount, std::string text) {
  host.pumpEvents();
  const auto crash = host.lastPluginCrash();
  if (crash.crashCount > keptCrashCount && !crash.lastCrashedPlugin.empty()) {
    text += " (" + crash.lastCrashedPlugin + ")";
  }
  return text;
}

// Before an export renders on the engine's live host: starts the plug-in host when the project
// uses plug-ins and refuses a host that is bypassed or recovering. Returns the crash count to keep.
template <class Host>
std::uint64_t checkLentHost(Host& host, bool usesPlugins, const PluginHostWaits& waits = {}) {
  if (usesPlugins) {
    const std::string error = host.startPluginHost();
    if (!error.empty()) throw std::runtime_error("the plugin host did not start: " + error);
  }
  const effects::PluginHostStatus status = waitForPluginHost(host, waits);
  if (status.state == kHostBypassed) {
    throw std::runtime_error("the plugin host crashed too often: restart it before an export");
  }
  if (status.state == kHostRecovering) {
    throw std::runtime_error(host.pluginHostDown() ? "the plugin host is recovering from a crash"
                                                   : "the plugin host is still being replaced");
  }
  return host.lastPluginCrash().crashCount;
}

// After the plug-ins loaded: a stopped, idle or running host passes (running is noted), anything
// else fails the export.
template <class Host>
PluginHostSnapshot checkAfterPluginLoad(Host& host, std::uint64_t keptCrashCount, const PluginHostWaits& waits = {}) {
  const effects::PluginHostStatus status = waitForPluginHost(host, waits);
  if (status.state != kHostStopped && status.state != kHostIdle && status.state != kHostRunning) {
    throw std::runtime_error(
        crashText(host, keptCrashCount, "the plugin host crashed while the export loaded its plugins"));
  }
  return {status.epoch, status.offlineDryBlocks, keptCrashCount, status.state == kHostRunning};
}

// After a beat and after the render, for a host that ran when the plug-ins had loaded: empty when
// nothing went wrong, else the export's failure text.
template <class Host>
std::string pluginHostTrouble(Host& host, const PluginHostSnapshot& snapshot, const PluginHostWaits& waits = {}) {
  effects::PluginHostStatus status = host.pluginHostStatus();
  if (status.epoch == snapshot.epoch && status.state == kHostRecovering) {
    status = waitForPluginHost(host, waits);
    if (status.epoch == snapshot.epoch && status.state == kHostRecovering && !host.pluginHostDown()) {
      return "the plugin host was not back within " + std::to_string(waits.recovering.count() / 1000) +
             " s of being replaced";
    }
  }
  const auto sameHost = [&] {
    return status.epoch == snapshot.epoch && (status.state == kHostRunning || status.state == kHostIdle);
  };
  if (sameHost()) {
    if (status.offlineDryBlocks == snapshot.offlineDryBlocks) return {};
    // A changed count may be a crash whose report has not arrived yet: watch for a second.
    const auto start = waits.now();
    while (sameHost() && waits.now() - start < waits.dryWatch) {
      host.pumpEvents();
      waits.sleep(waits.poll);
      status = host.pluginHostStatus();
    }
    if (sameHost()) {
      const auto returned = static_cast<std::int64_t>(status.offlineDryBlocks - snapshot.offlineDryBlocks);
      return "the plugin host returned " + std::to_string(returned) +
             " blocks without the plugins' output during the export";
    }
  }
  return crashText(host, snapshot.crashCount, "the plugin host crashed during the export");
}

}  // namespace tessaro::audio_engine::exporter
