#include "beatport-addon/js/account/login_functions.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "beatport-addon/bridge/client_teardown.h"
#include "beatport-addon/js/account/account_lock.h"
#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/fast_async_worker.h"
#include "beatport-addon/sign-in/vendor_sign_in.h"

namespace bridge {
namespace {

// After a settling event 0 the client may still need a moment to switch its user state.
std::int32_t waitForSignedInState(std::int32_t event, const std::function<std::int32_t()>& getState,
                                  std::int64_t limitMs, std::int64_t stepMs) {
  const auto start = std::chrono::steady_clock::now();
  std::int32_t state = getState();
  if (event != 0) return state;
  while (state != 2 && state != 3) {
    if (std::chrono::steady_clock::now() >= start + std::chrono::milliseconds(limitMs)) return state;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    state = getState();
  }
  return state;
}

class LoginWorker final : public FastAsyncWorker {
 public:
  LoginWorker(Napi::Env env, BaseContext& context, std::optional<std::string> code)
      : FastAsyncWorker(env), context_(context), deferred_(Napi::Promise::Deferred::New(env)), code_(std::move(code)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    constexpr const char* kFunction = "BeatportClient::LoginWorker::Execute";
    std::lock_guard<std::mutex> account(accountLock());
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    if (!lease || !context_.isClientValid(false)) throw std::runtime_error("Client is not initialized");
    beatport::client& client = *lease.client();
    state_ = beatport::toInt(client.getState());
    if (state_ != 0) {
      updateLimits();
      event_ = 0;
      success_ = true;
      return;
    }
    const SignInTimeouts waits{20000, 5000};
    const auto cancel = [this] { return context_.holder().isTearingDown(); };
    const std::string dataFolder = context_.holder().dataFolder();
    SignInResult result;
    if (!code_) {
      const auto forward = [this](std::int32_t event, const std::string& text) {
        context_.callPartnerEventCallback(event, text.c_str());
      };
      result = VendorSignIn::savedUser(client, context_.partnerEvents(), dataFolder, forward, cancel, waits);
      context_.setLoginCodeVerifier(result.codeVerifier);
      if (result.signedInOffline) context_.log().write(1, kFunction, "The online login failed; signed in offline");
    } else {
      result = VendorSignIn::withCode(client, context_.partnerEvents(), dataFolder, *code_,
                                      context_.takeLoginCodeVerifier(), cancel, waits);
    }
    if (result.restoredFiles > 0) {
      context_.log().write(2, kFunction,
                           "The online login deleted the saved login; restored " +
                               std::to_string(result.restoredFiles) + " files");
    }
    if (result.status == 2 || !context_.client()) throw std::runtime_error("The client was released during login");
    const auto getState = [&client] { return beatport::toInt(client.getState()); };
    state_ = result.status == 0 ? waitForSignedInState(result.event, getState, 2000, 50) : getState();
    if (result.status == 1) {
      if (state_ == 2 || state_ == 3) {
        event_ = 0;
        success_ = true;
      } else {
        context_.log().write(2, kFunction, "Login still in progress after the wait");
        pending_ = true;
      }
    } else {
      event_ = result.event;
      message_ = result.message;
      loginUrl_ = result.loginUrl;
      context_.log().write(1, kFunction, "Login settled with event " + std::to_string(event_));
      success_ = event_ == 0 || state_ == 2 || state_ == 3;
    }
    updateLimits();
  }

  void OnOK() override {
    context_.log().write(1, "BeatportClient::LoginWorker::OnOK", "OnOK");
    Napi::Env env(env_);
    Napi::Object answer = Napi::Object::New(env);
    answer.Set("success", Napi::Boolean::New(env, success_));
    answer.Set("status", Napi::Number::New(env, event_));
    answer.Set("state", Napi::Number::New(env, state_));
    if (pending_) answer.Set("pending", Napi::Boolean::New(env, true));
    if (!message_.empty()) answer.Set("message", Napi::String::New(env, message_));
    if (!loginUrl_.empty()) answer.Set("loginUrl", Napi::String::New(env, loginUrl_));
    deferred_.Resolve(answer);
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, "BeatportClient::LoginWorker::OnError", "OnError with error: " + error.Message());
    deferred_.Reject(error.Value());
  }

