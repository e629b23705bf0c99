/*
 * Listens on a named channel, starts the analysis program as a child and talks to it over the
 * connection that child makes. The process and its channel are watched separately: the process
 * descriptor tells when the program has ended, while the channel delivers frames and its own end
 * through onMessage and onDisconnected. Atomics carry the state that those callbacks share with
 * callers: whether the program counts as running, whether its end was asked for, and since when a
 * ping has waited. The message handler must be set before spawn, and the sends return false until
 * spawn has made the channel.
 */
#include "analysis-addon/process/process_handle.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "analysis/ipc/exception.h"
#include "analysis/ipc/logger.h"
#include "analysis/ipc/messages.h"
#include "analysis/ipc/views_block_name.h"
#include "platform/os/memory/shared_memory.h"
#include "platform/os/descriptors/descriptor_io.h"
#include "platform/os/channels/named_channel.h"

extern char** environ;

namespace tessaro::inference::manager {
namespace {

constexpr std::chrono::milliseconds kShutdownGrace{1000};

template <typename... Args>
void log(Logger::Level level, std::string_view format, const Args&... args) {
  Logger::instance().log(level, format, args...);
}

// Steady, so a change of the wall clock can't make a ping look overdue.
std::int64_t steadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Eight hex digits of a random draw follow the session: session "s1" with a draw of 47 gives
// "tso-s1-0000002f".
std::string drawPipeName(const std::string& sessionId) {
  std::random_device device;
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(device()));
  return "tso-" + sessionId + "-" + digits;
}

}  // namespace

// Works byte by byte, so a non-ASCII character loses all its bytes: "ann lee#1" becomes "annlee1".
// The limit counts kept characters, not those read, and the result may be empty.
std::string sanitizeUserId(const std::string& userId) {
  std::string kept;
  for (const char c : userId) {
    if (kept.size() == 128) break;
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == ':' || c == '@' || c == '_' || c == '|';
    if (allowed) kept += c;
  }
  return kept;
}

// Uses the overload that reports through an error code: a process that is already gone or may not
// be inspected gives the plain "pid N" instead of an exception.
std::string describePeerProcess(pid_t pid) {
  std::string text = "pid " + std::to_string(pid);
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (!error) text += " (" + program.string() + ")";
  return text;
}

// The name is built from options_, since the parameter has been moved from by then; this relies on
// options_ being declared before pipeName_.
ProcessHandle::ProcessHandle(WorkerOptions options)
    : options_(std::move(options)), pipeName_(drawPipeName(options_.sessionId)) {}

ProcessHandle::~ProcessHandle() {
  // The program is collected here, never left to a reaper thread of its child process: that thread
  // would run this library's code, which the runtime unloads with the last environment that loaded
  // the add-on. A program asked to shut down is first given a moment to end on its own.
  if (process_ && !process_->exitStatus()) {
    // Without an earlier stop request the grace is skipped and the program is killed at once. With
    // one, a program that outlasts the grace is killed too.
    if (!(stopRequested_.load() && collectProgram(kShutdownGrace))) {
      terminate();
      waitForExit();
    }
  }
  if (channel_) channel_->close();
  messageHandler = nullptr;
  // The channel calls back into this object, so it goes first. Left to the implicit destruction,
  // it would outlive the atomics that onDisconnected writes, as they are declared after it.
  channel_.reset();
}

std::vector<std::string> ProcessHandle::arguments() const {
  std::vector<std::string> arguments = {
      "--session=" + options_.sessionId, "--pipe=" + pipeName_,
      "--watchdog-timeout=" + std::to_string(options_.watchdogTimeoutMs),
      "--lane-concurrency=" + std::to_string(options_.laneConcurrency)};
  if (!options_.laneConcurrencyByModule.empty()) {
    // Modules a with 2 and b with 1 give "--lane-concurrency-map=a:2,b:1".
    std::string map;
    for (const auto& [name, count] : options_.laneConcurrencyByModule) {
      if (!map.empty()) map += ",";
      map += name + ":" + std::to_string(count);
    }
    arguments.push_back("--lane-concurrency-map=" + map);
  }
  arguments.push_back("--log-level=" + options_.logLevel);
  if (!options_.modelsDir.empty()) arguments.push_back("--models=" + options_.modelsDir);
  if (const std::string user = sanitizeUserId(options_.userId); !user.empty()) arguments.push_back("--user-id=" + user);
  if (!options_.computeDevice.empty()) arguments.push_back("--compute-device=" + options_.computeDevice);
  return arguments;
}

