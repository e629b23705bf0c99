/*
 * Runs a worker process that takes requests as lines of JSON on standard input and answers through
 * a protocol channel. A reader thread cuts the input into lines and queues them under linesMutex_;
 * the main loop takes them one at a time, answers the short commands itself and hands model work
 * to a job thread, whose queue is guarded by jobsMutex_. Between lines the main loop also unloads
 * idle models, about once a second. The channel is opened before the logging, the memory policy
 * and the threads are set up, because these may need to write to it. However the loop ends,
 * shutdown finishes the process itself, so run does not return.
 */
#include "stems/worker/helper.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstring>
#include <utility>
#include <limits>

#include "stems/core/devices/device_helper.h"
#include "stems/core/logger.h"
#include "stems/separation/device_text.h"
#include "stems/separation/model_cache.h"
#include "stems/separation/separation_service.h"
#include "stems/worker/request_error.h"

namespace tessaro::stems_worker {
namespace {

using core::LogLevel;
using separation::ModelCache;

constexpr double kMiB = 1048576.0;
constexpr const char* kVersion = "5.0.2";
// How long the shutdown waits for the job thread after cancelling every job.
constexpr auto kJobThreadGrace = std::chrono::seconds(5);

// Negative sizes mean that the figure is unknown and become null; 0 remains a real 0.
Json nullWhenNegative(std::int64_t value) { return value < 0 ? Json(nullptr) : Json(value); }

// An idle time in nanoseconds; one too long for that stands for "never idle enough".
std::int64_t idleNanoseconds(std::int64_t milliseconds) {
  std::int64_t nanoseconds = 0;
  // 30000 ms become 30000000000 ns. The largest value that fits is 9223372036854 ms; one more
  // overflows and is clamped to the end of the range on its own side.
  if (__builtin_mul_overflow(milliseconds, std::int64_t{1000000}, &nanoseconds)) {
    return milliseconds < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return nanoseconds;
}

}  // namespace

// The body reads options_ and not the parameter, which has already been moved from.
Helper::Helper(WorkerOptions options) : options_(std::move(options)) {
  probe_.fakeMemoryBytes = options_.fakeMemoryBytes;
  probe_.fakePressure = options_.fakePressure;
}

void Helper::configureLogging() {
  core::setLogCallback([](const std::string& level, const std::string& text) {
    // The logger ends every part with a blank; the line ends with the text itself.
    const std::string_view body =
        !text.empty() && text.back() == ' ' ? std::string_view(text).substr(0, text.size() - 1) : std::string_view(text);
    // The line is built whole and written with one call, so lines logged by different threads do
    // not mix. It goes to stderr, apart from the protocol's replies.
    const std::string line = "[tso-stems] [" + level + "] " + std::string(body) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  core::setLogLevel(static_cast<LogLevel>(logLevelOf(options_.logLevel)));
}

// Installs the policy in the process-wide cache. Both callbacks capture this, so the helper must
// exist for as long as the cache can load models.
void Helper::configureMemoryPolicy() {
  separation::MemoryPolicy policy;
  policy.headroom = [this](const std::string& device, std::uint64_t cachedBytes) {
    return probe_.headroom(device, cachedBytes);
  };
  // 2 GiB to be left free on top of what the model about to load needs.
  policy.reserveBytes = 2147483648ull;
  policy.onEvicted = [this](const std::vector<std::string>& keys) { sendUnloadedEvent(keys, "memory"); };
  ModelCache::instance().setMemoryPolicy(std::move(policy));
}

void Helper::run() {
  // A client that goes away must end the writes with an error, not the process with a signal.
  ::signal(SIGPIPE, SIG_IGN);
  if (!channel_.open()) {
    const char text[] = "tso-stems: cannot open the protocol channel\n";
    // Logging is not configured yet, so the message goes straight to descriptor 2.
    [[maybe_unused]] const ssize_t written = ::write(2, text, sizeof text - 1);
    ::_exit(1);
  }
  configureLogging();
  if (options_.demucsBackend) separation::setDemucsBackend(*options_.demucsBackend);
  separation::setEvictDemucsBeforeMdx(options_.evictDemucsBeforeMdx);
  configureMemoryPolicy();
  // Never joined: at the end the program exits while the reader may still wait on standard input.
  readerThread_ = std::thread([this] { readLoop(); });
  readerThread_.detach();
  // Started after the backend, eviction option and memory policy are set, so the first job already
  // sees them.
  jobThread_ = std::thread([this] { jobLoop(); });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    std::optional<InputLine> line;
    bool closed = false;
    {
      std::unique_lock lock(linesMutex_);
      // The deadline is a fixed point in time, so a stream of requests does not keep pushing the
      // idle check back.
      linesReady_.wait_until(lock, deadline, [this] { return !lines_.empty() || inputClosed_; });
      // Waiting lines come before the closed flag: requests sent just before the input ended are
      // still dispatched, and the loop ends only once the queue is empty.
      if (!lines_.empty()) {
        line = std::move(lines_.front());
        lines_.pop_front();
      } else {
        closed = inputClosed_;
      }
    }
    if (line) {
      if (line->overlong) {
        channel_.write(makeErrorReply(nullptr, "BAD_REQUEST",
                                      "Request line is longer than " + std::to_string(kMaxRequestLineBytes) + " bytes"));
      } else if (dispatch(line->text)) {
        break;
      }
    } else if (closed) {
      TSO_STEM_LOG(LogLevel::INFO, "tso-stems: input closed, shutting down");
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      unloadIdleModels();
      // Counted from now and not from the old deadline, so a long command is followed by one idle
      // check and not by a burst of missed ones.
      deadline = now + std::chrono::seconds(1);
    }
    // Checked on every pass, so with no requests coming in a broken channel is noticed within
    // about a second.
    if (channel_.isBroken()) {
      TSO_STEM_LOG(LogLevel::WARNING, "tso-stems: protocol channel closed, shutting down");
      break;
    }
  }
  shutdown();
}

// Accepts "\r\n" endings by dropping one "\r" and ignores blank lines. An overlong line has no
// text left but is still queued, so that the client gets an error for it.
void Helper::queueLine(InputLine line) {
  if (!line.overlong && !line.text.empty() && line.text.back() == '\r') line.text.pop_back();
  if (!line.overlong && line.text.empty()) return;
  {
    std::lock_guard lock(linesMutex_);
    lines_.push_back(std::move(line));
  }
  linesReady_.notify_one();
}

void Helper::readLoop() {
  // Read in pieces: a line past the limit keeps none of its bytes, however long it runs.
  InputLine line;
  char buffer[65536];
  for (;;) {
    const ssize_t length = ::read(0, buffer, sizeof buffer);
    // A signal that interrupts the read is no end of input. Any other error is treated like the
    // end.
    if (length < 0 && errno == EINTR) continue;
    if (length <= 0) break;
    const char* next = buffer;
    const char* const end = buffer + length;
    while (next < end) {
      const char* newline = static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
      const char* const stop = newline != nullptr ? newline : end;
      const auto piece = static_cast<std::size_t>(stop - next);
      // Tested before the append, so the stored text never exceeds the limit; a line of exactly
      // the limit passes. A trailing "\r" counts, as it is removed only later.
      if (!line.overlong && line.text.size() + piece > kMaxRequestLineBytes) {
        line.overlong = true;
        // Swapping with an empty string gives the memory back, which clear() need not do.
        std::string().swap(line.text);
      }
      if (!line.overlong) line.text.append(next, piece);
      // No newline in the rest of the buffer: the piece stays in line and the next read continues
      // it.
      if (newline == nullptr) break;
      // The exchange also resets the overlong flag, so one line past the limit does not spoil the
      // next.
      queueLine(std::exchange(line, InputLine{}));
      next = newline + 1;
    }
  }
  // A partial last line without "\n" is still a line.
  queueLine(std::move(line));
  {
    std::lock_guard lock(linesMutex_);
    // Set under the mutex, so the main loop cannot miss it between testing its condition and going
    // to sleep.
    inputClosed_ = true;
  }
  linesReady_.notify_one();
}

// The order matters: cancel the jobs, stop the job thread, clear the cache, and only then answer
// the shutdown request, so its reply is the last one this function sends.
void Helper::shutdown() {
  cancelJobs(nullptr);
  bool ended = false;
  {
    std::unique_lock lock(jobsMutex_);
    stop_ = true;
    jobsReady_.notify_all();
    // A job stuck where no cancel reaches (a model file on a stalled mount) must not keep the
    // program alive after its input has gone: the queued jobs are answered here instead.
    ended = jobThreadEnd_.wait_for(lock, kJobThreadGrace, [this] { return jobThreadEnded_; });
    if (!ended) {
      TSO_STEM_LOG(LogLevel::WARNING, "tso-stems: the running job did not end; shutting down without it");
      for (const Job& job : jobs_) channel_.write(makeErrorReply(job.id, "CANCELLED", "Cancelled"));
      jobs_.clear();
    }
  }
  if (ended) {
    jobThread_.join();
  } else {
    // Joining would wait for the stuck job without limit, so the thread is let go and ends with
    // the process.
    jobThread_.detach();
  }
  ModelCache::instance().clearAll();
  if (shutdownId_) channel_.write(makeReply(*shutdownId_, Json::object()));
  TSO_STEM_LOG(LogLevel::INFO, "tso-stems: shut down");
  // _exit neither flushes stdio nor runs destructors. The log is therefore flushed by hand, and
  // threads still running never meet destroyed objects.
  std::fflush(stderr);
  ::_exit(0);
}

// Returns true only for a shutdown request, which ends the main loop. Exceptions raised while a
// request is handled become error replies, so a bad request does not stop the worker.
bool Helper::dispatch(const std::string& line) {
  Json request;
  try {
    request = parseRequestLine(line);
  } catch (const std::exception& error) {
    channel_.write(makeErrorReply(nullptr, "BAD_REQUEST", std::string("Invalid JSON: ") + error.what()));
    return false;
  }
  Json id = nullptr;
  // Taken before anything else is checked, so that later errors can carry the id. It stays null
  // for a request that is no object or has none.
  if (request.is_object() && request.contains("id")) id = request["id"];
  try {
    if (!request.is_object()) throw RequestError("BAD_REQUEST", "A request must be a JSON object");
    const std::string cmd = requireString(request, "cmd");
    if (cmd == "process" || cmd == "loadModel" || cmd == "warmup") {
      // Only queued here, and answered once the job thread has dealt with it. That keeps this
      // thread free to serve status and cancel while a model runs.
      enqueue(Job{id, cmd, std::move(request)});
    } else if (cmd == "hello") {
      channel_.write(makeReply(id, hello()));
    } else if (cmd == "devices") {
      channel_.write(makeReply(id, devices()));
    } else if (cmd == "status") {
      channel_.write(makeReply(id, status()));
    } else if (cmd == "cancel") {
      // Without a target the value is null, the same argument shutdown uses to cancel every job.
      const Json target = request.contains("target") ? request["target"] : Json(nullptr);
      channel_.write(makeReply(id, Json{{"cancelled", cancelJobs(target)}}));
    } else if (cmd == "unload") {
      channel_.write(makeReply(id, Json{{"unloaded", unload(request)}}));
    } else if (cmd == "shutdown") {
      // Only remembered: the reply is sent at the end of shutdown.
      shutdownId_ = id;
      return true;
    } else {
      throw RequestError("BAD_REQUEST", "Unknown command: " + cmd);
    }
  } catch (const RequestError& error) {
    // A RequestError brings its own code for the client; other exceptions are reported as FAILED.
    channel_.write(makeErrorReply(id, error.code(), error.what()));
  } catch (const std::exception& error) {
    channel_.write(makeErrorReply(id, "FAILED", error.what()));
  }
  return false;
}

Json Helper::hello() const {
  return Json{{"name", "tso-stems"},
              {"version", kVersion},
              {"protocol", 1},
              {"pid", static_cast<std::int64_t>(::getpid())},
              {"platform", "linux"},
              {"demucsBackend", separation::demucsBackend() == separation::DemucsBackend::onnx ? "onnx" : "torch"},
              {"mdxBackend", "onnx"}};
}

Json Helper::devices() const {
  Json list = Json::array();
  for (const core::DeviceInfo& device : core::DeviceHelper::describeDevices()) {
    list.push_back(Json{{"id", device.id},
                        {"name", device.name},
                        {"type", core::deviceTypeName(device)},
                        {"isAvailable", device.isAvailable},
                        {"memoryTotal", nullWhenNegative(device.memoryTotal)},
                        {"memoryAvailable", nullWhenNegative(device.memoryAvailable)}});
  }
  return list;
}

Json Helper::status() {
  Json models = Json::array();
  std::uint64_t cachedBytes = 0;
  for (const separation::CachedModelInfo& row : ModelCache::instance().listModels()) {
    models.push_back(Json{{"key", row.key},
                          {"path", row.modelPath},
                          {"device", row.device},
                          {"inUse", row.inUse},
                          {"idleSeconds", row.idleSeconds},
                          {"estimatedMB", static_cast<double>(row.estimatedBytes) / kMiB}});
    // The sum over all entries, including those in use, is what the probe takes as the memory held
    // by the cache.
    cachedBytes += row.estimatedBytes;
  }
  // Stays null when the process's footprint cannot be read; availableMB alone is null when only
  // the free memory is unknown.
  Json memory = nullptr;
  if (const auto footprint = memoryFootprint()) {
    const separation::MemoryHeadroom headroom = probe_.headroom("auto", cachedBytes);
    memory = Json{{"footprintMB", footprint->footprintMB},
                  {"peakFootprintMB", footprint->peakFootprintMB},
                  {"availableMB", headroom.availableBytes ? Json(static_cast<double>(*headroom.availableBytes) / kMiB)
                                                          : Json(nullptr)},
                  {"pressure", headroom.pressure}};
  }
  Json result{{"models", std::move(models)}, {"memory", std::move(memory)}};
  // Taken after the model and memory queries, so job handling is not held up by them, and the two
  // job fields come from the same moment.
  std::lock_guard lock(jobsMutex_);
  result["queued"] = jobs_.size();
  result["running"] = current_ ? current_->id : Json(nullptr);
  return result;
}

// With a path, tells whether an entry matched it. Without one, everything is cleared and the
// result tells whether the cache held anything before.
bool Helper::unload(const Json& request) {
  if (request.contains("path")) return ModelCache::instance().clearModel(requireString(request, "path"));
  const bool any = !ModelCache::instance().listModels().empty();
  ModelCache::instance().clearAll();
  return any;
}

void Helper::unloadIdleModels() {
  const std::vector<std::string> keys = ModelCache::instance().unloadIdle(idleNanoseconds(options_.demucsIdleMs),
                                                                          idleNanoseconds(options_.mdxIdleMs));
  // No event is sent when nothing was unloaded, so the check each second stays silent.
  if (!keys.empty()) sendUnloadedEvent(keys, "idle");
}

void Helper::sendProgressEvent(const Json& id, float progress, float speed, const std::string& type,
                               const std::string& device) {
  channel_.write(Json{{"event", "progress"}, {"id", id}, {"progress", progress}, {"speed", speed}, {"type", type},
                      {"device", device}});
}

// Used for both ways a model leaves by itself: "idle" from the main loop's check and "memory" from
// the cache's policy while another model loads.
void Helper::sendUnloadedEvent(const std::vector<std::string>& keys, const std::string& reason) {
  channel_.write(Json{{"event", "unloaded"}, {"models", keys}, {"reason", reason}});
}

}  // namespace tessaro::stems_worker
