/*
 * Runs analysis jobs in a separate program on behalf of JavaScript. analyze() turns its arguments
 * into a configuration text, writes samples to shared memory, records the job in jobs_ and sends
 * it. The program's messages are copied into a queue, and the monitor thread drains it, handing
 * results, progress and settlements to the JavaScript thread through thread-safe functions. The
 * JavaScript thread and the monitor thread share jobs_ under jobsMutex_, and whichever takes a job
 * out of the map settles and releases it. stopProgram() must join the monitor thread before
 * process_ goes, because the loop uses process_ without a null check.
 */
#include "analysis-addon/js/worker_wrapper.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>

#include "analysis-addon/results/result_text.h"
#include "analysis/audio/audio_decode_options.h"
#include "analysis/ipc/audio_block.h"
#include "analysis/ipc/job_config.h"
#include "analysis/ipc/messages.h"
#include "analysis/ipc/views_block_name.h"

namespace tessaro::inference::addon {

// One open job, owned by jobs_ until it is completed, refused, failed or dropped at stop.
// resultTsfn exists for every job, even one without callbacks, because a promise may be settled
// only on the JavaScript thread and this is the way there from the monitor thread.
struct WorkerWrapper::JobState {
  Napi::Promise::Deferred deferred;
  Napi::ThreadSafeFunction resultTsfn;
  std::optional<Napi::ThreadSafeFunction> moduleResultTsfn;
  std::optional<Napi::ThreadSafeFunction> progressTsfn;
  std::vector<std::pair<std::string, std::string>> results;
  std::size_t expectedResults = 0;
  std::string errorMessage;
  std::string errorModule;
  bool hasError = false;
  // Held here so that the samples stay available for as long as the job is open; a job given as a
  // path leaves it empty.
  std::optional<ipc::SharedMemory> audioMemory;

  explicit JobState(Napi::Env env) : deferred(Napi::Promise::Deferred::New(env)) {}

