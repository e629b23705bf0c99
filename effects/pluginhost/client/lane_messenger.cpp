/*
 * Matches replies from the plug-in host to requests by message id. A request is entered as a
 * blocking waiter or an asynchronous id before it is sent; receive then hands the reply to the
 * waiter, posts it to the message thread, or treats an unmatched message as a notification or an
 * orphan. One mutex guards both tables and is not held while the sender runs, so a reply can
 * arrive during the send. Requests are refused until open is called, and close ends every wait.
 */
#include "effects/pluginhost/client/lane_messenger.h"

#include <chrono>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"

namespace tessaro {
namespace {

namespace ch = channel;

juce::String typeOf(const Message& message) { return message.getType().toString(); }

// Asked only after the id has matched no request, so a reply to a request is never taken for a
// notification.
bool isNotification(const Message& message) {
  const juce::Identifier type = message.getType();
  return type == ch::onPluginParameterChanged || type == ch::pluginEditorClosed || type == ch::pluginEditorMoved;
}

}  // namespace

LaneMessenger::LaneMessenger(Sender sender) : sendPayload(std::move(sender)) {
  // Made here, once: the reader thread and the callers' threads only copy it.
  selfReference = this;
}

LaneMessenger::~LaneMessenger() {
  close();
  // Deliveries already posted now find no messenger.
  masterReference.clear();
}

void LaneMessenger::open() {
  std::lock_guard<std::mutex> lock(mutex);
  available = true;
}

void LaneMessenger::close() {
  std::set<juce::Uuid> abandoned;
  {
    std::lock_guard<std::mutex> lock(mutex);
    available = false;
    // Waiters are only woken here. Each one removes its own entry, because the Waiter lives on its
    // caller's stack.
    for (const auto& [id, waiter] : waiters) waiter->condition.notify_all();
    // Taken out under the mutex, so that an id is either answered by receive or reported
    // abandoned, not both.
    abandoned.swap(asyncRequests);
    pendingReplies -= std::uint32_t(abandoned.size());
  }
  for (const juce::Uuid& id : abandoned)
    post([id](LaneMessenger& messenger) {
      if (messenger.onAsyncAbandoned) messenger.onAsyncAbandoned(id);
    });
}

bool LaneMessenger::send(const Message& message, const std::vector<int>& handles) {
  return sendPayload && sendPayload(toPayload(message), handles);
}

std::optional<Message> LaneMessenger::sendMessageBlocking(const Message& request, std::int32_t timeoutMs,
                                                          const std::vector<int>& handles) {
  const juce::Uuid id = messageUuidOf(request);
  // The table points to this local, so the entry must be gone before the function returns:
  // receive, waitForReply or the failed-send path erases it.
  Waiter waiter;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!available) {
      unavailableLog.writeToLog(LogLevel::Warn, "The plugin host is not available: " + typeOf(request));
      return std::nullopt;
    }
    // A second entry under the same id would replace the first caller's pointer and leave that
    // caller without its reply.
    if (waiters.count(id) != 0) {
      TSO_LOG(LogLevel::Error, "Message is already waiting for a reply: " + typeOf(request));
      return std::nullopt;
    }
    // Registered before sending, so that a reply arriving while the sender runs is kept.
    waiters[id] = &waiter;
  }
  const bool counts = timeoutMs >= kPendingWorkTimeoutMs;
  if (counts) ++pendingReplies;
  std::optional<Message> result;
  if (send(request, handles)) {
    std::unique_lock<std::mutex> lock(mutex);
    result = waitForReply(lock, waiter, request, timeoutMs);
  } else {
    TSO_LOG(LogLevel::Error, "Failed to send message: " + typeOf(request));
    std::lock_guard<std::mutex> lock(mutex);
    waiters.erase(id);
  }
  if (counts) --pendingReplies;
  return result;
}

// Needs the mutex held through lock. A reply that has arrived wins, even if the deadline has
// passed or the messenger has closed.
std::optional<Message> LaneMessenger::waitForReply(std::unique_lock<std::mutex>& lock, Waiter& waiter,
                                                   const Message& request, std::int32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Tested before the first wait, so a reply that came during the send returns at once; tested
  // again after each wake-up, since a condition may wake without cause.
  while (!waiter.reply && available) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and a busy loop until
    // the deadline.
    waiter.condition.wait_for(lock, std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  }
  // Does nothing when receive has already erased the entry.
  waiters.erase(messageUuidOf(request));
  if (waiter.reply) return waiter.reply;
  if (!available) {
    unavailableLog.writeToLog(LogLevel::Warn, "The plugin host went away while waiting for a reply");
    return std::nullopt;
  }
  TSO_LOG(LogLevel::Error, "Message timeout reached: " + typeOf(request));
  return std::nullopt;
}

bool LaneMessenger::sendMessageAsync(const Message& request) {
  const juce::Uuid id = messageUuidOf(request);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!available) {
      unavailableLog.writeToLog(LogLevel::Warn, "The plugin host is not available: " + typeOf(request));
      return false;
    }
    asyncRequests.insert(id);
    ++pendingReplies;
  }
  if (send(request, {})) return true;
  TSO_LOG(LogLevel::Error, "Failed to send message: " + typeOf(request));
  std::lock_guard<std::mutex> lock(mutex);
  if (asyncRequests.erase(id) == 0) return true;  // a concurrent close reports it abandoned
  --pendingReplies;
  return false;
}

bool LaneMessenger::sendNoReply(const Message& message) { return available && send(message, {}); }

// Runs on the channel's reader thread, so asynchronous replies and notifications are posted and no
// owner callback runs here.
void LaneMessenger::receive(const juce::MemoryBlock& payload) {
  const std::optional<Message> message = readMessage(payload);
  if (!message) {
    TSO_LOG(LogLevel::Error, "Invalid message received from the plugin host");
    return;
  }
  const juce::Uuid id = messageUuidOf(*message);
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto waiting = waiters.find(id); waiting != waiters.end()) {
      waiting->second->reply = *message;
      // Notified with the mutex held: the waiting caller cannot return and destroy its condition
      // until this block is left.
      waiting->second->condition.notify_all();
      waiters.erase(waiting);
      return;
    }
    if (asyncRequests.erase(id) != 0) {
      --pendingReplies;
      post([reply = *message](LaneMessenger& messenger) {
        if (messenger.onAsyncReply) messenger.onAsyncReply(reply);
      });
      return;
    }
  }
  if (isNotification(*message)) {
    post([notification = *message](LaneMessenger& messenger) {
      if (messenger.onNotification) messenger.onNotification(notification);
    });
    return;
  }
  orphanLog.writeToLog(LogLevel::Warn, "Ignoring reply nobody waits for: " + typeOf(*message));
}

// The weak reference is looked up when the delivery runs on the message thread, so one that
// outlives the messenger does nothing.
void LaneMessenger::post(std::function<void(LaneMessenger&)> delivery) {
  juce::MessageManager::callAsync([self = selfReference, delivery = std::move(delivery)] {
    if (LaneMessenger* messenger = self.get()) delivery(*messenger);
  });
}

}  // namespace tessaro
