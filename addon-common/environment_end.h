#pragma once
// Work that an add-on runs beside JavaScript (a thread of its own, a job on the runtime's pool) must
// end with the environment that started it: the environment's thread-safe functions are freed with
// it, and once the last environment that loaded the add-on is gone the runtime unloads the add-on's
// code under any thread still running it. An environment ends in one of two ways, and each is seen
// only one way: at the process's "exit" event (process.exit(), or an event loop with nothing left to
// do), after which the main thread runs no clean-up hook but waits for the runtime's pool and exits;
// or at its clean-up, with no "exit" event, when a worker thread is terminated.
#include <napi.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace addon {

// Runs its stop function once, on the environment's thread, when the environment ends, unless the
// watch is destroyed first. Made and destroyed on the environment's thread.
class EnvironmentEndWatch {
 public:
  EnvironmentEndWatch(napi_env env, std::function<void()> stop) : stop_(std::move(stop)) {
    ends_ = Ends::of(env);
    if (ends_ != nullptr) ends_->watches.push_back(this);
  }
  EnvironmentEndWatch(const EnvironmentEndWatch&) = delete;
  EnvironmentEndWatch& operator=(const EnvironmentEndWatch&) = delete;
  ~EnvironmentEndWatch() {
    if (ends_ == nullptr) return;
    auto& watches = ends_->watches;
    watches.erase(std::remove(watches.begin(), watches.end(), this), watches.end());
  }

  // True once the stop function has run.
  bool stopped() const noexcept { return stopped_; }

 private:
  // The watches of one environment, made on its first watch and freed at its clean-up.
  struct Ends {
    napi_env env;
    std::vector<EnvironmentEndWatch*> watches;

    static std::mutex& registryMutex() {
      static auto* mutex = new std::mutex;
      return *mutex;
    }
    // Environments of worker threads end on their own threads while others go on.
    static std::unordered_map<napi_env, Ends*>& registry() {
      static auto* ends = new std::unordered_map<napi_env, Ends*>;
      return *ends;
    }

    // The environment's watches, made with their hooks on first use; null when the environment
    // takes no clean-up hook.
    static Ends* of(napi_env env) {
      {
        std::lock_guard lock(registryMutex());
        if (const auto found = registry().find(env); found != registry().end()) return found->second;
      }
      auto* ends = new Ends{env, {}};
      if (napi_add_env_cleanup_hook(env, &Ends::environmentCleanedUp, ends) != napi_ok) {
        delete ends;
        return nullptr;
      }
      {
        std::lock_guard lock(registryMutex());
        registry()[env] = ends;
      }
      ends->listenForExit();
      return ends;
    }

    void listenForExit() {
      const Napi::Env environment(env);
      try {
        const Napi::Value process = environment.Global().Get("process");
        if (!process.IsObject()) return;
        const Napi::Value on = process.As<Napi::Object>().Get("on");
        if (!on.IsFunction()) return;
        const Napi::Function listener = Napi::Function::New(
            environment,
            [](const Napi::CallbackInfo& info) {
              static_cast<Ends*>(info.Data())->stopAll();
              return info.Env().Undefined();
            },
            "stopWithEnvironment", this);
        on.As<Napi::Function>().Call(process, {Napi::String::New(environment, "exit"), listener});
      } catch (const Napi::Error&) {
        // Without the listener the clean-up still stops the watches of a worker thread.
      }
    }

    // Each stop may end the watch's owner, and with it the watch: the list is read afresh each time.
    void stopAll() {
      while (!watches.empty()) {
        EnvironmentEndWatch* watch = watches.back();
        watches.pop_back();
        watch->ends_ = nullptr;
        watch->stopped_ = true;
        if (watch->stop_) watch->stop_();
      }
    }

    static void environmentCleanedUp(void* data) {
      auto* ends = static_cast<Ends*>(data);
      ends->stopAll();
      {
        std::lock_guard lock(registryMutex());
        registry().erase(ends->env);
      }
      delete ends;
    }
  };

  std::function<void()> stop_;
  Ends* ends_ = nullptr;
  bool stopped_ = false;
};

}  // namespace addon
