#pragma once
// The pieces of a model's two-stage worker pipeline: unbounded work queues of owned task records,
// the stage worker loop that runs one record at a time and answers through the record's result slot
// (a promise), the bounded wait for such a result, the watched join, the start and stop of a model's
// pair of workers, and clearQueue. Every text that names a model, stage or queue is the caller's.
//
// A task record is any type with a `result` member of type std::promise<R>. A record destroyed
// before its result was set (its queue emptied, or the workers stopped) leaves its future broken.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "stems/core/logger.h"

namespace tessaro::core {

template <typename Task>
struct WorkQueue {
  std::deque<std::unique_ptr<Task>> tasks;  // enter at the back, leave at the front
  std::mutex mutex;                         // held only to add, take or remove records
  std::condition_variable condition;        // the stage's worker waits on it
};

// A warning the producer logs when a push finds more than `threshold` records queued.
struct QueueSizeWarning {
  std::size_t threshold;
  std::string text;
  std::string suffix;
};

struct StageTexts {
  std::string started;   // DEBUG when the worker starts
  std::string stopping;  // DEBUG when it sees the stop flag
  std::string error;     // ERROR, followed by the message, when a stage throws
};

struct JoinTexts {
  std::string joining;    // DEBUG before the join
  std::string timeout;    // WARNING when the join outlasts the watch
  std::string joined;     // DEBUG when it ended within the watch
  std::string exception;  // ERROR, followed by the message, when the join throws
};

struct ResultWaitTexts {
  std::string timeout;    // ERROR with the segment index when the wait ran out
  std::string deadlock;   // the std::runtime_error's text then
  std::string exception;  // ERROR with the index, ":" and the message of any failure
};

struct WorkerPairTexts {
  std::string initialized;   // DEBUG after both threads started
  std::string startFailure;  // ERROR, followed by the message, when a thread cannot start
  JoinTexts first;
  JoinTexts second;
  std::chrono::milliseconds joinWatch;
};

inline constexpr std::chrono::seconds kResultWaitLimit{30};

// Appends the record and wakes one waiting worker.
template <typename Task>
void push(WorkQueue<Task>& queue, std::unique_ptr<Task> task, const QueueSizeWarning* warning = nullptr) {
  {
    std::lock_guard lock(queue.mutex);
    if (warning != nullptr && queue.tasks.size() > warning->threshold) {
      TSO_STEM_LOG(LogLevel::WARNING, warning->text, static_cast<std::uint64_t>(queue.tasks.size()), warning->suffix);
    }
    queue.tasks.push_back(std::move(task));
  }
  queue.condition.notify_one();
}

// Destroys every queued record (their futures become broken) and logs DEBUG "Cleared <name> queue".
// Never throws: a failure logs "Error clearing <name> queue - ignoring".
template <typename Task>
void clearQueue(std::deque<std::unique_ptr<Task>>& tasks, std::mutex& mutex, const std::string& queueName) noexcept {
  try {
    std::unique_lock lock(mutex);
    while (!tasks.empty()) tasks.pop_front();
    try {
      TSO_STEM_LOG(LogLevel::DEBUG, "Cleared", queueName, "queue");
    } catch (...) {
      lock.unlock();
      TSO_STEM_LOG(LogLevel::DEBUG, "Error clearing", queueName, "queue - ignoring");
    }
  } catch (...) {
    try {
      TSO_STEM_LOG(LogLevel::DEBUG, "Error clearing", queueName, "queue - ignoring");
    } catch (...) {
    }
  }
}

template <typename Task>
void clearQueue(WorkQueue<Task>& queue, const std::string& queueName) noexcept {
  clearQueue(queue.tasks, queue.mutex, queueName);
}

// The stage worker loop: takes records in queue order and moves stage(record) into the record's
// result slot, or the exception it threw. Waits at most a second at a time, so the stop flag is seen
// within about a second; returns once it is set, leaving queued records where they are.
template <typename Task, typename Stage>
void runStageWorker(WorkQueue<Task>& queue, const std::atomic<bool>& stop, Stage stage, const StageTexts& texts) {
  TSO_STEM_LOG(LogLevel::DEBUG, texts.started);
  while (!stop.load()) {
    std::unique_ptr<Task> task;
    {
      std::unique_lock lock(queue.mutex);
      queue.condition.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(1),
                                 [&] { return !queue.tasks.empty() || stop.load(); });
      if (stop.load()) {
        TSO_STEM_LOG(LogLevel::DEBUG, texts.stopping);
        return;
      }
      if (queue.tasks.empty()) continue;
      task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    try {
      task->result.set_value(stage(*task));
    } catch (const std::exception& error) {
      TSO_STEM_LOG(LogLevel::ERROR, texts.error, std::string(error.what()));
      task->result.set_exception(std::current_exception());
    } catch (...) {
      task->result.set_exception(std::current_exception());
    }
  }
}

// Joins the thread, logging the timeout text if the join outlasts `watch`; returns only once the
// thread has ended. A join that throws is logged with the exception text and the stop goes on.
void joinWatched(std::thread& thread, std::chrono::milliseconds watch, const JoinTexts& texts);

// The value of a result slot, or its exception rethrown (a broken slot throws std::future_error);
// std::runtime_error with the deadlock text when nothing arrives within `limit`.
template <typename T>
T waitForResult(std::future<T>& future, std::int64_t segmentIndex, const ResultWaitTexts& texts,
                std::chrono::milliseconds limit = kResultWaitLimit) {
  try {
    if (future.wait_for(limit) == std::future_status::timeout) {
      TSO_STEM_LOG(LogLevel::ERROR, texts.timeout, segmentIndex);
      throw std::runtime_error(texts.deadlock);
    }
    return future.get();
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, texts.exception, segmentIndex, ":", std::string(error.what()));
    throw;
  }
}