std::optional<std::vector<std::string>> ProcessHandle::environment() const {
  if (options_.librariesDir.empty()) return std::nullopt;
  std::vector<std::string> entries;
  std::string oldPath;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.rfind("LD_LIBRARY_PATH=", 0) == 0) {
      // 16 is the length of "LD_LIBRARY_PATH=". The old entry is left out of the copy, so the one
      // added at the end is the sole definition.
      oldPath = std::string(text.substr(16));
      continue;
    }
    entries.emplace_back(text);
  }
  // An empty entry would add the working folder to the search path, so none is written.
  entries.push_back("LD_LIBRARY_PATH=" + options_.librariesDir + (oldPath.empty() ? "" : ":" + oldPath));
  return entries;
}

void ProcessHandle::spawn(std::chrono::milliseconds connectTimeout) {
  log(Logger::Level::Info, "Spawning worker: session={}, binary={}", options_.sessionId, options_.workerBinary);
  platform::os::NamedChannelServer server;
  try {
    server = platform::os::NamedChannelServer::listen(pipeName_);
  } catch (const std::system_error& error) {
    throw IpcError("CreateNamedPipe failed: " + std::to_string(error.code().value()));
  } catch (const std::exception& error) {
    throw IpcError(std::string("CreateNamedPipe failed: ") + error.what());
  }
  platform::os::ChildProcessOptions child;
  child.executable = options_.workerBinary;
  child.arguments = arguments();
  child.environment = environment();
  child.descriptors = {{2, 2}};  // its error lines stay visible; everything else goes to its log file
  try {
    process_.emplace(platform::os::ChildProcess::spawn(child));
  } catch (const std::system_error& error) {
    throw ProcessError("CreateProcess failed: " + std::to_string(error.code().value()));
  }
  pid_ = process_->pid();
  running_.store(true);
  log(Logger::Level::Info, "Worker spawned, waiting for connection on pipe: {}", pipeName_);

  // One deadline covers all rounds of the loop, so clients that are dropped can't extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + connectTimeout;
  std::optional<platform::os::NamedChannel> connection;
  while (!connection) {
    // The cast cuts to whole milliseconds: with 0.9 ms left the count is 0 and the start fails as
    // timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) failStart("Worker did not connect within timeout", true);
    // The order matters: the wait yields an index into this array, and 1 below means that the
    // program ended before it connected.
    const int fds[] = {server.fd(), process_->processFd()};
    const auto ready = platform::os::waitForAny(fds, left);
    if (!ready) failStart("Worker did not connect within timeout", true);
    if (*ready == 1) {
      const platform::os::ExitStatus status = process_->wait();
      std::string text = "Worker crashed before connecting (exit code " + std::to_string(status.code) + ")";
      if (status.code == 5) text += ": it could not open the host pipe";
      failStart(text, false);
    }
    // Doesn't block: if no client is there after all, the loop waits again for what remains of the
    // deadline.
    std::optional<platform::os::NamedChannel> client = server.accept(std::chrono::milliseconds(0));
    if (!client) continue;
    if (client->peerProcessId() == pid_) {
      connection = std::move(client);
    } else {
      log(Logger::Level::Warn, "{} connected to the worker pipe instead of the worker (pid {}); dropping it and listening again",
          describePeerProcess(client->peerProcessId()), pid_);
    }
  }
  server.close();  // the name is gone: nobody else can reach this program's host
  // Stored before start, so that a message handler that sends an answer already finds channel_
  // set.
  channel_ = std::make_unique<ipc::Channel>(std::move(*connection), *this, ipc::Channel::Sending::queued);
  channel_->start();
  log(Logger::Level::Info, "Worker connected: session={}", options_.sessionId);
}

// endProgram is false when the caller has already reaped the program. Otherwise it is killed and
// waited for, at most 2 s, before the throw, so a failed start doesn't leave it working.
void ProcessHandle::failStart(const std::string& text, bool endProgram) {
  if (endProgram && process_) {
    process_->kill();
    process_->wait(std::chrono::milliseconds(2000));
    process_.reset();
  }
  running_.store(false);
  throw ProcessError(text);
}

// Waiting on the descriptor doesn't reap, which leaves room to remove the blocks first. Once a
// status is known, later calls return it at once and skip the removal, as the process id may by
// then belong to another program. An empty result means no program or a timeout.
std::optional<platform::os::ExitStatus> ProcessHandle::collectProgram(std::optional<std::chrono::milliseconds> timeout) {
  if (!process_) return std::nullopt;
  if (const auto known = process_->exitStatus()) return known;
  const int fds[] = {process_->processFd()};
  if (!platform::os::waitForAny(fds, timeout)) return std::nullopt;
  // Ended but not reaped: its process id still names it alone, so its names are its own.
  platform::os::removeNamedSharedMemory(ipc::viewsBlockPrefix(static_cast<std::uint32_t>(pid_)));
  return process_->wait();
}

