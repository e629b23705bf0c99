/*
 * Routes a call about a URL to the one provider that claims it, while clearing needs and
 * subscribing fan out to the whole list. A URL nobody claims gets an error, state 2 or a silent
 * no-op, depending on the call. One subscription here stands for a list of provider subscriptions,
 * stored by position under an id of its own, so the provider list must keep its order.
 */
#include "engine/streaming/registry/stream_providers.h"

#include <algorithm>
#include <utility>

namespace tessaro::audio_engine::streaming {

StreamProviders::StreamProviders(std::vector<Entry> providers) : providers_(std::move(providers)) {}

// The first match wins, so a longer prefix must stand before a shorter one that it begins with. A
// URL shorter than the prefix compares unequal, and an entry without a provider is passed over.
// The result is owned by the list.
codec::StreamProvider* StreamProviders::find(const std::string& url) const {
  for (const Entry& entry : providers_) {
    if (url.compare(0, entry.prefix.size(), entry.prefix) == 0 && entry.provider) return entry.provider.get();
  }
  return nullptr;
}

std::shared_ptr<codec::ByteSource> StreamProviders::open(const std::string& url, std::string& error) {
  codec::StreamProvider* provider = find(url);
  if (provider == nullptr) {
    error = "no streaming source for " + url;
    return nullptr;
  }
  return provider->open(url, error);
}

std::int32_t StreamProviders::availability(const std::string& url, std::string* reason) {
  codec::StreamProvider* provider = find(url);
  if (provider == nullptr) {
    if (reason != nullptr) *reason = "unknownTrack";
    return 2;
  }
  return provider->availability(url, reason);
}

void StreamProviders::setPriority(const std::string& url, double priority) {
  if (codec::StreamProvider* provider = find(url)) provider->setPriority(url, priority);
}

void StreamProviders::needBy(const std::string& url, double seconds) {
  if (codec::StreamProvider* provider = find(url)) provider->needBy(url, seconds);
}

void StreamProviders::clearNeeds() {
  for (const Entry& entry : providers_) {
    if (entry.provider) entry.provider->clearNeeds();
  }
}

bool StreamProviders::waitReady(const std::string& url, double seconds) {
  codec::StreamProvider* provider = find(url);
  return provider != nullptr && provider->waitReady(url, seconds);
}

std::int32_t StreamProviders::subscribe(codec::StreamListener listener) {
  std::vector<std::int32_t> ids;
  ids.reserve(providers_.size());
  // An empty entry still adds a 0, so that ids[i] keeps belonging to providers_[i] when
  // unsubscribing.
  for (const Entry& entry : providers_) ids.push_back(entry.provider ? entry.provider->subscribe(listener) : 0);
  std::lock_guard lock(mutex_);
  const std::int32_t id = nextSubscription_++;
  subscriptions_.emplace(id, std::move(ids));
  return id;
}

void StreamProviders::unsubscribe(std::int32_t id) {
  std::vector<std::int32_t> ids;
  {
    // The ids are taken out under the lock and used after it, so a second call with the same id
    // finds nothing and returns.
    std::lock_guard lock(mutex_);
    auto found = subscriptions_.find(id);
    if (found == subscriptions_.end()) return;
    ids = std::move(found->second);
    subscriptions_.erase(found);
  }
  const std::size_t count = std::min(ids.size(), providers_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (providers_[i].provider) providers_[i].provider->unsubscribe(ids[i]);
  }
}

}  // namespace tessaro::audio_engine::streaming
