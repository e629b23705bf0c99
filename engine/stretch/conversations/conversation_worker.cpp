/*
 * Runs the events of one conversation strictly one after another, so the handler is never entered
 * by two threads at once. enqueue adds an event and wakes the worker's own thread, or asks the
 * executor for a turn; threadMain and runOnce then share the same steps: takeFront under the lock,
 * runEvent without it, finishEvent under it again. mutex_ guards the queue, the byte counts and
 * the scheduled_ and exited_ flags. Stopping is cooperative: the flags are looked at between
 * events, and abortRequest_ reaches into the one being handled.
 */
#include "engine/stretch/conversations/conversation_worker.h"

#include <optional>
#include <string>
#include <utility>

#include "engine/core/trace/json_members.h"
#include "engine/core/signal/signal_taps.h"
#include "engine/core/threads/thread_category.h"
#include "engine/core/threads/thread_names.h"
#include "engine/core/trace/trace_scope.h"
#include "engine/stretch/conversations/stretch_executor.h"
#include "engine/stretch/handlers/stretch_tap_context.h"

namespace tessaro::audio_engine::stretch {
namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// Counts four bytes per sample over both channels and their preroll: 512 frames left and right
// without preroll make 4 * 1024 = 4096 bytes.
std::int64_t audioBytes(const EventDataIn& event) {
  return 4 * static_cast<std::int64_t>(event.inputLeft.size() + event.inputRight.size() + event.prerollLeft.size() +
                                       event.prerollRight.size());
}

}  // namespace

ConversationWorker::ConversationWorker(std::int32_t id, StretchHandlerType type,
                                       std::unique_ptr<BaseStretchHandler> handler,
                                       std::shared_ptr<StretchReplyGate> gate, StretchExecutor* executor,
                                       std::function<void()> onRequest)
    : id_(id),
      type_(type),
      handler_(std::move(handler)),
      gate_(std::move(gate)),
      executor_(executor),
      account_(core::memory::Category::stretchInputs, core::memory::Kind::heap, 0),
      onRequest_(std::move(onRequest)) {
  handler_->setStopFlag(&abortRequest_);
  if (executor_ == nullptr) thread_ = std::thread([this] { threadMain(); });
}

ConversationWorker::~ConversationWorker() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  workAvailable_.notify_all();
  if (executor_ != nullptr) {
    std::unique_lock lock(mutex_);
    // One unschedule may miss: runOnce keeps scheduled_ set while it unlocks and queues the worker
    // again, so for a moment the worker is in no queue yet still due a turn. Trying again after
    // each wait slice catches it once it is queued.
    while (scheduled_) {
      lock.unlock();
      unschedule();
      lock.lock();
      notRunning_.wait_for(lock, kWaitSlice, [this] { return !scheduled_; });
    }
  } else if (thread_.joinable()) {
    thread_.join();
  }
  // Destroyed only now that no thread can be inside handleEvent.
  handler_.reset();
  gate_.reset();
  account_.release();
}

// Call with mutex_ held, after a change to either byte count, so that the account matches their
// sum.
void ConversationWorker::bookBytes() {
  account_.resize(static_cast<std::uint64_t>(queuedBytes_ + inFlightBytes_));
}

void ConversationWorker::enqueue(EventDataIn event) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queuedBytes_ += audioBytes(event);
    bookBytes();
    queue_.push_back(std::move(event));
    // scheduled_ stays true from here until the queue runs empty or the worker stops, so the
    // worker sits in the executor's queue at most once and two executor threads cannot run it
    // together.
    if (executor_ != nullptr && !scheduled_ && !stopping_) {
      scheduled_ = true;
      schedule = true;
    }
  }
  if (executor_ == nullptr) {
    workAvailable_.notify_one();
  } else if (schedule) {
    // Called after mutex_ is released, so the worker's lock and the executor's are not nested.
    executor_->schedule(this);
  }
}

// The queue must not be empty. With 4000 bytes queued and a front event of 1600, queued falls to
// 2400 and in flight rises to 1600; the booked total stays 4000 until finishEvent brings it to
// 2400.
EventDataIn ConversationWorker::takeFront() {
  EventDataIn event = std::move(queue_.front());
  queue_.pop_front();
  inFlightBytes_ = audioBytes(event);
  queuedBytes_ -= inFlightBytes_;
  bookBytes();
  // Drained means that nothing is left waiting; the event just taken has yet to run.
  if (queue_.empty()) drained_.notify_all();
  return event;
}

void ConversationWorker::finishEvent() {
  inFlightBytes_ = 0;
  bookBytes();
}

void ConversationWorker::threadMain() {
  core::setThreadPriority(core::ThreadPriority::normal);
  core::setThreadName("tso.stretch");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) {
      exited_ = true;
      notRunning_.notify_all();
      drained_.notify_all();
      return;
    }
    if (queue_.empty()) {
      core::trace::mark("park");
      workAvailable_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      core::trace::mark("wake");
      continue;
    }
    {
      // The inner block frees the event's audio before the lock is taken again and before
      // finishEvent takes its bytes off the account.
      EventDataIn event = takeFront();
      lock.unlock();
      runEvent(event);
    }
    lock.lock();
    finishEvent();
  }
}

