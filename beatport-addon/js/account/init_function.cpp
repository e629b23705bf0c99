#include "beatport-addon/js/account/init_function.h"

#include <exception>
#include <string>

#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/argument_reader.h"
#include "beatport-addon/js/workers/fast_async_worker.h"

namespace bridge {
namespace {

class InitAsyncWorker final : public FastAsyncWorker {
 public:
  InitAsyncWorker(Napi::Env env, BaseContext& context, std::string redirectUri, std::string dataFolder, bool staging)
      : FastAsyncWorker(env),
        context_(context),
        deferred_(Napi::Promise::Deferred::New(env)),
        redirectUri_(std::move(redirectUri)),
        dataFolder_(std::move(dataFolder)),
        staging_(staging) {}

  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    try {
      context_.holder().createClient(staging_, dataFolder_, redirectUri_);
    } catch (const std::exception& failure) {
      SetError(failure.what()[0] != '\0' ? failure.what() : "Unknown error");
    } catch (...) {
      SetError("Unknown error");
    }
  }

  void OnOK() override {
    context_.log().write(1, "BeatportClient::InitAsyncWorker::OnOK", "OnOK");
    deferred_.Resolve(Napi::Boolean::New(Napi::Env(env_), true));
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, "BeatportClient::InitAsyncWorker::OnError", "OnError with error: " + error.Message());
    deferred_.Reject(error.Value());
  }

 private:
  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
  std::string redirectUri_;
  std::string dataFolder_;
  bool staging_;
};

}  // namespace

Napi::Value init(const Napi::CallbackInfo& info) {
  constexpr const char* kFunction = "BeatportClient::Init";
  Napi::Env env = info.Env();
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, kFunction, "Init");
  if (info.Length() != 2 && info.Length() != 3) throw Napi::TypeError::New(env, "Invalid number of arguments");
  const std::string redirectUri = info[0].As<Napi::String>().Utf8Value();
  const std::string dataFolder = folderPathValue(env, info[1]);
  bool staging = false;
  if (info.Length() == 3) {
    if (!info[2].IsBoolean()) throw Napi::TypeError::New(env, "Expected boolean for stagingAPI");
    staging = info[2].As<Napi::Boolean>().Value();
  }
  context.log().write(1, kFunction, "GetArgument[0] = " + redirectUri);
  context.log().write(1, kFunction, "GetArgument[1] = " + dataFolder);
  context.log().write(1, kFunction, std::string("GetArgument[2] = ") + (staging ? "1" : "0"));
  auto* worker = new InitAsyncWorker(env, context, redirectUri, dataFolder, staging);
  return queueFastWorker(worker);
}

}  // namespace bridge