  // Must run once for each job before it is destroyed: each function is made with a thread count
  // of one, so this single release lets it close, and an unreleased one keeps the event loop
  // alive. Calls queued before the release are still delivered.
  void releaseThreadSafeFunctions() {
    resultTsfn.Release();
    if (moduleResultTsfn) moduleResultTsfn->Release();
    if (progressTsfn) progressTsfn->Release();
  }
};

namespace {

// What a queued call carries to the JavaScript thread.
struct ResultPayload {
  std::string module;
  std::string result;
  std::optional<results::AudioViews> views;
};
struct ProgressItem {
  std::string module;
  std::uint8_t percent = 0;
};
// A copy of what settling needs, apart from JobState, so that the monitor thread can drop the job
// and its audio block at once while the promise waits for its turn on the JavaScript thread.
struct Settlement {
  Napi::Promise::Deferred deferred;
  bool resolve = true;
  std::vector<std::pair<std::string, std::string>> results;
  std::string message;
  std::string module;
};

constexpr std::chrono::milliseconds kMonitorPass{50};
// Once the program has ended or its channel has, the open jobs fail when both have ended: the death
// names the program's exit, and the channel's end brings what the program sent before it. A channel
// that another process keeps open is given this long to bring the rest after the program's death.
constexpr std::chrono::milliseconds kChannelEndWait{1000};
// A program whose channel ended but that still runs is given this long to end, so that a program
// dying as its channel closes is named by its exit; then its jobs fail without it (the program is
// left to its own watchdog).
constexpr std::chrono::milliseconds kProcessEndWait{250};

// Drawn once and kept for the life of the process. It goes into the audio block names beside the
// process id, since a process id alone can come back for a later process.
std::uint32_t processToken() {
  static const std::uint32_t token = std::random_device{}();
  return token;
}

// Converts nothing: a number, null or undefined throws. An option that is present but undefined,
// as in { sessionId: undefined }, therefore throws too, because Has() finds the property.
std::string requireString(const Napi::Value& value) {
  if (!value.IsString()) throw Napi::TypeError::New(value.Env(), "A string was expected");
  return value.As<Napi::String>().Utf8Value();
}

// Fractions are cut off (44100.9 gives 44100) and NaN becomes 0, so callers still have to check
// the range.
std::int32_t requireInt32(const Napi::Value& value) {
  if (!value.IsNumber()) throw Napi::TypeError::New(value.Env(), "A number was expected");
  return value.As<Napi::Number>().Int32Value();
}

bool isObjectLike(const Napi::Value& value) { return value.IsObject() || value.IsFunction(); }

manager::WorkerOptions readOptions(const Napi::Object& options) {
  manager::WorkerOptions result;
  if (options.Has("workerBinary")) result.workerBinary = requireString(options.Get("workerBinary"));
  if (options.Has("sessionId")) result.sessionId = requireString(options.Get("sessionId"));
  if (options.Has("modelsDir")) result.modelsDir = requireString(options.Get("modelsDir"));
  if (options.Has("librariesDir")) result.librariesDir = requireString(options.Get("librariesDir"));
  if (options.Has("watchdogTimeoutMs")) result.watchdogTimeoutMs = requireInt32(options.Get("watchdogTimeoutMs"));
  if (options.Has("laneConcurrency")) result.laneConcurrency = requireInt32(options.Get("laneConcurrency"));
  if (options.Has("pingTimeoutMs")) result.pingTimeoutMs = requireInt32(options.Get("pingTimeoutMs"));
  if (options.Has("laneConcurrencyByModule")) {
    const Napi::Value map = options.Get("laneConcurrencyByModule");
    if (isObjectLike(map)) {
      const Napi::Object entries = map.As<Napi::Object>();
      const Napi::Array names = entries.GetPropertyNames();
      for (std::uint32_t i = 0; i < names.Length(); ++i) {
        const std::string name = names.Get(i).ToString().Utf8Value();
        result.laneConcurrencyByModule[name] = requireInt32(entries.Get(name));
      }
    }
  }
  if (options.Has("logLevel")) result.logLevel = requireString(options.Get("logLevel"));
  if (options.Has("computeDevice")) {
    const Napi::Value device = options.Get("computeDevice");
    if (device.IsString()) {
      const std::string text = device.As<Napi::String>().Utf8Value();
      // Other values, such as "auto" or a number, are passed over without an error and leave the
      // default of WorkerOptions.
      if (text == "cpu" || text == "gpu") result.computeDevice = text;
    }
  }
  if (options.Has("userId")) {
    const Napi::Value user = options.Get("userId");
    // A number is accepted and turned into text, so 42 and "42" name the same user.
    if (user.IsString() || user.IsNumber()) result.userId = user.ToString().Utf8Value();
  }
  return result;
}

// Copies the two views out of the shared block, so that the arrays handed to JavaScript do not
// depend on the mapping. The floats start at byte 16 and the 16-bit values follow directly: with
// 1000 floats and 500 values, the floats take bytes 16 to 4015 and the values 4016 to 5015.
Napi::Object audioViewArrays(Napi::Env env, const results::AudioViews& views) {
  const std::uint8_t* bytes = views.block.data();
  Napi::Object arrays = Napi::Object::New(env);
  Napi::ArrayBuffer floats = Napi::ArrayBuffer::New(env, 4ull * views.audioViewLength);
  if (views.audioViewLength > 0) std::memcpy(floats.Data(), bytes + 16, 4ull * views.audioViewLength);
  arrays.Set("audioView", Napi::Float32Array::New(env, views.audioViewLength, floats, 0));
  Napi::ArrayBuffer values = Napi::ArrayBuffer::New(env, 2ull * views.compressedViewLength);
  if (views.compressedViewLength > 0) {
    std::memcpy(values.Data(), bytes + 16 + 4ull * views.audioViewLength, 2ull * views.compressedViewLength);
  }
  arrays.Set("compressedAudioView", Napi::Uint16Array::New(env, views.compressedViewLength, values, 0));
  return arrays;
}

// Runs on the JavaScript thread. The resolved object maps module names to result texts; when a
// module reported twice, the later text replaces the earlier one.
void settle(Napi::Env env, Settlement* settlement) {
  if (settlement->resolve) {
    Napi::Object value = Napi::Object::New(env);
    for (const auto& [module, text] : settlement->results) value.Set(module, text);
    settlement->deferred.Resolve(value);
  } else {
    settlement->deferred.Reject(makeAnalysisError(env, settlement->message, settlement->module).Value());
  }
}

// Queues a settlement; a refused call leaves the promise unsettled.
void queueSettlement(Napi::ThreadSafeFunction& function, std::unique_ptr<Settlement> settlement) {
  Settlement* raw = settlement.get();
  // The raw pointer passes to the queued call only when the call is accepted; otherwise the
  // unique_ptr here still owns it and frees it.
  const napi_status status = function.NonBlockingCall(raw, [](Napi::Env env, Napi::Function, Settlement* item) {
    std::unique_ptr<Settlement> owned(item);
    // Node-API passes a null environment for calls still queued when the function is torn down.
    // The item must still be freed then, but no JavaScript value may be made.
    if (env != nullptr) settle(env, owned.get());
  });
  if (status == napi_ok) settlement.release();
}

// The configuration text: the audio, then the listed modules as the program reads them.
std::string jobsMember(const Napi::Array& jobs) {
  // The text starts with a comma because it is appended to an object that already holds the audio
  // member. For ["key", {module: "vocals", device: "gpu"}] the result is
  // ,"jobs":[{"module":"key"},{"module":"vocals","device":"gpu"}].
  std::string text = ",\"jobs\":[";
  for (std::uint32_t i = 0; i < jobs.Length(); ++i) {
    if (i > 0) text += ",";
    const Napi::Value element = jobs.Get(i);
    if (element.IsString()) {
      text += "{\"module\":\"" + ipc::escapeJsonString(element.As<Napi::String>().Utf8Value()) + "\"}";
    } else if (element.IsObject()) {
      const Napi::Object entry = element.As<Napi::Object>();
      text += "{";
      if (entry.Has("module")) text += "\"module\":\"" + ipc::escapeJsonString(requireString(entry.Get("module"))) + "\"";
      if (entry.Has("device")) text += ",\"device\":\"" + ipc::escapeJsonString(requireString(entry.Get("device"))) + "\"";
      text += "}";
    }
  }
  return text + "]";
}

// For failures that depend on the data or the system rather than on wrong argument types: the
// caller gets them through the promise, with a code, instead of as a thrown exception. Such a
// promise carries no jobId, since no job was recorded.
Napi::Promise rejectedPromise(Napi::Env env, const std::string& message) {
  Napi::Promise::Deferred deferred = Napi::Promise::Deferred::New(env);
  deferred.Reject(makeAnalysisError(env, message).Value());
  return deferred.Promise();
}

}  // namespace

// The code is worked out from the message text, so rewording a message can change the code that
// JavaScript sees. The module property is set only when a module is known to have failed.
Napi::Error makeAnalysisError(Napi::Env env, const std::string& message, const std::string& module) {
  Napi::Error error = Napi::Error::New(env, message);
  Napi::Object object = error.Value();
  object.Set("code", Napi::String::New(env, results::errorCodeFromMessage(message)));
  if (!module.empty()) object.Set("module", Napi::String::New(env, module));
  return error;
}

// loadAudio is a second name for analyze and runs the same method, so a change to analyze changes
// both.
Napi::Function WorkerWrapper::defineClass(Napi::Env env) {
  return DefineClass(env, "Worker",
                     {InstanceMethod("analyze", &WorkerWrapper::analyze, napi_default),
                      InstanceMethod("ping", &WorkerWrapper::ping, napi_default),
                      InstanceMethod("shutdown", &WorkerWrapper::shutdown, napi_default),
                      InstanceMethod("releaseMemory", &WorkerWrapper::releaseMemory, napi_default),
                      InstanceMethod("setUser", &WorkerWrapper::setUser, napi_default),
                      InstanceMethod("cancel", &WorkerWrapper::cancel, napi_default),
                      InstanceMethod("isAlive", &WorkerWrapper::isAlive, napi_default),
                      InstanceMethod("getPid", &WorkerWrapper::getPid, napi_default),
                      InstanceMethod("loadAudio", &WorkerWrapper::analyze, napi_default)});
}

WorkerWrapper::WorkerWrapper(const Napi::CallbackInfo& info) : Napi::ObjectWrap<WorkerWrapper>(info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !isObjectLike(info[0])) {
    Napi::TypeError::New(env, "Expected options object").ThrowAsJavaScriptException();
    return;
  }
  manager::WorkerOptions options = readOptions(info[0].As<Napi::Object>());
  // A killed application never closed its audio blocks, nor could its program, killed with it,
  // remove its views blocks: each session frees what such a pair left.
  ipc::removeAbandonedAudioBlocks();
  ipc::removeAbandonedViewsBlocks();
  process_ = std::make_unique<manager::ProcessHandle>(std::move(options));
  // Set before spawn(), so that the handler is in place for the first message the program sends.
  process_->messageHandler = [this](MessageType, std::span<const std::uint8_t> payload) { queueMessage(payload); };
  std::string failure;
  try {
    process_->spawn();
  } catch (const std::exception& error) {
    failure = std::string("Failed to spawn worker: ") + error.what();
  }
  // Started even when the spawn failed. From here on the object holds a joinable thread, so the
  // failure below is raised as a pending JavaScript exception: a C++ exception leaving the
  // constructor would skip the destructor, and destroying a joinable std::thread ends the process.
  monitorThread_ = std::thread([this] { monitorLoop(); });
  // The threads run the add-on's code: they must not outlive the environment, after which the
  // runtime may unload it.
  environmentEnd_.emplace(env, [this] { stopProgram(); });
  if (!failure.empty()) Napi::Error::New(env, failure).ThrowAsJavaScriptException();
}

