#include "engine/stems/service/helper/helper_process.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "engine/core/system/child_process.h"
#include "engine/core/system/exception_text.h"
#include "engine/core/system/files.h"
#include "engine/core/threads/thread_names.h"
#include "engine/stems/service/helper/helper_line.h"
#include "platform/os/channels/wake_event.h"

namespace tessaro::audio_engine::stems {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kProtocol = 1;
constexpr auto kPoll = std::chrono::milliseconds(50);
// How long a killed worker may take to be gone, when its grace has passed already.
constexpr auto kKilledExitWait = std::chrono::seconds(1);
// Limits beyond this (about 30 years) are as good as none, and keep deadlines from overflowing.
constexpr std::int64_t kLongestLimitMs = std::int64_t{1} << 40;

Clock::time_point after(Clock::time_point from, std::int64_t ms) {
  return from + std::chrono::milliseconds(std::clamp<std::int64_t>(ms, 0, kLongestLimitMs));
}

std::string lineOf(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

HelperProcess::Reply failure(std::string code, std::string message) {
  return {false, nullptr, std::move(code), std::move(message)};
}

}  // namespace

struct HelperProcess::Impl {
  explicit Impl(Options given) : options(std::move(given)) {}

  Options options;
  std::mutex requestMutex;
  mutable std::mutex stateMutex;
  std::condition_variable replyArrived;
  // Shared with the reader threads and with writers that run without the lock, so that a stop on
  // another thread never frees the child under them.
  std::shared_ptr<core::ChildProcess> child;
  // Ends the readers' reads: a process the worker left behind can hold its output and error
  // open, and write on, after the worker itself has gone.
  std::shared_ptr<platform::os::WakeEvent> readersWake;
  std::int32_t readersRunning = 0;
  std::thread outputReader;
  std::thread errorReader;
  bool alive = false;
  json hello;
  std::deque<Clock::time_point> deaths;
  std::string unavailableReason;
  std::uint64_t nextId = 0;
  std::int64_t currentId = -1;
  std::optional<json> reply;
  const EventCallback* onEvent = nullptr;
  bool progressSeen = false;
  Clock::time_point lastActivity;

  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  std::uint64_t takeId() { return ++nextId; }

  bool ownerStopping() const { return options.stopping && options.stopping->load(); }

  // Writes one line with the lock released; false when the child's input is gone.
  bool writeLine(std::unique_lock<std::mutex>& lock, const json& value) {
    const std::shared_ptr<core::ChildProcess> target = child;
    if (!target) return false;
    const std::string line = lineOf(value);
    lock.unlock();
    const bool written = target->write(line.data(), line.size());
    lock.lock();
    return written;
  }

