// The message thread, on which all work with the effects library runs: the render thread in
// 'render' mode (the work travels as a task command), the application's thread in 'caller' mode
// (the work is queued and the session's pump turn runs it in Engine::pump).
#include <chrono>
#include <exception>
#include <future>

#include "engine/core/threads/cancelled.h"
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {
namespace {

using Clock = std::chrono::steady_clock;

// The engine whose message-thread work the calling thread runs, if any.
thread_local const Engine::Impl* tMessageThreadOf = nullptr;

class MessageThreadMark {
 public:
  explicit MessageThreadMark(const Engine::Impl* engine) : previous_(tMessageThreadOf) { tMessageThreadOf = engine; }
  ~MessageThreadMark() { tMessageThreadOf = previous_; }
  MessageThreadMark(const MessageThreadMark&) = delete;
  MessageThreadMark& operator=(const MessageThreadMark&) = delete;

 private:
  const Engine::Impl* previous_;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

bool Engine::Impl::onMessageThread() const { return tMessageThreadOf == this; }

void Engine::Impl::markMessageThread() { tMessageThreadOf = this; }

void Engine::Impl::runOnMessageThread(const std::function<void()>& fn, bool interruptible) {
  // The message thread waiting for itself would never return.
  if (onMessageThread()) {
    fn();
    return;
  }
  if (options_.messageThread != kMessageThreadCaller) {
    // The callable's exception stays with the caller: the task's shared state, which the message
    // thread may free, never holds it.
    std::exception_ptr failure;
    bool ran = false;
    std::packaged_task<void()> task([&fn, &failure, &ran] {
      ran = true;
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    std::future<void> done = task.get_future();
    postRender(detail::Task{std::move(task)});
    // Waited for rather than got: getting would free the task's shared state here, where a render
    // thread may be waiting in the caller's place. Its last holder frees it off the render threads.
    done.wait();
    freeLater(std::make_unique<synth::DiscardedThing<std::future<void>>>(std::move(done)));
    if (!ran) throw std::future_error(std::future_errc::broken_promise);
    if (failure) std::rethrow_exception(failure);
    return;
  }
  if (closing()) {
    fn();
    return;
  }
  // The play that asked for this work has been overtaken: nothing runs, and the caller must not
  // go on as if it had.
  if (interruptible && interrupted()) throw core::Cancelled();
  MessageCall call(fn);
  {
    std::lock_guard<std::mutex> lock(messageMutex_);
    messageQueue_.push_back(&call);
  }
  if (options_.events != nullptr) options_.events->messageWorkQueued();

  bool timed = false;
  Clock::time_point waitStart;
  bool abandoned = false;
  while (!call.waitFor(std::chrono::milliseconds(5))) {
    if (onControlThread() && !timed && stopPhase_.load() == 0) {
      timed = true;
      waitStart = Clock::now();
      stopPhase_.store(2);
    }
    const bool closingNow = closing();
    if (!closingNow && !(interruptible && interrupted())) continue;
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(messageMutex_);
      for (auto item = messageQueue_.begin(); item != messageQueue_.end(); ++item) {
        if (MessageCall* const* queued = std::get_if<MessageCall*>(&*item); queued != nullptr && *queued == &call) {
          messageQueue_.erase(item);
          taken = true;
          break;
        }
      }
    }
    // Already taken by the message thread: it will complete.
    if (!taken) continue;
    if (closingNow) {
      call.run();
    } else {
      abandoned = true;
    }
    break;
  }
  if (timed) {
    messageThreadWait_.store(messageThreadWait_.load() + secondsSince(waitStart));
    stopPhase_.store(0);
  }
  if (abandoned) throw core::Cancelled();
  call.rethrowFailure();
}

void Engine::Impl::freeLater(std::unique_ptr<synth::Discarded> thing) {
  std::lock_guard<std::mutex> lock(laterFreesMutex_);
  laterFrees_.handOver(std::move(thing));
}

void Engine::Impl::freeNowElsewhere(std::unique_ptr<synth::Discarded> thing) {
  freeLater(std::move(thing));
  laterFrees_.drain();
}

void Engine::Impl::postToMessageThread(std::function<void()> fn) {
  if (options_.messageThread == kMessageThreadCaller) {
    {
      std::lock_guard<std::mutex> lock(messageMutex_);
      messageQueue_.push_back(std::move(fn));
    }
    if (options_.events != nullptr) options_.events->messageWorkQueued();
    return;
  }
  // Through the control thread, so that posted work runs in order with the control work before it.
  post([this, fn = std::move(fn)] { runOnMessageThread(fn, false); });
}

void Engine::Impl::drainMessageQueue() {
  MessageThreadMark mark(this);
  for (;;) {
    MessageItem item;
    {
      std::lock_guard<std::mutex> lock(messageMutex_);
      if (messageQueue_.empty()) return;
      item = std::move(messageQueue_.front());
      messageQueue_.pop_front();
    }
    if (MessageCall** call = std::get_if<MessageCall*>(&item)) {
      (*call)->run();
    } else {
      std::get<std::function<void()>>(item)();
    }
  }
}

std::function<void()> Engine::Impl::mainLoopTurn() const {
  if (!options_.effects || !options_.effects->pumpMessages) return {};
  return [this, pump = options_.effects->pumpMessages] {
    if (!closing()) pump();
  };
}

void Engine::Impl::pumpMessageThread() {
  if (options_.messageThread != kMessageThreadCaller) return;
  drainMessageQueue();
  MessageThreadMark mark(this);
  refreshPluginStates(false, nullptr);
  retryPluginRemovals();
}

}  // namespace tessaro::audio_engine::engine