WorkerWrapper::~WorkerWrapper() { stopProgram(); }

// Runs at the environment's end and again from the destructor; the second run finds no joinable
// thread, no jobs and no process. The flag is set first so that the loop returns after its current
// pass, and the join comes before the reset because the loop still uses process_. Jobs open at
// this point are dropped with their promises unsettled.
void WorkerWrapper::stopProgram() {
  stopping_.exchange(true);
  if (monitorThread_.joinable()) monitorThread_.join();
  {
    const std::lock_guard lock(jobsMutex_);
    for (auto& [id, job] : jobs_) job->releaseThreadSafeFunctions();
    jobs_.clear();
  }
  process_.reset();
}

// Only copies, since the span belongs to the caller; the parsing is left to the monitor thread.
// The payload must have at least one byte, which is read as the message type. The copy keeps that
// byte, as the readers in handleMessage() take the payload whole.
void WorkerWrapper::queueMessage(std::span<const std::uint8_t> payload) {
  const std::lock_guard lock(queueMutex_);
  pendingMessages_.push_back({payload[0], std::vector<std::uint8_t>(payload.begin(), payload.end())});
}

Napi::Value WorkerWrapper::analyze(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // Taken before the arguments are checked, so a call that throws uses up an id as well. Ids are
  // never handed back, which keeps a late message for an old job from reaching a newer one.
  const std::uint32_t jobId = lastJobId_.fetch_add(1) + 1;
  const Napi::Value audio = info.Length() > 0 ? info[0] : env.Undefined();
  std::string config;
  std::optional<ipc::SharedMemory> block;
  if (audio.IsString()) {
    // The object is left open here: the jobs member, if any, and the closing brace are appended
    // further down, giving for instance {"audioPath":"a.wav","jobs":[{"module":"key"}]}.
    config = "{\"audioPath\":\"" + ipc::escapeJsonString(audio.As<Napi::String>().Utf8Value()) + "\"";
  } else if (isObjectLike(audio) && !audio.IsArray()) {
    const Napi::Object source = audio.As<Napi::Object>();
    const Napi::Value samplesValue = source.Has("samples") ? source.Get("samples") : env.Undefined();
    if (!samplesValue.IsTypedArray() || samplesValue.As<Napi::TypedArray>().TypedArrayType() != napi_float32_array ||
        !source.Has("sampleRate")) {
      throw Napi::TypeError::New(env, "Expected { samples: Float32Array, sampleRate, channels? }");
    }
    const std::int32_t sampleRate = requireInt32(source.Get("sampleRate"));
    const std::int32_t channels = source.Has("channels") ? requireInt32(source.Get("channels")) : 1;
    // The view is taken after the last read that can run code: a getter of sampleRate or channels
    // may have transferred the samples, and a view taken before it would point at memory that is no
    // longer the caller's. A transferred array is empty by now.
    const Napi::Float32Array samples = samplesValue.As<Napi::Float32Array>();
    const std::size_t length = samples.ElementLength();
    // The samples are interleaved, so their number must divide evenly by the channels: 9 samples
    // in 2 channels are refused. The zero checks also come before the divisions below.
    if (channels < 1 || sampleRate <= 0 || length == 0 || length % static_cast<std::size_t>(channels) != 0) {
      throw Napi::TypeError::New(env, "Invalid samples/sampleRate/channels");
    }
    if (sampleRate < audio::kLowestSampleRate || sampleRate > audio::kHighestSampleRate) {
      throw Napi::RangeError::New(env, "sampleRate out of range (8000..384000)");
    }
    // Up to an hour is accepted: at 48000 Hz that is 172,800,000 frames. Even at 384000 Hz an hour
    // is 1,382,400,000 frames, which fits the 32-bit count passed to writeAudioBlock().
    const std::uint64_t frames = length / static_cast<std::size_t>(channels);
    const std::uint32_t stored = std::min<std::int32_t>(channels, 2);
    if (frames > static_cast<std::uint64_t>(sampleRate) * 3600) {
      return rejectedPromise(env, "AUDIO_TOO_LONG: Audio too long for shmlink transport (" +
                                      std::to_string(frames / static_cast<std::uint64_t>(sampleRate) / 60) +
                                      " min > 60 min)");
    }
    const float* data = samples.Data();
    // Declared outside the branch because data may point into it until the block has been written.
    std::vector<float> folded;
    if (channels > 2) {
      folded.resize(frames * 2);
      const auto width = static_cast<std::size_t>(channels);
      // More than two channels are folded into two by averaging the even-numbered ones into the
      // left and the odd-numbered ones into the right. With 5 channels, 0, 2 and 4 are divided by
      // 3, and 1 and 3 by 2. The branch needs at least 3 channels, so neither count is zero.
      const float evenCount = static_cast<float>((width + 1) / 2);
      const float oddCount = static_cast<float>(width / 2);
      for (std::size_t frame = 0; frame < frames; ++frame) {
        float left = 0.0f, right = 0.0f;
        for (std::size_t c = 0; c < width; ++c) (c % 2 == 0 ? left : right) += data[frame * width + c];
        folded[2 * frame] = left / evenCount;
        folded[2 * frame + 1] = right / oddCount;
      }
      data = folded.data();
    }
    const std::string name = ipc::audioBlockName(static_cast<std::uint32_t>(::getpid()), processToken(), jobId);
    try {
      // The samples are copied at this point, so code run later by getters in the job list or the
      // callbacks object can no longer change what is analysed.
      block = ipc::writeAudioBlock(name, data, static_cast<std::uint32_t>(frames), stored,
                                   static_cast<std::uint32_t>(sampleRate));
    } catch (const std::exception& error) {
      return rejectedPromise(env, std::string("SHARED_MEMORY_FAILED: Failed to create audio shared memory: ") + error.what());
    }
    config = "{\"audioShm\":\"" + name + "\",\"audioShmSize\":\"" + std::to_string(block->size()) + "\"";
  } else {
    throw Napi::TypeError::New(env, "Expected audioPath string or { samples, sampleRate }");
  }
  std::size_t expected = 0;
  if (info.Length() > 1 && info[1].IsArray()) {
    const Napi::Array jobs = info[1].As<Napi::Array>();
    config += jobsMember(jobs);
    // Counts the list's entries, and finalizeJob() compares the number of results with it. Without
    // a list it stays 0, which selects the other rule there.
    expected = jobs.Length();
  }
  config += "}";

  auto job = std::make_unique<JobState>(env);
  job->expectedResults = expected;
  job->audioMemory = std::move(block);
  // The JavaScript function does nothing: the function serves only to carry settlements across. A
  // queue size of 0 means no limit, so a call is not refused because the queue is full.
  job->resultTsfn = Napi::ThreadSafeFunction::New(env, Napi::Function::New(env, [](const Napi::CallbackInfo&) {}),
                                                  "AnalyzeResult", 0, 1);
  Napi::Function onResult;
  Napi::Function onProgress;
  // A bare function is taken as onResult alone; progress needs the object form.
  if (info.Length() > 2 && info[2].IsFunction()) {
    onResult = info[2].As<Napi::Function>();
  } else if (info.Length() > 2 && info[2].IsObject()) {
    const Napi::Object callbacks = info[2].As<Napi::Object>();
    if (callbacks.Get("onResult").IsFunction()) onResult = callbacks.Get("onResult").As<Napi::Function>();
    if (callbacks.Get("onProgress").IsFunction()) onProgress = callbacks.Get("onProgress").As<Napi::Function>();
  }
  if (!onResult.IsEmpty()) job->moduleResultTsfn = Napi::ThreadSafeFunction::New(env, onResult, "AnalyzeModuleResult", 0, 1);
  if (!onProgress.IsEmpty()) job->progressTsfn = Napi::ThreadSafeFunction::New(env, onProgress, "AnalyzeModuleProgress", 0, 1);
  Napi::Promise promise = job->deferred.Promise();
  {
    const std::lock_guard lock(jobsMutex_);
    // Recorded before the job is sent, because the monitor thread could otherwise handle an answer
    // whose id it cannot find and drop it.
    jobs_[jobId] = std::move(job);
  }
  const ipc::Payload payload = ipc::encodeJobStart(jobId, config);
  if (!(process_ && process_->isAlive() && process_->sendRaw(payload))) {
    std::unique_ptr<JobState> refused;
    {
      const std::lock_guard lock(jobsMutex_);
      // Looked up again because the monitor thread may have failed this job in the meantime.
      // Whoever removes it from the map settles it, so the promise is not settled twice.
      if (const auto found = jobs_.find(jobId); found != jobs_.end()) {
        refused = std::move(found->second);
        jobs_.erase(found);
      }
    }
    if (refused) {
      refused->releaseThreadSafeFunctions();
      refused->deferred.Reject(
          makeAnalysisError(env, "WORKER_NOT_RUNNING: Failed to send job to worker (worker not running)").Value());
    }
  }
  // Lets the caller pass the id to cancel(). A job refused just above gets it too.
  promise.Set("jobId", Napi::Number::New(env, jobId));
  return promise;
}

