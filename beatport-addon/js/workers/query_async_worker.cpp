/*
 * Sends one service request from the job's thread, waits for its completion and turns the record
 * into a JavaScript object. ExecuteQuery starts the request, awaitResult blocks until the record
 * is filled or the wait is given up, and OnOK builds the answer on the JavaScript thread. The
 * guest worker follows the same path but first gets a client with guest mode on, and its wait does
 * not depend on a signed-in user.
 */
#include "beatport-addon/js/workers/query_async_worker.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "beatport-addon/js/workers/to_js_value.h"

namespace bridge {
namespace {

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whole milliseconds, rounded down: 1999999 ns gives "1".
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

// result_ points at the record that owner_ holds, so owner_ must stay declared before result_ in
// the class. The plain pointer lets the request and the answer reach the record without owning it.
QueryAsyncWorker::QueryAsyncWorker(const Napi::CallbackInfo& info, std::string name)
    : BeatportAsyncWorker(info, std::move(name)), owner_(std::make_unique<QueryResult>()), result_(owner_.get()) {}

QueryAsyncWorker::~QueryAsyncWorker() = default;

// Without a lease there is no client to ask, and the answer is false. The lease is held until the
// state has been read.
bool QueryAsyncWorker::signedIn() {
  const TrackWorkLease lease = context_->holder().acquireTrackWork(false);
  return lease && lease.client()->getState() != beatport::userState::SignedOut;
}

// The lambda runs during the wait, so a sign-out can end a signed-in query early. The time is
// logged before the status is judged, so a completed request that failed leaves its timing too.
void QueryAsyncWorker::awaitResult(const char* place, std::int64_t startNs, bool guest) {
  // Guest queries need no user; they are bounded by the time alone.
  awaitQueryResult(owner_, context_->holder().queryTimings(), [this, guest] { return guest || signedIn(); });
  context_->log().write(1, place, std::string(guest ? "Execute (" : "ExecuteQuery (") + name_ + ") took " +
                                      elapsedMs(startNs) + "ms");
  // Both 0 and -1 let the promise resolve, and JavaScript sees which one in status. Another status
  // rejects with the record's own text, or with the general one if that is empty.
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
    // ExecuteQuery may have recorded an error without starting a request; waiting then would be
    // for a completion that never comes.
    if (HasError()) return;
    awaitResult("QueryAsyncWorker::Execute", start, false);
  } catch (const std::exception& failure) {
    SetError(failure.what());
  } catch (...) {
    SetError("Unknown error");
  }
}

// result, nextUrl and prevUrl are set only when there is something to give, so JavaScript reads
// undefined for them otherwise. The other fields are present in every answer.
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
    // Kept in the member, not in a local, because guest_ points into this client and must stay
    // valid for as long as the worker uses it.
    client_ = context_->client();
    if (!client_) throw std::runtime_error("Client not initialized");
    if (!client_->isGuestModeEnabled()) {
      const std::int64_t start = nowNs();
      enableGuestModeOnce(*context_, *client_);
      context_->log().write(1, "GuestClientQueryAsyncWorker::Execute",
                            "Execute (" + name_ + ") getting GuestClient took " + elapsedMs(start) + "ms");
    }
    if (!client_->isGuestModeEnabled()) return;
    // A fresh start time, so the query's log line leaves out the time spent on turning guest mode
    // on.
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
