/*
 * Owns the conversations by id and routes events to their workers and answers to the one reply
 * queue. Events go from post to a worker, whose handler answers through the callbacks built in
 * makeHandler; these pass the conversation's gate and reach ReplyQueue through queueAnswer. mutex_
 * guards the map and the list of abandoned workers still running, and is released before waiting
 * on a queue or joining a thread. A conversation ends by close, which lets its queue drain, or by
 * abandon, which waits a limited time; shutdown ends all of them.
 */
#include "engine/stretch/conversations/stretch_worker_pool.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "engine/stretch/handlers/elastique_stretch_handler.h"
#include "engine/stretch/handlers/rubberband_stretch_handler.h"
#include "engine/stretch/handlers/stretch_tap_context.h"

namespace tessaro::audio_engine::stretch {

StretchWorkerPool::StretchWorkerPool(Delivery deliver, std::int64_t abandonGraceMs, std::function<void()> onRequest,
                                     std::int32_t executorThreads)
    : abandonGraceMs_(abandonGraceMs), onRequest_(std::move(onRequest)) {
  if (executorThreads < 0) throw std::invalid_argument("the stretch executor needs 0 or more threads");
  // With 0 no executor exists, and the null pointer passed to the workers makes each start a
  // thread of its own.
  if (executorThreads > 0) executor_ = std::make_unique<StretchExecutor>(executorThreads);
  replies_ = std::make_unique<ReplyQueue>(std::move(deliver), &stopping_);
}

// The order matters: workers go first because their callbacks push into replies_ and their turns
// run on executor_.
StretchWorkerPool::~StretchWorkerPool() {
  shutdown();
  replies_.reset();
  executor_.reset();
}

std::unique_ptr<BaseStretchHandler> StretchWorkerPool::makeHandler(std::int32_t id, StretchHandlerType type,
                                                                   const std::shared_ptr<StretchReplyGate>& gate) {
  // Both callbacks share ownership of the gate, so it stays valid for as long as the handler holds
  // them. The output is tapped before the gate is checked, so a recording also includes answers
  // that a closed gate then drops.
  auto onEvent = [this, gate](EventDataOut answer) {
    if (StretchTapContext* taps = StretchTapContext::active()) taps->tapStretched(answer);
    std::lock_guard lock(gate->mutex);
    if (gate->open) queueAnswer(std::move(answer));
  };
  std::unique_ptr<BaseStretchHandler> handler;
  if (type == StretchHandlerType::rubberBand) {
    handler = std::make_unique<RubberbandStretchHandler>(std::move(onEvent));
  } else {
    handler = std::make_unique<ElastiqueStretchHandler>(std::move(onEvent));
  }
  handler->setWarningCallback([this, gate, id](const std::string& message) {
    std::lock_guard lock(gate->mutex);
    if (gate->open) addDiagnostic("stretch conversation " + std::to_string(id) + ": " + message);
  });
  return handler;
}

void StretchWorkerPool::initialize(std::int32_t id, StretchHandlerType type) {
  if (type != StretchHandlerType::elastique && type != StretchHandlerType::rubberBand) {
    throw std::invalid_argument("stretch conversation " + std::to_string(id) + ": stretcher type " +
                                std::to_string(static_cast<std::int32_t>(type)) +
                                " is neither 1 (elastique) nor 2 (Rubber Band)");
  }
  std::unique_lock lock(mutex_);
  // Looks the id up again after each close, because the lock is released meanwhile and another
  // thread may have opened the same id.
  for (;;) {
    const auto found = workers_.find(id);
    if (found == workers_.end()) break;
    // Opening an id again with the same type keeps the running conversation and its queue.
    if (found->second->type() == type) return;
    lock.unlock();
    close(id);
    lock.lock();
  }
  auto gate = std::make_shared<StretchReplyGate>();
  workers_[id] = std::make_shared<ConversationWorker>(id, type, makeHandler(id, type, gate), gate, executor_.get(),
                                                      onRequest_);
}

void StretchWorkerPool::post(std::int32_t id, EventDataIn event) {
  std::shared_ptr<ConversationWorker> worker;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const auto found = workers_.find(id);
    if (found != workers_.end()) worker = found->second;
  }
  if (worker) {
    // Done outside mutex_; the shared pointer keeps the worker alive even if the id is closed or
    // abandoned at this moment.
    worker->enqueue(std::move(event));
    return;
  }
  // Only a request has a caller waiting for audio, so only it gets an error answer. Tag, sequence,
  // beat and offset are copied back so that the feed can match the answer to its request.
  if (event.name != kRequestEvent) return;
  addDiagnostic("stretch conversation " + std::to_string(id) + " is not open; request " +
                std::to_string(event.sequence) + " was refused");
  EventDataOut answer;
  answer.name = kErrorAnswer;
  answer.conversationId = event.conversationId;
  answer.tag1 = event.tag1;
  answer.sequence = event.sequence;
  answer.beat = event.beat;
  answer.outputOffset = event.outputOffset;
  queueAnswer(std::move(answer));
}

