/*
 * Sets up logging and the multi-effect library path for JavaScript, pumps JUCE's message queue and
 * ends the process. Three paths raise the shared shutdown flag: the two exit calls and the cleanup
 * of an environment whose unregistering reports shutdown. Of these, exitProcessNow alone leaves
 * playback running and goes straight to the exit. The cleanup path ends the process only if
 * JavaScript asked for that beforehand.
 */
#include "effects/js/module_functions.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <juce_events/juce_events.h>

#include "effects/foundation/logging/logger.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/js/addon_environments.h"
#include "effects/js/js_text.h"
#include "effects/js/napi_argument_log.h"
#include "effects/js/napi_playback.h"
#include "effects/js/shutdown_guard.h"

namespace juce {
// JUCE's dispatch of one system message (juce_events); false when none was pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}  // namespace juce

namespace tessaro::fxjs {
namespace {

constexpr juce::uint32 kEventBudgetMs = 100;

// Atomic because worker environments run on threads of their own and share this one flag.
std::atomic<bool> exitProcessOnEnvCleanup{false};

// Node-API's 32-bit conversion: truncated, non-finite values give 0.
int exitCodeArgument(const Napi::CallbackInfo& info) {
  // A missing argument or a string such as "3" gives 0 instead of an error, so a bad code never
  // blocks the exit.
  return info.Length() > 0 && info[0].IsNumber() ? info[0].As<Napi::Number>().Int32Value() : 0;
}

// No static teardown: other threads of the process may still be running.
[[noreturn]] void endProcess(int code) {
  // _exit does not flush stdio buffers, so output still held there would be lost without these
  // calls.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace

Napi::Value initializeLog(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "InitializeLog");
  const std::size_t count = info.Length();
  // An explicit undefined in sixth place is accepted and counts as false, like leaving it out.
  const bool valid = (count == 5 || count == 6) && info[0].IsString() && info[1].IsNumber() && info[2].IsNumber() &&
                     info[3].IsBoolean() && info[4].IsBoolean() &&
                     (count == 5 || info[5].IsBoolean() || info[5].IsUndefined());
  if (!valid)
    throw Napi::TypeError::New(info.Env(), "String, number, number, boolean, boolean, optional boolean arguments expected");
  const bool keepPrevious = count == 6 && info[5].IsBoolean() && info[5].As<Napi::Boolean>().Value();
  try {
    Logger::Initialize(info[0].As<Napi::String>().Utf8Value(), LogLevel(info[1].As<Napi::Number>().Int32Value()),
                       std::uint64_t(std::int64_t(info[2].As<Napi::Number>().Int32Value())),
                       info[3].As<Napi::Boolean>().Value(), info[4].As<Napi::Boolean>().Value(), keepPrevious);
  } catch (const std::exception& failure) {
    // Rethrown as Napi::Error, the type that the Node-API wrapper turns into a JavaScript
    // exception.
    throw Napi::Error::New(info.Env(), failure.what());
  }
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value setMultiEffect(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "setMultiEffect");
  if (info.Length() < 1 || !info[0].IsString()) throwArgumentError(info, "Wrong arguments - expected (path: String)");
  multiEffectLibraryPath().set(
      tessaro::pathFileOrMissing(tessaro::jsText(info[0].As<Napi::String>()), "setMultiEffect"));
  return info.Env().Null();
}

void dispatchPendingMessages() {
  // Polling before JUCE is set up must not create the manager, which would make the calling thread
  // its message thread.
  if (juce::MessageManager::getInstanceWithoutCreating() == nullptr) return;
  const juce::uint32 start = juce::Time::getMillisecondCounter();
  // The time is checked after each message, so a single 250 ms message runs to its end and then
  // stops the loop. The unsigned difference survives a wrap of the counter: from 4294967290 to 10
  // is 16 ms.
  while (juce::dispatchNextMessageOnSystemQueue(true))
    if (juce::Time::getMillisecondCounter() - start > kEventBudgetMs) break;
}

Napi::Value handleEvents(const Napi::CallbackInfo& info) {
  dispatchPendingMessages();
  return info.Env().Null();
}

Napi::Value shutdownAndExit(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "shutdownAndExit");
  const int code = exitCodeArgument(info);
  shutdownInProgress.exchange(true);
  NapiPlayback::stopAll();
  TSO_LOG(LogLevel::Warn, "shutdownAndExit: audio stopped, exiting process with code " + juce::String(code));
  endProcess(code);
}

Napi::Value exitProcessNow(const Napi::CallbackInfo& info) {
  const int code = exitCodeArgument(info);
  shutdownInProgress.exchange(true);
  endProcess(code);
}

Napi::Value setExitProcessOnEnvCleanup(const Napi::CallbackInfo& info) {
  verboseLogNapiArgs(info, "setExitProcessOnEnvCleanup");
  // No argument means true, but an explicit undefined, like 0 or null, means false.
  exitProcessOnEnvCleanup.exchange(info.Length() == 0 || info[0].ToBoolean().Value());
  return info.Env().Null();
}

void onEnvironmentCleanup(napi_env env) {
  if (!unregisterEnvironment(env)) {
    TSO_LOG(LogLevel::Debug, "Cleanup hook called for a worker's environment");
    // The shutdown flag stays as it was, since other environments go on running.
    NapiPlayback::stopAll(env);
    return;
  }
  TSO_LOG(LogLevel::Debug, "Cleanup hook called - shutting down");
  shutdownInProgress.exchange(true);
  NapiPlayback::stopAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Without the opt-in the hook returns and normal teardown continues.
  if (exitProcessOnEnvCleanup.load()) {
    TSO_LOG(LogLevel::Warn, "Cleanup hook: exiting process, skipping static teardown");
    endProcess(0);
  }
}

}  // namespace tessaro::fxjs
