#include "engine/streaming/registry/stream_registry.h"

#include <mutex>
#include <utility>

namespace tessaro::audio_engine::streaming {
namespace {

constexpr std::string_view kStreamScheme = "tso-stream://";

struct Registry {
  std::mutex mutex;
  std::shared_ptr<codec::StreamProvider> providers;
};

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

}  // namespace tessaro::audio_engine::streaming