void StretchWorkerPool::queueAnswer(EventDataOut answer) {
  if (!stopping_) replies_->push(std::move(answer));
}

void StretchWorkerPool::addDiagnostic(std::string line) {
  std::lock_guard lock(diagnosticsMutex_);
  diagnostics_.push_back(std::move(line));
}

std::vector<std::string> StretchWorkerPool::diagnostics() const {
  std::lock_guard lock(diagnosticsMutex_);
  return diagnostics_;
}

std::vector<std::int32_t> StretchWorkerPool::activeIds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::int32_t> ids;
  // Abandoned workers that are still running are not listed; they have already left the map.
  for (const auto& [id, worker] : workers_) ids.push_back(id);
  return ids;
}

std::int32_t StretchWorkerPool::executorThreadCount() const { return executor_ ? executor_->threadCount() : 0; }

void StretchWorkerPool::close(std::int32_t id) {
  std::shared_ptr<ConversationWorker> worker;
  {
    std::lock_guard lock(mutex_);
    const auto found = workers_.find(id);
    if (found == workers_.end()) return;
    // Taken out of the map before waiting, so later posts find the id closed and the queue can
    // only run down.
    worker = std::move(found->second);
    workers_.erase(found);
  }
  worker->waitDrained();
  // The last event may still be running here. If this is the last reference, the worker's
  // destructor waits for that event to finish as the function returns.
  worker->stop();
}

void StretchWorkerPool::reapLeftRunning() {
  // Filled under the lock but destroyed after it is released, because destroying a worker can join
  // its thread.
  std::vector<std::shared_ptr<ConversationWorker>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = leftRunning_.begin(); it != leftRunning_.end();) {
      if ((*it)->waitIdleUntil(std::chrono::steady_clock::now())) {
        finished.push_back(std::move(*it));
        it = leftRunning_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool StretchWorkerPool::abandon(const std::vector<std::int32_t>& ids) {
  std::vector<std::shared_ptr<ConversationWorker>> taken;
  {
    std::lock_guard lock(mutex_);
    for (const std::int32_t id : ids) {
      const auto found = workers_.find(id);
      // Unknown ids are skipped, and so is an id listed twice, whose entry is gone the second
      // time.
      if (found == workers_.end()) continue;
      taken.push_back(std::move(found->second));
      workers_.erase(found);
    }
  }
  // All are told to stop before any is waited for, and they share one deadline: three busy
  // conversations with a grace of 1000 ms cost about 1000 ms together, not 3000.
  for (const auto& worker : taken) worker->abandon();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(abandonGraceMs_);
  for (auto& worker : taken) {
    worker->unschedule();
    if (worker->waitIdleUntil(deadline)) {
      worker.reset();
      continue;
    }
    // From here on, whatever the handler still produces is dropped at the gate. This has to
    // precede the discard below, or a late answer could be queued after it.
    worker->closeGate();
    addDiagnostic("stretch conversation " + std::to_string(worker->id()) + " was still in a request " +
                  std::to_string(abandonGraceMs_) + " ms after it was abandoned: its thread was left running");
    std::lock_guard lock(mutex_);
    leftRunning_.push_back(std::move(worker));
  }
  // Nothing of theirs is produced any more; what was answered before goes too.
  replies_->discard(ids);
  reapLeftRunning();
  return true;
}

void StretchWorkerPool::shutdown() {
  // Set first, so that queueAnswer and the reply thread drop answers while the workers wind down.
  stopping_ = true;
  std::vector<std::shared_ptr<ConversationWorker>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, worker] : workers_) all.push_back(std::move(worker));
    workers_.clear();
    for (auto& worker : leftRunning_) all.push_back(std::move(worker));
    leftRunning_.clear();
  }
  for (const auto& worker : all) worker->abandon();
  // Waits for a callback already in progress; the answers still queued are skipped.
  replies_->waitIdle();
  // Unlike abandon this has no deadline: each worker's destructor waits until its current event
  // has ended.
  all.clear();
}

}  // namespace tessaro::audio_engine::stretch