Napi::Value WorkerWrapper::ping(const Napi::CallbackInfo& info) {
  if (process_) process_->sendPing(0);
  return info.Env().Undefined();
}

// Asks the program to end and blocks the JavaScript thread for 100 ms. process_ and the monitor
// thread stay, so jobs still open when the program goes are failed by the monitor loop.
Napi::Value WorkerWrapper::shutdown(const Napi::CallbackInfo& info) {
  if (!process_) return info.Env().Undefined();
  process_->sendShutdown();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return info.Env().Undefined();
}

Napi::Value WorkerWrapper::releaseMemory(const Napi::CallbackInfo& info) {
  if (process_) process_->sendReleaseMemory();
  return info.Env().Undefined();
}

Napi::Value WorkerWrapper::setUser(const Napi::CallbackInfo& info) {
  if (!process_) return info.Env().Undefined();
  std::string user;
  // Without a string or number the user stays empty, and the empty text is sent.
  if (info.Length() > 0 && (info[0].IsString() || info[0].IsNumber())) user = info[0].ToString().Utf8Value();
  process_->sendSetUser(user);
  return info.Env().Undefined();
}

Napi::Value WorkerWrapper::cancel(const Napi::CallbackInfo& info) {
  if (!process_) return info.Env().Undefined();
  if (info.Length() > 0 && info[0].IsNumber()) {
    process_->sendCancel(info[0].As<Napi::Number>().Uint32Value());
    return info.Env().Undefined();
  }
  // The ids are copied first so that nothing is sent while jobsMutex_ is held. Cancelling settles
  // nothing here: the jobs stay in jobs_ until a message from the program or its end closes them.
  std::vector<std::uint32_t> ids;
  {
    const std::lock_guard lock(jobsMutex_);
    for (const auto& [id, job] : jobs_) ids.push_back(id);
  }
  for (const std::uint32_t id : ids) process_->sendCancel(id);
  return info.Env().Undefined();
}

