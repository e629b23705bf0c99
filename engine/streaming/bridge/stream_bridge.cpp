/*
 * Matches requests that go out through the sink with the answers that come back by id. A waiting
 * request is entered in the pending map, posted, then sleeps on the condition variable until
 * answerBytes fills its record, the bridge closes or time runs out. Sign-in, event and load
 * answers may change state under the main mutex and then reach the client's callbacks under the
 * event mutex, which is taken first wherever both are held. A process-wide slot lets code without
 * a bridge pointer find the live one.
 */
#include "engine/streaming/bridge/stream_bridge.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "engine/streaming/bridge/stream_bridge_impl.h"

namespace tessaro::audio_engine::streaming {
namespace {

constexpr std::int64_t kNotYet = -2;

// The raw owner pointer marks the slot as taken, while the weak pointer keeps the slot from
// extending the state's life. Both are guarded by this mutex, not the bridge's.
struct Registration {
  std::mutex mutex;
  std::weak_ptr<StreamBridge::Impl> bridge;
  const StreamBridge::Impl* owner = nullptr;
};

Registration& registration() {
  static Registration instance;
  return instance;
}

}  // namespace

std::shared_ptr<StreamBridge::Impl> StreamBridge::Impl::registered() {
  Registration& slot = registration();
  std::lock_guard lock(slot.mutex);
  return slot.owner != nullptr ? slot.bridge.lock() : nullptr;
}

// The closed flag is read under the lock but the sink runs without it, so a sink may answer at
// once on the same thread. A request that passed the check can still go out just after a close.
void StreamBridge::Impl::post(const BridgeRequest& request) {
  {
    std::lock_guard lock(mutex);
    if (closed) return;
  }
  try {
    if (sink) sink(request);
  } catch (...) {
    // The request is lost; its waiter, if any, runs into its time-out.
  }
}

std::shared_ptr<PendingRequest> StreamBridge::Impl::request(BridgeRequest request) {
  auto waiting = std::make_shared<PendingRequest>();
  waiting->requested = std::max<std::int64_t>(request.count, 0);
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex);
    if (closed) {
      waiting->done = true;
      waiting->result = -1;
      return waiting;
    }
    id = nextId++;
    request.id = id;
    // Entered before posting, because the answer may arrive while the sink is still running and
    // would be ignored if its id were unknown.
    pending.emplace(id, waiting);
  }
  post(request);
  std::unique_lock lock(mutex);
  // The time starts once the sink has returned. With a time-out of 0 the wait is skipped, so only
  // an answer that is already in counts.
  if (timeout > 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    changed.wait_until(lock, deadline, [&] { return waiting->done || closed; });
  }
  // Dropping the id makes a late answer find nothing. An answer that did arrive wins over a close,
  // since done is tested first.
  pending.erase(id);
  if (waiting->done) return waiting;
  if (closed) {
    waiting->done = true;
    waiting->result = -1;
    return waiting;
  }
  return nullptr;
}

void StreamBridge::Impl::failPending() {
  for (auto& [id, waiting] : pending) {
    waiting->done = true;
    waiting->result = -1;
  }
  changed.notify_all();
}

StreamBridge::StreamBridge(RequestSink sink, double timeoutSeconds)
    : impl_(std::make_shared<Impl>(std::move(sink), timeoutSeconds)) {
  Registration& slot = registration();
  std::lock_guard lock(slot.mutex);
  // Throwing here means this object's destructor never runs, so the bridge that holds the slot
  // keeps it.
  if (slot.owner != nullptr) throw std::logic_error("one stream bridge per process");
  slot.owner = impl_.get();
  slot.bridge = impl_;
}

StreamBridge::~StreamBridge() {
  {
    Registration& slot = registration();
    std::lock_guard lock(slot.mutex);
    if (slot.owner == impl_.get()) {
      slot.owner = nullptr;
      slot.bridge.reset();
    }
  }
  // An app client still attached keeps the state alive; nobody can answer it any more.
  close();
}

void StreamBridge::post(const BridgeRequest& request) { impl_->post(request); }

std::shared_ptr<PendingRequest> StreamBridge::request(BridgeRequest request) { return impl_->request(request); }

void StreamBridge::answerBytes(std::int64_t id, std::int64_t result, const void* data, std::size_t length, bool eof) {
  std::lock_guard lock(impl_->mutex);
  auto found = impl_->pending.find(id);
  if (found == impl_->pending.end() || found->second->done) return;
  PendingRequest& waiting = *found->second;
  if (result >= 0) {
    // The stored result is the count kept, not the one passed in: with 100 requested, 150 sent and
    // eof set, 100 bytes stay, the result is 100 and eof turns false. Null data keeps 0 bytes.
    const std::size_t kept = data != nullptr ? std::min<std::size_t>(length, static_cast<std::size_t>(waiting.requested)) : 0;
    const auto* first = static_cast<const std::uint8_t*>(data);
    if (kept > 0) waiting.bytes.assign(first, first + kept);
    waiting.result = static_cast<std::int64_t>(kept);
    // Bytes cut off the answer's tail no longer reach the end of the data.
    waiting.eof = eof && kept == length;
  } else {
    waiting.result = result;
    waiting.eof = eof;
  }
  waiting.done = true;
  impl_->changed.notify_all();
}