void ConversationWorker::runOnce() {
  std::unique_lock lock(mutex_);
  if (queue_.empty() || stopping_) {
    // Cleared and announced under the lock, since the destructor may go on to tear the worker down
    // as soon as it sees the flag false.
    scheduled_ = false;
    notRunning_.notify_all();
    return;
  }
  {
    EventDataIn event = takeFront();
    lock.unlock();
    runEvent(event);
  }
  lock.lock();
  finishEvent();
  if (queue_.empty() || stopping_) {
    scheduled_ = false;
    notRunning_.notify_all();
    return;
  }
  lock.unlock();
  // Goes to the back of the executor's queue, so a conversation with many events takes turns with
  // the others instead of holding a thread until it is drained.
  executor_->schedule(this);
}

void ConversationWorker::runEvent(EventDataIn& event) {
  // Only a thread of the worker's own takes the conversation's name, once, at its first event;
  // executor threads serve many conversations and keep theirs.
  if (executor_ == nullptr && !threadNamed_) {
    threadNamed_ = true;
    const std::string id = std::to_string(id_);
    core::setThreadName(core::threadName("stretch", id_), "stretch conversation " + id, "conversation " + id,
                        core::trace::ThreadKind::Stretch);
  }
  const bool request = event.name == kRequestEvent;
  core::trace::Scope scope(request ? "stretch request" : "stretch setup", "conversation", id_, "beat", event.beat);
  if (request && scope.active()) {
    // The flow id holds the conversation in the upper 32 bits and the sequence in the lower:
    // conversation 3, sequence 7 gives 0x300000007.
    scope.flowStart("stretch reply", (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id_)) << 32) |
                                         event.sequence);
  }
  std::optional<StretchTapContext> taps;
  if (request && event.recordTaps && core::trace::tapsActive()) {
    const std::string key = "conversation " + std::to_string(id_);
    const std::string clip = core::trace::keyLabel(key);
    taps.emplace(clip.empty() ? key : clip);
    // Must come before handleEvent, which is handed the event by move. The tap context stays alive
    // across that call so that the pool's answer callback can find it and record the output.
    const bool written = taps->tapPremix(event);
    if (scope.active()) {
      std::string args;
      core::appendJsonString(args, "clip", clip);
      core::appendJsonInteger(args, "inputFrames", event.inputFrames);
      core::appendJsonInteger(args, "outputOffset", event.outputOffset);
      if (written) {
        core::appendJsonString(args, "premixTap", taps->premixFile());
        core::appendJsonInteger(args, "premixFrame", taps->premixFrame());
      }
      scope.arg(args);
    }
  }
  if (request && onRequest_) onRequest_();
  handler_->handleEvent(std::move(event));
  if (taps) {
    std::string args;
    core::appendJsonInteger(args, "outputFrames", taps->outputFrames());
    core::appendJsonNumber(args, "speed", handler_->speed());
    if (scope.active()) scope.arg(args);
    std::string counterArgs;
    core::appendJsonNumber(counterArgs, "speed", handler_->speed());
    core::trace::counter(taps->name() + " speed", std::move(counterArgs));
  }
}

void ConversationWorker::waitDrained() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty() && !stopping_ && !exited_) drained_.wait_for(lock, kWaitSlice);
}

void ConversationWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex although it is atomic; otherwise a thread that has just checked its wait
    // condition could fall asleep after the notification and miss the stop.
    stopping_ = true;
  }
  workAvailable_.notify_all();
  notRunning_.notify_all();
  drained_.notify_all();
}

void ConversationWorker::abandon() {
  // Declared outside the locked block so that the discarded audio is freed without holding the
  // mutex.
  std::deque<EventDataIn> thrownAway;
  {
    std::lock_guard lock(mutex_);
    thrownAway.swap(queue_);
    queuedBytes_ = 0;
    bookBytes();
    drained_.notify_all();
    abortRequest_ = true;
  }
  stop();
}

void ConversationWorker::unschedule() {
  // False from the executor means that the worker is not queued, perhaps because a thread is
  // running it; scheduled_ is then left for runOnce to clear.
  if (executor_ == nullptr || !executor_->unschedule(this)) return;
  std::lock_guard lock(mutex_);
  scheduled_ = false;
  notRunning_.notify_all();
}

bool ConversationWorker::idleLocked() const { return executor_ != nullptr ? !scheduled_ : exited_; }

// A deadline that has already passed makes this a plain poll: it returns the present state without
// waiting.
bool ConversationWorker::waitIdleUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  while (!idleLocked()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    notRunning_.wait_until(lock, std::min(deadline, now + kWaitSlice));
  }
  return true;
}

void ConversationWorker::closeGate() {
  // The handler's callbacks hold this mutex while they queue an answer, so once this returns none
  // of them is halfway through.
  std::lock_guard lock(gate_->mutex);
  gate_->open = false;
}

}  // namespace tessaro::audio_engine::stretch