Napi::Value WorkerWrapper::isAlive(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), process_ && process_->isAlive());
}

Napi::Value WorkerWrapper::getPid(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), process_ ? process_->getPid() : 0);
}

// Body of the monitor thread. Each pass waits, pings, takes the queue, handles its messages and
// only then looks at whether the program is gone, so a job whose completion arrived just before
// the death is settled by its results and not as a crash.
void WorkerWrapper::monitorLoop() {
  if (stopping_.load()) return;
  using Clock = std::chrono::steady_clock;
  const std::chrono::milliseconds pingTimeout = process_->pingTimeout();
  auto lastPing = Clock::now();
  std::string crashMessage;  // set once the program is gone
  bool ended = false;        // the program's process has ended
  bool collected = false;
  std::optional<Clock::time_point> goneSince;  // since when the program no longer counts as running
  for (;;) {
    // A pass every 50 ms; the program's death cuts the wait short, whatever its channel does.
    if (ended) {
      // Once the process has ended there is no end left to wait for, so a plain sleep keeps the
      // pace of the passes.
      std::this_thread::sleep_for(kMonitorPass);
    } else {
      ended = process_->waitForEnd(kMonitorPass);
    }
    std::size_t open = 0;
    {
      const std::lock_guard lock(jobsMutex_);
      open = jobs_.size();
    }
    // Idle or not: the program's watchdog ends it after a silence, and only a ping shows it hung.
    const auto now = Clock::now();
    if (process_->isAlive() && now - lastPing > std::chrono::seconds(1)) {
      process_->sendPing(0);
      lastPing = now;
    }
    if (process_->isAlive() && pingTimeout.count() > 0 && process_->unansweredFor() > pingTimeout) {
      process_->endUnanswering();
      crashMessage = "WORKER_CRASHED: Worker process stopped answering (no answer to a ping within " +
                     std::to_string(pingTimeout.count()) + " ms)";
    }
    // Read before the queue is taken: once the channel has ended, all it carried is in the queue.
    const bool channelEnded = process_->channelEnded();
    std::vector<PendingMessage> messages;
    {
      const std::lock_guard lock(queueMutex_);
      // Swapping keeps the lock short: messages that arrive during the handling wait for the next
      // pass.
      messages.swap(pendingMessages_);
    }
    for (const PendingMessage& message : messages) handleMessage(message);
    if (!process_->isAlive() && !collected) {
      if (!goneSince) goneSince = now;
      if (!crashMessage.empty()) {
        // The message is already fixed, so the exit text is only asked for again on each pass
        // until it is there; it is not added to the message.
        collected = !process_->exitCodeText(std::chrono::milliseconds(0)).empty();
      } else if ((ended && channelEnded) || now - *goneSince >= (ended ? kChannelEndWait : kProcessEndWait)) {
        const std::string exitText = process_->exitCodeText(std::chrono::milliseconds(0));
        collected = !exitText.empty();
        crashMessage = "WORKER_CRASHED: Worker process died during analysis" + (exitText.empty() ? "" : " (" + exitText + ")");
      }
    }
    // crashMessage stays set, so a job that was recorded as the program died is failed on a later
    // pass. open was counted at the start of the pass, so a job added since then may wait for the
    // next one.
    if (open != 0 && !crashMessage.empty()) failAllJobs(crashMessage);
    if (stopping_.load()) return;
  }
}