// Just watches and doesn't reap, so that collectProgram can still remove the views blocks under a
// process id that is not reused. A handle without a program counts as ended.
bool ProcessHandle::waitForEnd(std::chrono::milliseconds wait) {
  bool ended = !process_ || process_->exitStatus().has_value();
  if (!ended) {
    const int fds[] = {process_->processFd()};
    ended = platform::os::waitForAny(fds, wait).has_value();
  }
  if (ended) running_.store(false);
  return ended;
}

std::string ProcessHandle::exitCodeText(std::chrono::milliseconds wait) {
  const auto status = collectProgram(wait);
  if (!status) return "";
  return status->signal != 0 ? "signal " + std::to_string(status->signal) : "exit code " + std::to_string(status->code);
}

// The exchange succeeds only from 0, so later pings keep the first start: with unanswered pings at
// 10 s and 12 s, unansweredFor gives 5 s at 15 s. The time is set before the send, since a quick
// Pong could otherwise clear it first and leave a stale start behind.
bool ProcessHandle::sendPing(std::uint32_t value) {
  std::int64_t none = 0;
  unansweredSinceNanos_.compare_exchange_strong(none, steadyNanos());
  return sendRaw(ipc::encodePing(value));
}

std::chrono::nanoseconds ProcessHandle::unansweredFor() const noexcept {
  // Read once: a Pong may store 0 at any moment, and a second read could then subtract 0 and yield
  // a huge wait.
  const std::int64_t since = unansweredSinceNanos_.load();
  return std::chrono::nanoseconds(since == 0 ? 0 : steadyNanos() - since);
}

// Leaves stopRequested_ as it is, so unless a stop was asked for earlier, the disconnect that
// follows is logged as an error. The killed program stays to be collected by exitCodeText.
void ProcessHandle::endUnanswering() {
  log(Logger::Level::Warn, "Worker stopped answering: session={} (no answer to a ping within {} ms); ending it",
      options_.sessionId, options_.pingTimeoutMs);
  if (process_) process_->kill();
  running_.store(false);
}

bool ProcessHandle::sendCancel(std::uint32_t jobId) { return sendRaw(ipc::encodeCancel(jobId)); }

// The flag is set before the send so that the disconnect it causes is logged as expected, and it
// stays set even if the send fails; the destructor then grants its grace period.
bool ProcessHandle::sendShutdown() {
  stopRequested_.store(true);
  return sendRaw(ipc::encodeShutdown());
}

bool ProcessHandle::sendRaw(std::span<const std::uint8_t> payload) { return channel_ && channel_->send(payload); }
void ProcessHandle::sendReleaseMemory() { sendRaw(ipc::encodeReleaseMemory()); }
void ProcessHandle::sendSetUser(const std::string& userId) { sendRaw(ipc::encodeSetUser(sanitizeUserId(userId))); }

void ProcessHandle::terminate() {
  stopRequested_.store(true);
  if (process_) process_->kill();
}

// Blocks without limit, so the program should have been told to end. The process is dropped
// afterwards: a second call returns 0xFFFFFFFF and exitCodeText returns an empty text.
std::uint32_t ProcessHandle::waitForExit() {
  std::uint32_t code = 0xFFFFFFFFu;
  if (const auto status = collectProgram(std::nullopt)) {
    code = static_cast<std::uint32_t>(status->code);
    process_.reset();
  }
  running_.store(false);
  return code;
}

// The first byte of a frame is its type; empty frames are ignored. The Pong's value is not
// compared with the ping's, so any Pong stops the timing, and it is still passed on to the
// handler.
void ProcessHandle::onMessage(std::span<const std::uint8_t> payload) {
  if (!payload.empty() && payload[0] == static_cast<std::uint8_t>(MessageType::Pong)) unansweredSinceNanos_.store(0);
  if (messageHandler && !payload.empty()) messageHandler(static_cast<MessageType>(payload[0]), payload);
}

void ProcessHandle::onDisconnected() {
  if (stopRequested_.load()) {
    log(Logger::Level::Info, "Worker disconnected after shutdown: session={}", options_.sessionId);
  } else {
    log(Logger::Level::Warn, "Worker channel error: session={}", options_.sessionId);
  }
  // Set before running_, so a thread that sees isAlive turn false because of this call also finds
  // channelEnded true. The process itself may still be running; waitForEnd tells.
  channelEnded_.store(true);
  running_.store(false);
}

}  // namespace tessaro::inference::manager
