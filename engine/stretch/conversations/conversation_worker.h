#pragma once
// One conversation: its queue of events and the handler that works through them, one at a time in
// the order posted, on a thread of its own or in turns on the pool's executor.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/core/memory/memory_account.h"
#include "engine/stretch/handlers/base_stretch_handler.h"
#include "engine/stretch/events/event_data_in.h"
#include "engine/stretch/handlers/stretch_handler_type.h"
#include "engine/stretch/conversations/stretch_reply_gate.h"

namespace tessaro::audio_engine::stretch {

class StretchExecutor;

class ConversationWorker {
 public:
  // Without an executor the worker starts its thread at once.
  ConversationWorker(std::int32_t id, StretchHandlerType type, std::unique_ptr<BaseStretchHandler> handler,
                     std::shared_ptr<StretchReplyGate> gate, StretchExecutor* executor,
                     std::function<void()> onRequest);
  // Stops the worker, waits until no thread runs it (the event in hand is finished, or ended at
  // its next step after abandon), then destroys the handler and the events still queued.
  ~ConversationWorker();
  ConversationWorker(const ConversationWorker&) = delete;
  ConversationWorker& operator=(const ConversationWorker&) = delete;

  std::int32_t id() const { return id_; }
  StretchHandlerType type() const { return type_; }

  void enqueue(EventDataIn event);
  // One event of the queue, on an executor thread.
  void runOnce();

  // Waits, re-checking every 50 ms, until the queue is empty, the worker stops or its thread ended.
  void waitDrained();
  // The worker takes no further event; the one in hand runs to its end.
  void stop();
  // Throws the queued events away and stops; the request in hand ends at its next step.
  void abandon();
  // Takes the worker out of the executor's queue, if it waits there.
  void unschedule();
  // Waits until no thread runs the worker, or until the deadline; true when none does.
  bool waitIdleUntil(std::chrono::steady_clock::time_point deadline);
  // No further answer or warning of this conversation passes.
  void closeGate();

 private:
  void threadMain();
  // Takes the front event under the lock, moving its bytes from queued to in flight.
  EventDataIn takeFront();
  void finishEvent();
  void runEvent(EventDataIn& event);
  bool idleLocked() const;
  void bookBytes();

  const std::int32_t id_;
  const StretchHandlerType type_;
  std::atomic<bool> stopping_{false};
  // Read by the handler between its process calls.
  std::atomic<bool> abortRequest_{false};
  std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::condition_variable notRunning_;
  std::condition_variable drained_;
  std::deque<EventDataIn> queue_;
  std::unique_ptr<BaseStretchHandler> handler_;
  std::shared_ptr<StretchReplyGate> gate_;
  StretchExecutor* const executor_;
  bool scheduled_ = false;
  bool threadNamed_ = false;
  bool exited_ = false;
  std::int64_t queuedBytes_ = 0;
  std::int64_t inFlightBytes_ = 0;
  core::memory::Account account_;
  const std::function<void()> onRequest_;
  std::thread thread_;
};

}  // namespace tessaro::audio_engine::stretch