// Stops a worker pair: sets the stop flag (returns at once, logging nothing, when it was set
// already), wakes both workers, joins them under the watch, then empties both queues.
template <typename First, typename Second>
void stopWorkerPair(std::atomic<bool>& stop, std::thread& first, std::thread& second, WorkQueue<First>& firstQueue,
                    WorkQueue<Second>& secondQueue, const WorkerPairTexts& texts) {
  bool running = false;
  if (!stop.compare_exchange_strong(running, true)) return;
  firstQueue.condition.notify_all();
  secondQueue.condition.notify_all();
  if (first.joinable()) joinWatched(first, texts.joinWatch, texts.first);
  if (second.joinable()) joinWatched(second, texts.joinWatch, texts.second);
  {
    std::lock_guard lock(firstQueue.mutex);
    firstQueue.tasks.clear();
  }
  std::lock_guard lock(secondQueue.mutex);
  secondQueue.tasks.clear();
}

// Starts a worker pair (stopping a running one first). A thread that cannot start logs the start
// failure, stops the pair and rethrows.
template <typename First, typename Second>
void startWorkerPair(std::atomic<bool>& stop, std::thread& first, std::thread& second, WorkQueue<First>& firstQueue,
                     WorkQueue<Second>& secondQueue, std::function<void()> firstBody, std::function<void()> secondBody,
                     const WorkerPairTexts& texts) {
  if (first.joinable() || second.joinable()) stopWorkerPair(stop, first, second, firstQueue, secondQueue, texts);
  stop.store(false);
  try {
    first = std::thread(std::move(firstBody));
    second = std::thread(std::move(secondBody));
    TSO_STEM_LOG(LogLevel::DEBUG, texts.initialized);
  } catch (const std::exception& error) {
    TSO_STEM_LOG(LogLevel::ERROR, texts.startFailure, std::string(error.what()));
    stopWorkerPair(stop, first, second, firstQueue, secondQueue, texts);
    throw;
  }
}

}  // namespace tessaro::core