// Runs on the monitor thread. Messages that cannot be parsed, have an unknown type or name a job
// no longer in jobs_ are dropped.
void WorkerWrapper::handleMessage(const PendingMessage& message) {
  const std::span<const std::uint8_t> payload(message.payload);
  switch (static_cast<MessageType>(message.type)) {
    case MessageType::Progress: {
      const auto progress = ipc::readProgress(payload);
      if (!progress) return;
      std::optional<Napi::ThreadSafeFunction> function;
      {
        const std::lock_guard lock(jobsMutex_);
        const auto found = jobs_.find(progress->jobId);
        if (found == jobs_.end() || !found->second->progressTsfn) return;
        // Copies the handle so that the call is made without the lock. It stays valid because a
        // job the program has received is released later on this same thread, or in stopProgram()
        // after the join.
        function = found->second->progressTsfn;
      }
      auto item = std::make_unique<ProgressItem>(ProgressItem{progress->name, progress->percent});
      const napi_status status = function->NonBlockingCall(item.get(), [](Napi::Env env, Napi::Function callback, ProgressItem* raw) {
        std::unique_ptr<ProgressItem> owned(raw);
        if (env == nullptr) return;
        callback.Call(env.Undefined(), {Napi::String::New(env, owned->module), Napi::Number::New(env, owned->percent)});
      });
      if (status == napi_ok) item.release();
      return;
    }
    case MessageType::ModuleResult: {
      const auto text = ipc::readModuleText(payload);
      if (!text) return;
      std::optional<results::AudioViews> views;
      // Opened before jobsMutex_ is taken, so the JavaScript thread is not held up by it.
      if (text->module == "audioview") views = results::openViewsSharedMemory(text->text);
      std::optional<Napi::ThreadSafeFunction> function;
      {
        const std::lock_guard lock(jobsMutex_);
        const auto found = jobs_.find(text->jobId);
        if (found == jobs_.end()) return;
        // Kept even when there is no onResult callback, since the promise resolves with these
        // texts and finalizeJob() counts them.
        found->second->results.emplace_back(text->module, text->text);
        if (!found->second->moduleResultTsfn) return;
        function = found->second->moduleResultTsfn;
      }
      auto item = std::make_unique<ResultPayload>(ResultPayload{text->module, text->text, std::move(views)});
      const napi_status status = function->NonBlockingCall(item.get(), [](Napi::Env env, Napi::Function callback, ResultPayload* raw) {
        std::unique_ptr<ResultPayload> owned(raw);
        if (env == nullptr) return;
        std::vector<napi_value> arguments = {Napi::String::New(env, owned->module), Napi::String::New(env, owned->result)};
        if (owned->views) arguments.push_back(audioViewArrays(env, *owned->views));
        // The arrays hold copies by now, so the shared block is let go before the caller's
        // callback runs, however long that takes.
        owned->views.reset();
        callback.Call(env.Undefined(), arguments);
      });
      if (status == napi_ok) item.release();
      return;
    }
    case MessageType::ModuleError: {
      const auto text = ipc::readModuleText(payload);
      if (!text) return;
      const std::lock_guard lock(jobsMutex_);
      const auto found = jobs_.find(text->jobId);
      // Only a job's first error is kept; it may become the reason for rejection.
      if (found == jobs_.end() || found->second->hasError) return;
      found->second->errorMessage = text->text;
      found->second->errorModule = text->module;
      found->second->hasError = true;
      return;
    }
    case MessageType::JobComplete: {
      const auto jobId = ipc::readJobComplete(payload);
      if (!jobId) return;
      std::unique_ptr<JobState> job;
      {
        const std::lock_guard lock(jobsMutex_);
        const auto found = jobs_.find(*jobId);
        if (found == jobs_.end()) return;
        job = std::move(found->second);
        jobs_.erase(found);
      }
      finalizeJob(std::move(job));
      return;
    }
    default: return;
  }
}

