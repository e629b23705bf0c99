#include "beatport-addon/js/account/storage_functions.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "beatport-addon/bridge/client_teardown.h"
#include "beatport-addon/js/account/account_lock.h"
#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/argument_reader.h"
#include "beatport-addon/js/workers/fast_async_worker.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/tracks/local_data.h"

namespace bridge {
namespace {

Napi::Object outcome(Napi::Env env, bool success, const std::string& message) {
  Napi::Object result = Napi::Object::New(env);
  result.Set("success", Napi::Boolean::New(env, success));
  if (!success) result.Set("message", Napi::String::New(env, message));
  return result;
}

std::string folderArgument(const Napi::CallbackInfo& info) {
  if (info.Length() != 1 || !info[0].IsString()) throw Napi::TypeError::New(info.Env(), "String expected for folder path");
  return folderPathValue(info.Env(), info[0]);
}

// Runs a removal; a native failure is thrown to JavaScript as an Error.
template <typename Work>
Napi::Value guarded(Napi::Env env, Work work) {
  try {
    return work();
  } catch (const Napi::Error&) {
    throw;
  } catch (const std::exception& failure) {
    throw Napi::Error::New(env, failure.what());
  } catch (...) {
    throw Napi::Error::New(env, "Unknown error occurred");
  }
}

class CheckLocalDatabasesAsyncWorker final : public FastAsyncWorker {
 public:
  CheckLocalDatabasesAsyncWorker(Napi::Env env, ClientHolder& holder, std::string folder, std::int32_t mode)
      : FastAsyncWorker(env),
        deferred_(Napi::Promise::Deferred::New(env)),
        holder_(holder),
        folder_(std::move(folder)),
        mode_(mode) {}
  ~CheckLocalDatabasesAsyncWorker() override {
    if (mode_ == 1) holder_.endDatabaseCheck();
  }
  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  void Execute() override {
    try {
      checks_ = LocalData::findDatabases(folder_, mode_);
    } catch (const std::exception& failure) {
      SetError(failure.what());
    }
  }
  void OnOK() override {
    Napi::Env env(env_);
    Napi::Array array = Napi::Array::New(env, checks_.size());
    for (std::uint32_t i = 0; i < checks_.size(); ++i) {
      const LocalData::DatabaseReport& check = checks_[i];
      Napi::Object item = Napi::Object::New(env);
      item.Set("guest", Napi::Boolean::New(env, check.guest));
      item.Set("status", Napi::String::New(env, LocalData::stateName(check.state)));
      item.Set("result", Napi::String::New(env, check.result));
      item.Set("quarantined", Napi::Boolean::New(env, check.quarantined));
      if (!check.quarantineError.empty()) item.Set("quarantineError", Napi::String::New(env, check.quarantineError));
      array.Set(i, item);
    }
    deferred_.Resolve(array);
  }
  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  Napi::Promise::Deferred deferred_;
  ClientHolder& holder_;
  std::string folder_;
  std::int32_t mode_;
  std::vector<LocalData::DatabaseReport> checks_;
};

}  // namespace

Napi::Value removeCachedLoginFiles(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::RemoveCachedLoginFiles", "RemoveCachedLoginFiles");
  const std::string folder = folderArgument(info);
  return guarded(info.Env(), [&]() -> Napi::Value {
    if (!context.isClientValid(false)) return outcome(info.Env(), false, "Client not initialized");
    ClientTeardown teardown(context);
    std::string text;
    const bool removed = beatport::client::removeCachedLoginFiles(folder.c_str(), text);
    return outcome(info.Env(), removed, text);
  });
}

Napi::Value removeOfflineStorage(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::RemoveOfflineStorage", "RemoveOfflineStorage");
  return guarded(info.Env(), [&]() -> Napi::Value {
    std::lock_guard<std::mutex> account(accountLock());
    if (!context.isClientValid(true)) return outcome(info.Env(), false, "User is not logged in");
    ClientTeardown teardown(context);
    const std::shared_ptr<beatport::client> client = context.client();
    if (!client) return outcome(info.Env(), false, "User is not logged in");
    std::string text;
    bool removed = false;
    {
      auto readers = context.holder().lockReaders();
      removed = client->removeOfflineStorage(text);
    }
    return outcome(info.Env(), removed, text);
  });
}

Napi::Value removeOfflineStorageForAllUsers(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::RemoveOfflineStorageForAllUsers", "RemoveOfflineStorageForAllUsers");
  const std::string folder = folderArgument(info);
  return guarded(info.Env(), [&]() -> Napi::Value {
    std::lock_guard<std::mutex> account(accountLock());
    if (!context.isClientValid(false)) return outcome(info.Env(), false, "Client not initialized");
    ClientTeardown teardown(context);
    const std::shared_ptr<beatport::client> client = context.client();
    if (!client) return outcome(info.Env(), false, "Client not initialized");
    std::string text;
    std::string ownFolder;
    // The signed-in user's folder goes through the client's own store, which has it open; the
    // stand-alone removal takes the other user folders.
    if (client->getState() != beatport::userState::SignedOut) {
      {
        beatport::ClientGuard guard = client->impl().enter();
        if (guard) ownFolder = std::to_string(client->impl().user.userId);
      }
      std::string own;
      auto readers = context.holder().lockReaders();
      if (!client->removeOfflineStorage(own)) text += "User ID: " + ownFolder + " " + own;
    }
    std::string others;
    beatport::client::removeOfflineStorageForAllUsers(folder.c_str(), others, ownFolder);
    text += others;
    return outcome(info.Env(), text.empty(), text);
  });
}

Napi::Value checkLocalDatabases(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::CheckLocalDatabases", "CheckLocalDatabases");
  if (info.Length() < 1 || !info[0].IsString()) throw Napi::TypeError::New(env, "String expected for folder path");
  const std::string folder = folderPathValue(env, info[0]);
  std::int32_t mode = 0;
  if (info.Length() > 1 && info[1].IsString()) {
    const std::string text = info[1].As<Napi::String>().Utf8Value();
    if (text == "corrupt") {
      mode = 1;
    } else if (text != "none") {
      throw Napi::TypeError::New(env, "Expected 'none' or 'corrupt'");
    }
  }
  if (mode == 1 && !context.holder().beginDatabaseCheck()) {
    throw Napi::Error::New(env, "Release the client before setting its databases aside");
  }
  auto* worker = new CheckLocalDatabasesAsyncWorker(env, context.holder(), folder, mode);
  return queueFastWorker(worker);
}

}  // namespace bridge
