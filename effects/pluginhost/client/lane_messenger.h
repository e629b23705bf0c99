#pragma once
// A lane's request/reply layer on its route of the plug-in host channel. Requests go out through the
// owner's sender; replies are tied to requests by their "messageUuid" alone. Callers may wait for a
// reply with a time-out; asynchronous replies, notifications and abandoned asynchronous requests
// reach the owner's callbacks on the JUCE message thread, never on the channel's reader thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <juce_events/juce_events.h>

#include "effects/pluginhost/client/rate_limited_logger.h"
#include "effects/pluginhost/message.h"

namespace tessaro {

class LaneMessenger {
 public:
  // Puts one frame (payload and descriptors) on the lane's route; true when all of it was written.
  using Sender = std::function<bool(const juce::MemoryBlock& payload, const std::vector<int>& handles)>;

  // Replies to asynchronous requests.
  std::function<void(const Message&)> onAsyncReply;
  // "onPluginParameterChanged", "pluginEditorClosed" and "pluginEditorMoved" from the host.
  std::function<void(const Message&)> onNotification;
  // The id of each asynchronous request that will not be answered because the messenger closed.
  std::function<void(const juce::Uuid&)> onAsyncAbandoned;

  // Blocking requests with at least this time-out count as pending work while they wait.
  static constexpr std::int32_t kPendingWorkTimeoutMs = 10000;

  explicit LaneMessenger(Sender sender);
  ~LaneMessenger();
  LaneMessenger(const LaneMessenger&) = delete;
  LaneMessenger& operator=(const LaneMessenger&) = delete;

  // The host is reachable: requests may go out.
  void open();
  // The host is gone or replaced: waiting callers return empty at once, asynchronous requests are
  // reported abandoned.
  void close();

  // Sends the request and waits for its reply; empty when the host is not available, the request
  // cannot be sent, the wait times out or the host goes away meanwhile. Never from the channel's
  // reader thread, which alone delivers replies.
  std::optional<Message> sendMessageBlocking(const Message& request, std::int32_t timeoutMs,
                                             const std::vector<int>& handles = {});
  // Sends the request and returns at once; its reply arrives through onAsyncReply. False when the
  // caller must treat it as failed.
  bool sendMessageAsync(const Message& request);
  // Sends a one-way message; false, without a log line, when not available or the sender fails.
  bool sendNoReply(const Message& message);

  // One payload of the lane's route, on the channel's reader thread.
  void receive(const juce::MemoryBlock& payload);

  // Asynchronous requests not yet answered and long blocking requests still waiting.
  std::uint32_t pendingReplyCount() const noexcept { return pendingReplies.load(); }

 private:
  struct Waiter {
    std::condition_variable condition;
    std::optional<Message> reply;
  };

  std::optional<Message> waitForReply(std::unique_lock<std::mutex>& lock, Waiter& waiter, const Message& request,
                                      std::int32_t timeoutMs);
  bool send(const Message& message, const std::vector<int>& handles);
  void post(std::function<void(LaneMessenger&)> delivery);

  Sender sendPayload;
  std::atomic<bool> available{false};
  std::atomic<std::uint32_t> pendingReplies{0};
  std::mutex mutex;
  std::map<juce::Uuid, Waiter*> waiters;
  std::set<juce::Uuid> asyncRequests;
  RateLimitedLogger unavailableLog{juce::RelativeTime::seconds(1)};
  RateLimitedLogger orphanLog{juce::RelativeTime::seconds(1)};
  juce::WeakReference<LaneMessenger> selfReference;

  JUCE_DECLARE_WEAK_REFERENCEABLE(LaneMessenger)
};

}  // namespace tessaro