void StreamBridge::answerSignedIn(bool signedIn, std::int32_t maximumDecks, const std::string& message) {
  std::int32_t code = 1;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->signedIn = signedIn;
    if (signedIn) {
      impl_->maximumDecks = std::max<std::int32_t>(maximumDecks, 0);
      // Code 0 is a sign-in with at least one deck, 2 a sign-in with none, and 1 no sign-in.
      code = maximumDecks > 0 ? 0 : 2;
    } else {
      impl_->maximumDecks = 0;
    }
  }
  notifyClient(code, message);
}

void StreamBridge::answerEvent(std::int32_t code, const std::string& message) {
  if (code == 1 || code == 5) {
    std::lock_guard lock(impl_->mutex);
    impl_->signedIn = false;
  }
  notifyClient(code, message);
}

void StreamBridge::answerLoad(std::int64_t track, std::int32_t status, std::int64_t total, std::int64_t downloaded,
                              const std::string& message) {
  // Held through the callback, as in notifyClient, and not recursive: a client callback must not
  // lead back, on the same thread, into a call that takes it.
  std::lock_guard events(impl_->eventMutex);
  AppClientStream* stream = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->client == nullptr) return;
    // Searched from the back, so when several open streams share a track, the last one in the list
    // gets the progress.
    for (auto record = impl_->clientStreams.rbegin(); record != impl_->clientStreams.rend(); ++record) {
      if (!(*record)->closed && (*record)->track == track) {
        stream = record->get();
        break;
      }
    }
    if (stream == nullptr) return;
    stream->status = status;
    if (total > 0) stream->total = total;
    stream->downloaded = downloaded;
    stream->text = message;
  }
  // Records stay in the list until their client is destroyed, which waits for this delivery.
  if (stream->onProgress != nullptr) {
    stream->onProgress(stream->user, reinterpret_cast<BpsStream*>(stream), status, total, downloaded);
  }
}

void StreamBridge::answerPreview(std::int64_t previewId, std::int64_t size, const std::string& message) {
  PreviewHandler handler;
  {
    std::lock_guard lock(impl_->mutex);
    // Copied so that it can run unlocked; a handler replaced at this moment may therefore still
    // get this one answer.
    handler = impl_->previewHandler;
  }
  if (handler) handler(previewId, size, message);
}

void StreamBridge::close() {
  std::lock_guard lock(impl_->mutex);
  impl_->closed = true;
  impl_->changed.notify_all();
}

void StreamBridge::setPreviewHandler(PreviewHandler handler) {
  PreviewHandler previous;  // freed after the lock: what it holds may take locks of its own
  std::lock_guard lock(impl_->mutex);
  previous = std::exchange(impl_->previewHandler, std::move(handler));
}

void StreamBridge::notifyClient(std::int32_t code, const std::string& message) {
  std::lock_guard events(impl_->eventMutex);
  BpsEventCallback onEvent = nullptr;
  void* user = nullptr;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->client == nullptr) return;
    onEvent = impl_->client->onEvent;
    user = impl_->client->user;
  }
  if (onEvent != nullptr) onEvent(user, code, message.c_str());
}

void StreamBridge::previewOpen(std::int64_t previewId) {
  BridgeRequest request;
  request.kind = BridgeRequest::previewOpen;
  request.track = previewId;
  impl_->post(request);
}

std::int64_t StreamBridge::previewRead(std::int64_t previewId, std::int64_t offset, void* buffer, std::int64_t count,
                                       bool* endOfData) {
  if (endOfData != nullptr) *endOfData = false;
  if (buffer == nullptr || count < 0 || offset < 0) return -1;
  if (count == 0) return 0;
  BridgeRequest request;
  request.kind = BridgeRequest::previewRead;
  request.track = previewId;
  request.offset = offset;
  request.count = count;
  const std::shared_ptr<PendingRequest> answer = impl_->request(request);
  if (!answer) return kNotYet;
  // The application may send -2 itself to say the bytes are not there yet; every other negative
  // result is folded into -1.
  if (answer->result < 0) return answer->result == kNotYet ? kNotYet : -1;
  const std::int64_t copied = std::min<std::int64_t>(static_cast<std::int64_t>(answer->bytes.size()), count);
  if (copied > 0) std::memcpy(buffer, answer->bytes.data(), static_cast<std::size_t>(copied));
  if (endOfData != nullptr) *endOfData = answer->eof && copied == static_cast<std::int64_t>(answer->bytes.size());
  return copied;
}

}  // namespace tessaro::audio_engine::streaming