  Reply start(std::unique_lock<std::mutex>& lock);
  Reply exchange(std::unique_lock<std::mutex>& lock, json request, const EventCallback* events,
                 const std::atomic<bool>* cancelled, std::int64_t beforeProgressMs, std::int64_t afterProgressMs);
  // Kills the worker and ends the readers: they read on to the end of the worker's streams until
  // readersDeadline (the grace from now when none is given), and no longer.
  void stop(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> readersDeadline = std::nullopt);
  void recordDeath();
  void handleLine(const std::string& line);
  void readOutput(const std::shared_ptr<core::ChildProcess>& process,
                  const std::shared_ptr<platform::os::WakeEvent>& wake);
  void readErrors(const std::shared_ptr<core::ChildProcess>& process,
                  const std::shared_ptr<platform::os::WakeEvent>& wake);
  void readerEnded();
};

HelperProcess::Reply HelperProcess::Impl::start(std::unique_lock<std::mutex>& lock) {
  stop(lock);
  try {
    readersWake = std::make_shared<platform::os::WakeEvent>(platform::os::ResetMode::manual);
    child = std::make_shared<core::ChildProcess>(options.program, options.arguments);
    alive = true;
    // The lock is held: a reader that ends at once waits for it before it counts itself out.
    outputReader = std::thread([this, process = child, wake = readersWake] { readOutput(process, wake); });
    ++readersRunning;
    errorReader = std::thread([this, process = child, wake = readersWake] { readErrors(process, wake); });
    ++readersRunning;
  } catch (const std::exception& error) {
    unavailableReason = error.what();
    stop(lock);
    return failure("unavailable", unavailableReason);
  }

  Reply greeting = exchange(lock, json{{"cmd", "hello"}}, nullptr, nullptr, options.helloTimeoutMs,
                            options.helloTimeoutMs);
  if (!greeting.ok) return greeting;

  const std::int64_t protocol = helloProtocol(greeting.result);
  if (protocol == kProtocol) {
    hello = greeting.result;
    std::string program;
    try {
      program = core::pathToUtf8(options.program);
    } catch (...) {
      program = options.program.string();
    }
    log("[tso-stems supervisor] started " + program + ", " + greeting.result.dump(-1, ' ', false,
                                                                                      json::error_handler_t::replace));
    return greeting;
  }
  unavailableReason = "the stem helper speaks protocol " + std::to_string(protocol) + ", not " +
                      std::to_string(kProtocol);
  stop(lock);
  return failure("unavailable", unavailableReason);
}

HelperProcess::Reply HelperProcess::Impl::exchange(std::unique_lock<std::mutex>& lock, json request,
                                                   const EventCallback* events, const std::atomic<bool>* cancelled,
                                                   std::int64_t beforeProgressMs, std::int64_t afterProgressMs) {
  const std::uint64_t id = takeId();
  request["id"] = id;
  currentId = static_cast<std::int64_t>(id);
  reply.reset();
  onEvent = events != nullptr && *events ? events : nullptr;
  progressSeen = false;
  lastActivity = Clock::now();

  const bool written = writeLine(lock, request);
  std::string code;
  std::string message;
  bool cancelSent = false;
  std::optional<Clock::time_point> stopDeadline;
  std::optional<Clock::time_point> exitedAt;
  if (!reply) {
    while (written && alive) {
      // A worker that has exited while its output stays open (held by a process it left behind)
      // has the grace to be read to the end; then its request ends as a crash.
      if (!exitedAt && child && child->waitUntil(Clock::now())) exitedAt = Clock::now();
      if (exitedAt && Clock::now() >= after(*exitedAt, options.shutdownGraceMs) && readersWake) readersWake->signal();
      if (!stopDeadline && ownerStopping()) stopDeadline = after(Clock::now(), options.shutdownGraceMs);
      if (stopDeadline && Clock::now() >= *stopDeadline) {
        // The owner's stop is not held up by a worker that does not answer (one that is stopped, say).
        currentId = -1;
        onEvent = nullptr;
        stop(lock, *stopDeadline);
        return failure("CANCELLED", "Cancelled");
      }
      const std::int64_t limit = progressSeen ? afterProgressMs : beforeProgressMs;
      const Clock::time_point deadline = after(lastActivity, limit);
      if (Clock::now() >= deadline) {
        code = "timeout";
        message = "the stem helper made no progress for " + std::to_string(limit / 1000) + " s";
        if (child) child->kill();
        break;
      }
      if (cancelled != nullptr && cancelled->load() && !cancelSent) {
        writeLine(lock, json{{"cmd", "cancel"}, {"id", takeId()}, {"target", id}});
        cancelSent = true;
      } else {
        replyArrived.wait_until(lock, std::min({Clock::now() + kPoll, deadline, stopDeadline.value_or(deadline)}));
      }
      if (reply) break;
    }
  }
  currentId = -1;
  onEvent = nullptr;

  if (reply) {
    json answer = std::move(*reply);
    reply.reset();
    return readReply(std::move(answer));
  }

  if (code.empty()) {
    code = "crashed";
    message = "the stem helper exited during the request";
  }
  log("[tso-stems supervisor] " + code + ": " + message);
  recordDeath();
  stop(lock);
  return failure(std::move(code), std::move(message));
}

void HelperProcess::Impl::stop(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> readersDeadline) {
  if (!child) return;
  const Clock::time_point deadline = readersDeadline.value_or(after(Clock::now(), options.shutdownGraceMs));
  std::shared_ptr<core::ChildProcess> process = std::move(child);
  const std::shared_ptr<platform::os::WakeEvent> wake = std::move(readersWake);
  std::thread output = std::move(outputReader);
  std::thread errors = std::move(errorReader);
  alive = false;
  hello = json();
  lock.unlock();
  process->kill();
  // Gone, and reaped, before the readers stop: what it wrote last is read first.
  process->waitUntil(std::max(deadline, Clock::now() + kKilledExitWait));
  lock.lock();
  // Waiting releases the lock, which the readers take to finish.
  replyArrived.wait_until(lock, deadline, [this] { return readersRunning == 0; });
  lock.unlock();
  if (wake) wake->signal();
  if (output.joinable()) output.join();
  if (errors.joinable()) errors.join();
  process.reset();
  lock.lock();
}

void HelperProcess::Impl::recordDeath() {
  const Clock::time_point now = Clock::now();
  deaths.push_back(now);
  const auto window = std::chrono::seconds(std::clamp<std::int64_t>(options.deathWindowSeconds, 0, kLongestLimitMs));
  while (!deaths.empty() && now - deaths.front() > window) deaths.pop_front();
  if (deaths.size() >= static_cast<std::size_t>(std::max(options.maxDeaths, 0))) {
    unavailableReason = "the stem helper died " + std::to_string(deaths.size()) + " times within " +
                        std::to_string(options.deathWindowSeconds) + " s";
  }
}

void HelperProcess::Impl::handleLine(const std::string& line) {
  HelperLine read = readHelperLine(line);
  switch (read.kind) {
    case HelperLine::Kind::notProtocol:
    case HelperLine::Kind::unloaded: log(read.logLine); return;
    case HelperLine::Kind::ignored: return;
    case HelperLine::Kind::event: {
      const EventCallback* callback = nullptr;
      {
        std::lock_guard lock(stateMutex);
        if (!read.id || *read.id != currentId) return;
        progressSeen = true;
        lastActivity = Clock::now();
        callback = onEvent;
      }
      // Without the lock; the next line is read only after it returns, so a request's events all
      // come before its reply.
      if (callback != nullptr) (*callback)(read.object);
      return;
    }
    case HelperLine::Kind::reply: {
      std::lock_guard lock(stateMutex);
      if (!read.id || *read.id != currentId) return;
      reply = std::move(read.object);
      replyArrived.notify_all();
      return;
    }
  }
}

void HelperProcess::Impl::readerEnded() {
  --readersRunning;
  replyArrived.notify_all();
}

void HelperProcess::Impl::readOutput(const std::shared_ptr<core::ChildProcess>& process,
                                     const std::shared_ptr<platform::os::WakeEvent>& wake) {
  core::setThreadName("tso.stems.out");
  try {
    process->readLines(core::ChildProcess::Stream::out, *wake, [this](std::string line) { handleLine(line); });
  } catch (...) {
    // Ends as if the output had ended: the request in flight ends as a crash and the child is stopped.
    const std::string text = core::exceptionText(std::current_exception());
    try {
      log("[tso-stems supervisor] the output reader stopped: " + text);
    } catch (...) {
    }
  }
  std::lock_guard lock(stateMutex);
  alive = false;
  readerEnded();
}

void HelperProcess::Impl::readErrors(const std::shared_ptr<core::ChildProcess>& process,
                                     const std::shared_ptr<platform::os::WakeEvent>& wake) {
  core::setThreadName("tso.stems.err");
  try {
    process->readLines(core::ChildProcess::Stream::err, *wake, [this](std::string line) { log(line); });
  } catch (...) {
    const std::string text = core::exceptionText(std::current_exception());
    try {
      log("[tso-stems supervisor] the log reader stopped: " + text);
    } catch (...) {
    }
  }
  std::lock_guard lock(stateMutex);
  readerEnded();
}

HelperProcess::HelperProcess(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HelperProcess::~HelperProcess() {
  shutdown(impl_->options.shutdownGraceMs);
  std::unique_lock lock(impl_->stateMutex);
  impl_->stop(lock);
}

HelperProcess::Reply HelperProcess::request(json request, const EventCallback* onEvent,
                                            const std::atomic<bool>* cancelled) {
  std::lock_guard serial(impl_->requestMutex);
  std::unique_lock lock(impl_->stateMutex);
  if (impl_->ownerStopping()) return failure("CANCELLED", "Cancelled");
  if (!impl_->unavailableReason.empty()) return failure("unavailable", impl_->unavailableReason);
  if (!impl_->child || !impl_->alive) {
    Reply started = impl_->start(lock);
    if (!started.ok) return started;
  }
  if (cancelled != nullptr && cancelled->load()) return failure("CANCELLED", "Cancelled");
  return impl_->exchange(lock, std::move(request), onEvent, cancelled, impl_->options.stallBeforeProgressMs,
                         impl_->options.stallAfterProgressMs);
}

bool HelperProcess::available() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->unavailableReason.empty();
}

std::string HelperProcess::unavailableReason() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->unavailableReason;
}

bool HelperProcess::running() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->child != nullptr && impl_->alive;
}

void HelperProcess::shutdown(std::int64_t graceMs) {
  std::unique_lock lock(impl_->stateMutex);
  if (!impl_->child) return;
  const Clock::time_point deadline = after(Clock::now(), graceMs);
  if (impl_->alive) {
    impl_->writeLine(lock, json{{"cmd", "shutdown"}, {"id", impl_->takeId()}});
    if (graceMs > 0) impl_->replyArrived.wait_until(lock, deadline, [this] { return !impl_->alive; });
  }
  if (impl_->currentId == -1) {
    impl_->stop(lock, deadline);
  } else if (impl_->alive && impl_->child) {
    impl_->child->kill();
  }
}

}  // namespace tessaro::audio_engine::stems
