/*
 * Keeps one shared provider behind a mutex and lets callers open streams or wait for them through
 * it. Callers work on their own shared pointer taken by currentProviders, so a slow open or wait
 * does not hold up an install, and a provider replaced meanwhile lives until they let go.
 */
#include "engine/streaming/registry/stream_registry.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace tessaro::audio_engine::streaming {
namespace {

constexpr std::string_view kStreamScheme = "tso-stream://";
constexpr double kStreamWaitSliceSeconds = 0.25;

struct Registry {
  std::mutex mutex;
  std::shared_ptr<codec::StreamProvider> providers;
};

// Built on first use, which makes it usable from other static initialisers; the language makes
// that first construction thread-safe.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

bool isStreamUrl(std::string_view text) noexcept { return text.substr(0, kStreamScheme.size()) == kStreamScheme; }

void installProviders(std::shared_ptr<codec::StreamProvider> providers) {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  // The previous provider's reference goes while the lock is still held.
  shared.providers = std::move(providers);
}

std::shared_ptr<codec::StreamProvider> currentProviders() {
  Registry& shared = registry();
  std::lock_guard lock(shared.mutex);
  return shared.providers;
}

std::shared_ptr<codec::ByteSource> openStream(const std::string& url, std::string& error) {
  const std::shared_ptr<codec::StreamProvider> providers = currentProviders();
  if (!providers) {
    error = "no streaming sources";
    return nullptr;
  }
  return providers->open(url, error);
}

// The wait is cut into slices so that `stopped` is asked between them: 0.6 seconds become about
// 0.25, 0.25 and 0.1. Being asked before the clock is read, a stop also wins when the time is
// already up.
bool waitForStreamedTrack(const std::string& url, double seconds, const std::function<bool()>& stopped) {
  const std::shared_ptr<codec::StreamProvider> providers = currentProviders();
  if (!providers) throw std::runtime_error("no streaming sources");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (stopped()) return false;
    const double left = std::chrono::duration<double>(limit - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    if (providers->waitReady(url, std::min(left, kStreamWaitSliceSeconds))) return true;
    // A track that became unreadable for good is not waited for any longer.
    if (providers->availability(url, nullptr) == 2) break;
  }
  std::string reason;
  // State 1 brings no failure name worth passing on, so the text for a time-out replaces it; for
  // state 2 the provider's own reason stays.
  if (providers->availability(url, &reason) == 1) reason = "its download did not finish in time";
  throw std::runtime_error("streaming track unavailable: " + reason);
}

}  // namespace tessaro::audio_engine::streaming
