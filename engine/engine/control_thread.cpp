// The control thread "tso.ctl": play work one item at a time, in the order queued.
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "engine/core/threads/thread_names.h"
#include "engine/engine/engine_impl.h"

namespace tessaro::audio_engine::engine {

void Engine::Impl::controlLoop() {
  controlThreadId_.store(std::this_thread::get_id());
  core::setThreadName("tso.ctl", "control");
  for (;;) {
    std::function<void()> item;
    {
      std::unique_lock<std::mutex> lock(controlMutex_);
      controlCondition_.wait(lock, [this] { return controlStop_ || !controlQueue_.empty(); });
      // Work queued before the stop flag is still carried out.
      if (controlQueue_.empty()) break;
      item = std::move(controlQueue_.front());
      controlQueue_.pop_front();
    }
    std::string failure;
    try {
      if (!item) throw std::bad_function_call();
      item();
    } catch (const std::exception& error) {
      failure = error.what();
      if (failure.empty()) failure = "an unknown error";
    } catch (...) {
      failure = "an unknown error";
    }
    if (!failure.empty()) {
      addPlayNote(failure);
      setPlayState(kPlayFailed);
    }
  }
  controlExited_.store(true);
}

void Engine::Impl::interrupt(std::function<void(std::uint64_t op)> fn, const std::function<void()>& alongside) {
  if (options_.live.interruptHook) options_.live.interruptHook();
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (alongside) alongside();
    const std::uint64_t op = ++opSequence_;
    interrupt_.store(1);
    controlQueue_.push_back([fn = std::move(fn), op] { fn(op); });
  }
  controlCondition_.notify_one();
  notifyLiveChange();
  wakeRender();
  // A play loop waiting for the next rendered block notices the interrupt too.
  renderProgress_.fetch_add(1);
  renderProgress_.notify_all();
}

void Engine::Impl::post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    controlQueue_.push_back(std::move(fn));
  }
  controlCondition_.notify_one();
}

void Engine::Impl::awaitControlWork(const std::function<bool()>& enough) {
  if (onControlThread()) return;
  // The mark may run after the wait gave up: what it touches lives as long as one of them holds it.
  struct Mark {
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
  };
  std::shared_ptr<Mark> mark;
  {
    std::lock_guard<std::mutex> lock(controlMutex_);
    // A stopping control thread may have ended: nothing would run the mark.
    if (controlStop_) return;
    mark = std::make_shared<Mark>();
    controlQueue_.push_back([mark] {
      std::lock_guard<std::mutex> marked(mark->mutex);
      mark->done = true;
      mark->ran.notify_all();
    });
  }
  controlCondition_.notify_one();
  {
    std::unique_lock<std::mutex> lock(mark->mutex);
    if (!enough) {
      mark->ran.wait(lock, [&] { return mark->done; });
    } else {
      while (!mark->ran.wait_for(lock, std::chrono::milliseconds(2), [&] { return mark->done; })) {
        lock.unlock();
        const bool given = enough();
        lock.lock();
        if (given) break;
      }
    }
  }
  // An export's thread may be waiting here: whichever of the two lets the mark go last, it is freed
  // off the threads that render.
  freeLater(std::make_unique<synth::DiscardedThing<std::shared_ptr<Mark>>>(std::move(mark)));
}

std::uint64_t Engine::Impl::opSequence() const {
  std::lock_guard<std::mutex> lock(controlMutex_);
  return opSequence_;
}

void Engine::Impl::notifyLiveChange() {
  liveChange_.fetch_add(1);
  liveChange_.notify_all();
}

}  // namespace tessaro::audio_engine::engine
