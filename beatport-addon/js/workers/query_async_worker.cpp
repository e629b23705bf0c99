#include "beatport-addon/js/workers/query_async_worker.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "beatport-addon/js/workers/to_js_value.h"
#include "beatport/client/json/json_node.h"

namespace bridge {
namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string elapsedMs(std::int64_t startNs) { return std::to_string((nowNs() - startNs) / 1000000); }

struct GuestEnableWait {
  std::condition_variable cv;
  std::mutex mutex;
  bool done = false;
  std::int32_t code = 0;
  std::string text;
};

void GuestModeCallback(std::int32_t code, const char* text, void* user) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  auto* wait = static_cast<GuestEnableWait*>(user);
  wait->code = code;
  wait->text = text != nullptr ? text : "";
  std::lock_guard<std::mutex> guard(wait->mutex);
  wait->done = true;
  wait->cv.notify_one();
}

}  // namespace

void QueryCallback(beatport::client*, void* user, std::uint64_t, std::int32_t status, const char* text,
                   const beatport::JsonNode* body, const char* next, const char* previous, std::int32_t numResults,
                   std::int32_t numResultsOnPage, std::int32_t pageIndex, std::int32_t pageCount) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  if (user == nullptr) return;
  auto* result = static_cast<QueryResult*>(user);
  result->status = status;
  // A page served from the cache (NotModified) carries its results and paging like a fresh one.
  if (status != 0 && status != -1) {
    result->error = text != nullptr ? text : "";
  } else {
    if (body != nullptr) {
      try {
        result->result = nlohmann::json::parse(beatport::printJson(*body, true));
      } catch (const std::exception&) {
        // A body that does not render leaves the result absent.
      }
    }
    result->nextUrl = next != nullptr ? next : "";
    result->prevUrl = previous != nullptr ? previous : "";
    result->numResults = numResults;
    result->numResultsOnPage = numResultsOnPage;
    result->pageIndex = pageIndex;
    result->pageCount = pageCount;
  }
  std::lock_guard<std::mutex> guard(result->mutex);
  result->done = true;
  result->cv.notify_one();
}

QueryAsyncWorker::QueryAsyncWorker(const Napi::CallbackInfo& info, std::string name)
    : BeatportAsyncWorker(info, std::move(name)), owner_(std::make_unique<QueryResult>()), result_(owner_.get()) {}

QueryAsyncWorker::~QueryAsyncWorker() = default;

bool QueryAsyncWorker::signedIn() {
  const TrackWorkLease lease = context_->holder().acquireTrackWork(false);
  return lease && lease.client()->getState() != beatport::userState::SignedOut;
}

void QueryAsyncWorker::awaitResult(const char* place, std::int64_t startNs, bool guest) {
  std::unique_lock<std::mutex> lock(result_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(QueryTimings{}.totalMs);
  while (true) {
    if (result_->cv.wait_for(lock, std::chrono::milliseconds(QueryTimings{}.stepMs), [this] { return result_->done; })) {
      break;
    }
    lock.unlock();
    // Guest queries need no user; they are bounded by the time alone.
    const bool stillSignedIn = guest || signedIn();
    lock.lock();
    if (result_->done) break;
    if (!stillSignedIn || std::chrono::steady_clock::now() >= deadline) {
      lock.unlock();
      // A completion may still come: the result stays allocated for it.
      static_cast<void>(owner_.release());
      throw std::runtime_error(stillSignedIn ? "The query timed out" : "The user was signed out during the query");
    }
  }
  lock.unlock();
  context_->log().write(1, place, std::string(guest ? "Execute (" : "ExecuteQuery (") + name_ + ") took " +
                                      elapsedMs(startNs) + "ms");
  if (result_->status != 0 && result_->status != -1) {
    throw std::runtime_error(result_->error.empty() ? "ExecuteQuery failed" : result_->error);
  }
}

void QueryAsyncWorker::Execute() {
  // An argument error stops the worker before any request.
  if (HasError()) return;
  try {
    const std::int64_t start = nowNs();
    ExecuteQuery();
    if (HasError()) return;
    awaitResult("QueryAsyncWorker::Execute", start, false);
  } catch (const std::exception& failure) {
    SetError(failure.what());
  } catch (...) {
    SetError("Unknown error");
  }
}

void QueryAsyncWorker::OnOK() {
  Napi::Env env(env_);
  Napi::Object answer = Napi::Object::New(env);
  answer.Set("status", Napi::Number::New(env, result_->status));
  if (result_->result) answer.Set("result", ToJsValue(env, *result_->result));
  answer.Set("numResults", Napi::Number::New(env, result_->numResults));
  answer.Set("numResultsOnPage", Napi::Number::New(env, result_->numResultsOnPage));
  answer.Set("pageIndex", Napi::Number::New(env, result_->pageIndex));
  answer.Set("pageCount", Napi::Number::New(env, result_->pageCount));
  if (!result_->nextUrl.empty()) answer.Set("nextUrl", Napi::String::New(env, result_->nextUrl));
  if (!result_->prevUrl.empty()) answer.Set("prevUrl", Napi::String::New(env, result_->prevUrl));
  deferred_.Resolve(answer);
}

void enableGuestModeOnce(BaseContext& context, beatport::client& client) {
  if (client.isGuestModeEnabled()) return;
  GuestEnableWait wait;
  client.enableGuestMode(context.holder().guestCredential().c_str(), &wait, &GuestModeCallback);
}

void GuestClientQueryAsyncWorker::Execute() {
  if (HasError()) return;
  try {
    client_ = context_->client();
    if (!client_) throw std::runtime_error("Client not initialized");
    if (!client_->isGuestModeEnabled()) {
      const std::int64_t start = nowNs();
      enableGuestModeOnce(*context_, *client_);
      context_->log().write(1, "GuestClientQueryAsyncWorker::Execute",
                            "Execute (" + name_ + ") getting GuestClient took " + elapsedMs(start) + "ms");
    }
    if (!client_->isGuestModeEnabled()) return;
    const std::int64_t start = nowNs();
    guest_ = &client_->guest();
    ExecuteQuery();
    if (HasError()) return;
    awaitResult("GuestClientQueryAsyncWorker::Execute", start, true);
  } catch (const std::exception& failure) {
    SetError(failure.what());
  } catch (...) {
    SetError("Unknown error");
  }
}

}  // namespace bridge