void WorkerWrapper::finalizeJob(std::unique_ptr<JobState> job) {
  if (!stopping_.load()) {
    // When there is an onResult callback, the settlement goes through the same function as the
    // module results. Its queue keeps order, so results queued earlier reach the callback before
    // the promise settles.
    Napi::ThreadSafeFunction& function = job->moduleResultTsfn ? *job->moduleResultTsfn : job->resultTsfn;
    auto settlement = std::make_unique<Settlement>(Settlement{job->deferred, true, job->results, "", ""});
    // A job without a list of modules still fails when no module gave a result.
    const bool missing = job->expectedResults == 0 ? job->results.empty() : job->results.size() < job->expectedResults;
    // An error alone does not reject. With 3 modules listed, one error and 2 results reject with
    // that error, while 3 results resolve in spite of it; 2 results without an error resolve with
    // those two.
    if (job->hasError && missing) {
      settlement->resolve = false;
      settlement->message = job->errorMessage;
      settlement->module = job->errorModule;
    }
    queueSettlement(function, std::move(settlement));
  }
  job->releaseThreadSafeFunctions();
}

void WorkerWrapper::failAllJobs(const std::string& message) {
  std::unordered_map<std::uint32_t, std::unique_ptr<JobState>> failed;
  {
    const std::lock_guard lock(jobsMutex_);
    // Empties the map in one step, so a refused analyze() that looks for its job afterwards finds
    // nothing and leaves the rejection to this method.
    failed.swap(jobs_);
  }
  for (auto& [id, job] : failed) {
    if (!stopping_.load()) {
      queueSettlement(job->resultTsfn, std::make_unique<Settlement>(Settlement{job->deferred, false, {}, message, ""}));
    }
    job->releaseThreadSafeFunctions();
  }
}

}  // namespace tessaro::inference::addon