 private:
  void updateLimits() {
    context_.trackManager().updateMaxTracks();
    context_.offlineTrackManager().updateMaxTracks();
  }

  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
  std::optional<std::string> code_;
  std::string loginUrl_;
  std::string message_;
  std::int32_t event_ = 3;
  std::int32_t state_ = 0;
  bool success_ = false;
  bool pending_ = false;
};

class LogoutWorker final : public FastAsyncWorker {
 public:
  LogoutWorker(Napi::Env env, BaseContext& context)
      : FastAsyncWorker(env), context_(context), deferred_(Napi::Promise::Deferred::New(env)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    std::lock_guard<std::mutex> account(accountLock());
    if (!context_.isClientValid(false)) {
      SetError("Client is not initialized");
      return;
    }
    ClientTeardown teardown(context_);
    const std::shared_ptr<beatport::client> client = context_.client();
    if (!client) {
      SetError("Client is not initialized");
      return;
    }
    {
      PartnerEvents& events = context_.partnerEvents();
      {
        std::lock_guard<std::mutex> guard(events.lock);
        events.handler = [this](beatport::partnerEvent event, const std::string& text) {
          return logoutCallback(static_cast<std::int32_t>(event), text);
        };
      }
      client->logout();
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(10000);
      while (!done_.load() && client->getState() != beatport::userState::SignedOut &&
             std::chrono::steady_clock::now() < deadline) {
        std::unique_lock<std::mutex> guard(lock_);
        wakeup_.wait_for(guard, std::chrono::milliseconds(50), [this] { return done_.load(); });
      }
      signedOut_ = client->getState() == beatport::userState::SignedOut;
      {
        std::lock_guard<std::mutex> guard(lock_);
        if (!signedOut_ && event_ == 6) SetError(message_.empty() ? "Failed to sign out" : message_);
      }
      std::lock_guard<std::mutex> guard(events.lock);
      events.handler = nullptr;
    }
  }

  void OnOK() override {
    context_.log().write(1, "BeatportClient::LogoutWorker::OnOK", "OnOK");
    deferred_.Resolve(Napi::Boolean::New(Napi::Env(env_), signedOut_));
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, "BeatportClient::LogoutWorker::OnError", "OnError with message: " + error.Message());
    deferred_.Reject(error.Value());
  }

 private:
  bool logoutCallback(std::int32_t event, const std::string& text) {
    constexpr const char* kFunction = "BeatportClient::LogoutWorker::logoutCallback";
    context_.log().write(1, kFunction, "Logout callback - event: " + std::to_string(event));
    std::lock_guard<std::mutex> guard(lock_);
    if (!text.empty()) {
      context_.log().write(1, kFunction, "Logout callback - message: " + text);
      message_ = text;
    }
    if (event == 5 || event == 6) {
      event_ = event;
      done_.store(true);
      wakeup_.notify_all();
    }
    return false;
  }

  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
  std::string message_;
  std::int32_t event_ = 5;
  bool signedOut_ = false;
  std::condition_variable wakeup_;
  std::mutex lock_;
  std::atomic<bool> done_{false};
};

}  // namespace

Napi::Value login(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::Login", "Login");
  if (info.Length() > 1) throw Napi::TypeError::New(env, "Too many arguments");
  std::optional<std::string> code;
  if (info.Length() == 1) {
    if (!info[0].IsString()) throw Napi::TypeError::New(env, "Expected a string argument for 'code'");
    code = info[0].As<Napi::String>().Utf8Value();
    // The code itself never reaches the log.
    context.log().write(1, "BeatportClient::Login", "GetArgument[0] = ***");
  }
  return queueFastWorker(new LoginWorker(env, context, std::move(code)));
}

Napi::Value logout(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::Logout", "Logout");
  return queueFastWorker(new LogoutWorker(info.Env(), context));
}

}  // namespace bridge
