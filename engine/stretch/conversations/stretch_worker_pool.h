#pragma once
// The conversations of one pool by id: each runs on its own worker thread or on the shared
// executor, and every answer of every conversation goes through one reply thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/stretch/conversations/conversation_worker.h"
#include "engine/stretch/events/event_data_in.h"
#include "engine/stretch/events/event_data_out.h"
#include "engine/stretch/conversations/reply_queue.h"
#include "engine/stretch/conversations/stretch_executor.h"
#include "engine/stretch/handlers/stretch_handler_type.h"

namespace tessaro::audio_engine::stretch {

class StretchWorkerPool {
 public:
  using Delivery = std::function<void(EventDataOut&&)>;

  // executorThreads 0: a thread per conversation; above 0: an executor of at most that many
  // threads. Throws std::invalid_argument for a negative count.
  StretchWorkerPool(Delivery deliver, std::int64_t abandonGraceMs, std::function<void()> onRequest,
                    std::int32_t executorThreads);
  ~StretchWorkerPool();
  StretchWorkerPool(const StretchWorkerPool&) = delete;
  StretchWorkerPool& operator=(const StretchWorkerPool&) = delete;

  // Opens a conversation; an id open with the other type is closed (its queue drained) and made
  // again. Throws std::invalid_argument for a type other than élastique or Rubber Band.
  void initialize(std::int32_t id, StretchHandlerType type);
  // Queues an event. A request for an id that is not open is answered with kErrorAnswer; nothing
  // is answered once the pool stops.
  void post(std::int32_t id, EventDataIn event);
  // Removes the conversation once its queue has drained and its last event has run.
  void close(std::int32_t id);
  // Removes the conversations without waiting for their queues; one still inside a request after
  // the grace is left to finish behind a closed gate and joined when the pool goes. Their answers
  // still queued for delivery are dropped.
  bool abandon(const std::vector<std::int32_t>& ids);
  std::vector<std::int32_t> activeIds() const;
  std::vector<std::string> diagnostics() const;
  // Stops the pool: queued events are thrown away, requests in hand end at their next step, no
  // answer is delivered any more, and every worker is joined.
  void shutdown();

  // Stretch threads of the executor started so far (0 without one).
  std::int32_t executorThreadCount() const;

 private:
  std::unique_ptr<BaseStretchHandler> makeHandler(std::int32_t id, StretchHandlerType type,
                                                  const std::shared_ptr<StretchReplyGate>& gate);
  void queueAnswer(EventDataOut answer);
  void addDiagnostic(std::string line);
  void reapLeftRunning();

  std::int64_t abandonGraceMs_;
  std::function<void()> onRequest_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<StretchExecutor> executor_;
  std::unique_ptr<ReplyQueue> replies_;
  mutable std::mutex mutex_;
  std::map<std::int32_t, std::shared_ptr<ConversationWorker>> workers_;
  // Abandoned while still inside a request; joined when they end or the pool goes.
  std::vector<std::shared_ptr<ConversationWorker>> leftRunning_;
  mutable std::mutex diagnosticsMutex_;
  std::vector<std::string> diagnostics_;
};

}  // namespace tessaro::audio_engine::stretch
