#include "beatport-addon/js/account/property_functions.h"

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/fast_async_worker.h"

namespace bridge {
namespace {

Napi::Value toJs(Napi::Env env, const std::string& value) { return Napi::String::New(env, value); }
Napi::Value toJs(Napi::Env env, std::int32_t value) { return Napi::Number::New(env, value); }
Napi::Value toJs(Napi::Env env, bool value) { return Napi::Boolean::New(env, value); }

template <typename Result>
class ClientPropertyWorker final : public FastAsyncWorker {
 public:
  using Operation = std::function<Result(beatport::client&)>;

  ClientPropertyWorker(Napi::Env env, BaseContext& context, Operation operation, std::string name)
      : FastAsyncWorker(env),
        context_(context),
        operation_(std::move(operation)),
        deferred_(Napi::Promise::Deferred::New(env)),
        name_(std::move(name)) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    // The shared reference keeps the client alive while the operation runs.
    const std::shared_ptr<beatport::client> client = context_.client();
    if (!client) return SetError("Client not initialized");
    try {
      result_ = operation_(*client);
    } catch (const std::exception& failure) {
      SetError(failure.what());
    }
  }

  void OnOK() override {
    context_.log().write(1, "BeatportClient::ClientPropertyWorker::OnOK(" + name_ + ")", "OnOK");
    deferred_.Resolve(toJs(Napi::Env(env_), result_));
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, "BeatportClient::ClientPropertyWorker::OnError(" + name_ + ")",
                         "OnError with error: " + error.Message());
    deferred_.Reject(error.Value());
  }

 private:
  BaseContext& context_;
  Result result_{};
  Operation operation_;
  Napi::Promise::Deferred deferred_;
  std::string name_;
};

template <typename Result>
Napi::Value start(const Napi::CallbackInfo& info, const char* name,
                  typename ClientPropertyWorker<Result>::Operation operation) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, std::string("BeatportClient::") + name, name);
  auto* worker = new ClientPropertyWorker<Result>(info.Env(), context, std::move(operation), name);
  return queueFastWorker(worker);
}

std::string copied(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

Napi::Value getVersion(const Napi::CallbackInfo& info) {
  return start<std::string>(info, "GetVersion", [](beatport::client&) { return copied(beatport::client::getVersion()); });
}
Napi::Value getState(const Napi::CallbackInfo& info) {
  return start<std::int32_t>(info, "GetState", [](beatport::client& c) { return beatport::toInt(c.getState()); });
}
Napi::Value getUsername(const Napi::CallbackInfo& info) {
  return start<std::string>(info, "GetUsername", [](beatport::client& c) { return c.getUsername(); });
}
Napi::Value getMaximumDecks(const Napi::CallbackInfo& info) {
  return start<std::int32_t>(info, "GetMaximumDecks",
                             [](beatport::client& c) { return static_cast<std::int32_t>(c.getMaximumDecks()); });
}
Napi::Value getMaximumOfflineTracks(const Napi::CallbackInfo& info) {
  return start<std::int32_t>(info, "GetMaximumOfflineTracks", [](beatport::client& c) {
    return static_cast<std::int32_t>(c.getMaximumOfflineTracks());
  });
}
Napi::Value getSubscriptionStartDate(const Napi::CallbackInfo& info) {
  return start<std::string>(info, "GetSubscriptionStartDate",
                            [](beatport::client& c) { return copied(c.getSubscriptionStartDate()); });
}
Napi::Value getSubscriptionEndDate(const Napi::CallbackInfo& info) {
  return start<std::string>(info, "GetSubscriptionEndDate",
                            [](beatport::client& c) { return copied(c.getSubscriptionEndDate()); });
}
Napi::Value goOnline(const Napi::CallbackInfo& info) {
  return start<bool>(info, "GoOnline", [](beatport::client& c) { return c.goOnline(); });
}
Napi::Value goOffline(const Napi::CallbackInfo& info) {
  return start<bool>(info, "GoOffline", [](beatport::client& c) { return c.goOffline(); });
}
Napi::Value isOfflineSupported(const Napi::CallbackInfo& info) {
  return start<bool>(info, "IsOfflineSupported", [](beatport::client& c) { return c.isOfflineSupported(); });
}

}  // namespace bridge
