/*
 * Keeps one entry per preview id and turns it from requested to ready or failed as the application
 * answers. A request goes out through the bridge, the handler set in the constructor records the
 * answer, wakes waiting callers and tells the listeners, and open hands out a reader once the size
 * is known. The entries are guarded by the mutex in Impl, which is released before the bridge or a
 * listener is called.
 */
#include "engine/streaming/previews/preview_sources.h"

#include <chrono>
#include <utility>

#include "engine/streaming/previews/preview_bytes.h"
#include "engine/streaming/providers/stream_urls.h"

namespace tessaro::audio_engine::streaming {
namespace {

constexpr std::int64_t kRetryAfterFailure = 10'000'000'000;  // nanoseconds

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point after(double seconds) {
  // The cap keeps the cast to clock ticks from overflowing; negative and NaN waits become 0.
  const double bounded = seconds > 0 ? std::min(seconds, 1e9) : 0.0;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(bounded));
}

}  // namespace

std::int32_t PreviewSources::Impl::status(const std::string& url, std::string* message) {
  const std::optional<std::int64_t> id = parsePreviewUrl(url);
  if (!id) {
    if (message != nullptr) *message = "unknownTrack";
    return 2;
  }
  const auto found = previews.find(*id);
  // Status numbers differ from entry states: state 0 or no entry gives 1, state 1 gives 0, and
  // state 2 stays 2. The caller holds the mutex.
  if (found == previews.end() || found->second.state == 0) return 1;
  if (found->second.state == 1) return 0;
  if (message != nullptr) *message = found->second.message.empty() ? "previewUnavailable" : found->second.message;
  return 2;
}

// The new entry is stored before the request goes out, so a second caller gets false. After a
// failure at 3 s, a call at 12 s gives false and one at 13 s resets the entry and gives true.
bool PreviewSources::Impl::shouldRequest(std::int64_t id) {
  auto found = previews.find(id);
  if (found == previews.end()) {
    previews.emplace(id, Entry{});
    return true;
  }
  Entry& entry = found->second;
  if (entry.state != 2 || now() - entry.failedAt < kRetryAfterFailure) return false;
  entry = Entry{};
  return true;
}

void PreviewSources::Impl::answer(std::int64_t id, std::int64_t size, const std::string& message) {
  {
    std::lock_guard lock(mutex);
    auto found = previews.find(id);
    if (found == previews.end()) return;
    Entry& entry = found->second;
    if (size <= 0) {
      entry.state = 2;
      entry.size = 0;
      entry.message = message;
      entry.failedAt = now();
    } else {
      entry.state = 1;
      entry.size = size;
      entry.message.clear();
    }
    changed.notify_all();
  }
  // Outside the mutex, because a listener may call availability, which locks it.
  listeners.notify({std::string(kPreviewUrlPrefix) + std::to_string(id)});
}

PreviewSources::PreviewSources(std::shared_ptr<StreamBridge> bridge, double openWait)
    : impl_(std::make_shared<Impl>()), openWait_(openWait) {
  impl_->bridge = std::move(bridge);
  // A weak pointer, since Impl owns the bridge and the bridge stores this handler: a shared one
  // would form a cycle.
  std::weak_ptr<Impl> weak = impl_;
  impl_->bridge->setPreviewHandler([weak](std::int64_t id, std::int64_t size, const std::string& message) {
    if (const std::shared_ptr<Impl> impl = weak.lock()) impl->answer(id, size, message);
  });
}

PreviewSources::~PreviewSources() { impl_->bridge->setPreviewHandler(nullptr); }

void PreviewSources::request(const std::string& url) {
  const std::optional<std::int64_t> id = parsePreviewUrl(url);
  if (!id) return;
  bool ask = false;
  {
    std::lock_guard lock(impl_->mutex);
    ask = impl_->shouldRequest(*id);
  }
  // Sent unlocked: the sink may answer within the call, and answer takes the same mutex.
  if (ask) impl_->bridge->previewOpen(*id);
}

void PreviewSources::setPriority(const std::string& url, double) { request(url); }

void PreviewSources::needBy(const std::string& url, double) { request(url); }

void PreviewSources::clearNeeds() {}

std::int32_t PreviewSources::availability(const std::string& url, std::string* reason) {
  std::lock_guard lock(impl_->mutex);
  return impl_->status(url, reason);
}

bool PreviewSources::waitReady(const std::string& url, double seconds) {
  request(url);
  std::unique_lock lock(impl_->mutex);
  // A bad URL or a recent failure ends the wait at once, as only status 1 keeps it going.
  impl_->changed.wait_until(lock, after(seconds), [&] { return impl_->status(url, nullptr) != 1; });
  return impl_->status(url, nullptr) == 0;
}

std::shared_ptr<codec::ByteSource> PreviewSources::open(const std::string& url, std::string& error) {
  const std::optional<std::int64_t> id = parsePreviewUrl(url);
  if (!id) {
    error = "not a Beatport preview: " + url;
    return nullptr;
  }
  if (waitReady(url, openWait_)) {
    std::lock_guard lock(impl_->mutex);
    // The mutex was released after the wait, but no method here erases entries, so the lookup
    // finds the id.
    return std::make_shared<PreviewBytes>(impl_->bridge, *id, impl_->previews.at(*id).size);
  }
  std::string message;
  std::lock_guard lock(impl_->mutex);
  error = impl_->status(url, &message) == 2 ? message : "the preview did not come in time";
  return nullptr;
}

std::int32_t PreviewSources::subscribe(codec::StreamListener listener) { return impl_->listeners.add(std::move(listener)); }

void PreviewSources::unsubscribe(std::int32_t id) { impl_->listeners.remove(id); }

}  // namespace tessaro::audio_engine::streaming
