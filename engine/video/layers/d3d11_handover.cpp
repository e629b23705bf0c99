/*
 * Blocks the calling thread until the in-use counts in the shared Releases reach zero, for one
 * ring texture or for all of them. Both public waits hand a predicate to the same loop, which ends
 * on release, on a recorded failure, on a stop request or on the time-out.
 */
#include "engine/video/layers/d3d11_handover.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace tessaro::audio_engine::video {
namespace {

using Clock = std::chrono::steady_clock;

// The predicate runs with the Releases mutex held, so it may read the map; the caller must not
// already hold that mutex.
bool await(D3d11Handover& handover, const std::function<bool()>& released, std::string& error) {
  const auto start = Clock::now();
  D3d11Handover::Releases& releases = *handover.releases;
  std::unique_lock lock(releases.mutex);
  // A release that has already happened wins over a failure or stop, which are looked at only
  // after a step has run out.
  if (released()) return true;
  while (true) {
    // Steps of 100 ms; a release during a step ends the wait at once.
    if (releases.released.wait_until(lock, Clock::now() + std::chrono::milliseconds(100), released)) return true;
    {
      std::lock_guard status(handover.statusMutex);
      if (!handover.failure.empty()) {
        error = handover.failure;
        return false;
      }
      if (handover.stopRequested) {
        error = "the export stopped";
        return false;
      }
    }
    const double elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Checked only between steps, so a time-out of 250 ms ends after about 300 ms.
    if (elapsedMs >= handover.releaseTimeoutMs) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g s", handover.releaseTimeoutMs / 1000);
      error = std::string("the encoder released no frame for ") + seconds;
      return false;
    }
  }
}

}  // namespace

bool D3d11Handover::awaitReleased(D3d11Handover& handover, TextureDevice::Texture ringTexture, std::string& error) {
  Releases& releases = *handover.releases;
  // The lookup adds a zero entry for an unknown texture, which changes the map and so needs the
  // lock; awaitAllReleased counts such an entry as released.
  return await(handover, [&] { return releases.inUse[ringTexture] == 0; }, error);
}

bool D3d11Handover::awaitAllReleased(D3d11Handover& handover, std::string& error) {
  Releases& releases = *handover.releases;
  auto nothingInUse = [&] {
    const auto& inUse = releases.inUse;
    return std::all_of(inUse.begin(), inUse.end(), [](const auto& entry) { return entry.second == 0; });
  };
  return await(handover, nothingInUse, error);
}

}  // namespace tessaro::audio_engine::video
