/*
 * Ties a job to the promise that JavaScript receives. The constructor captures the arguments, Init
 * reads them on the JavaScript thread, and the promise is handed out before the job is queued;
 * OnError later rejects it.
 */
#include "beatport-addon/js/workers/beatport_async_worker.h"

#include <exception>
#include <random>

namespace bridge {

// The id has six hexadecimal digits, about 16.7 million values, so it can repeat and serves to
// tell log lines apart, not as a key.
std::string BeatportAsyncWorker::MakeRequestId() {
  std::random_device device;
  std::mt19937 engine(device());
  std::uniform_int_distribution<int> digit(0, 15);
  constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 6; ++i) id += kDigits[digit(engine)];
  return id;
}

BeatportAsyncWorker::BeatportAsyncWorker(const Napi::CallbackInfo& info, std::string name)
    : FastAsyncWorker(info.Env()),
      context_(&BaseContext::fromThis(info)),
      deferred_(Napi::Promise::Deferred::New(info.Env())),
      name_(std::move(name)),
      requestId_(MakeRequestId()) {
  std::vector<Napi::Value> values;
  for (std::size_t i = 0; i < info.Length(); ++i) values.push_back(info[i]);
  arguments_ = std::make_unique<ArgumentReader>(info.Env(), std::move(values), context_->log(),
                                                [this](const std::string& text) { SetError(text); });
  context_->log().write(1, "BeatportAsyncWorker::BeatportAsyncWorker",
                        "BeatportAsyncWorker " + name_ + " requestId: " + requestId_);
}

// Separate from the constructor because ProcessArguments is pure virtual there. A C++ exception
// caught here becomes a rejection, while an exception left pending by the reader makes the call
// itself throw.
void BeatportAsyncWorker::Init() {
  context_->log().write(1, "BeatportAsyncWorker::Init", "Init");
  try {
    ProcessArguments();
  } catch (const std::exception& failure) {
    SetError(failure.what());
  } catch (...) {
    SetError("Unknown error");
  }
  // The reader holds handles that end with the JavaScript call, so it must be gone before the job
  // runs.
  arguments_.reset();
}

Napi::Promise BeatportAsyncWorker::GetPromise() {
  context_->log().write(1, "BeatportAsyncWorker::GetPromise", "GetPromise " + name_ + " requestId: " + requestId_);
  return deferred_.Promise();
}

void BeatportAsyncWorker::OnError(const Napi::Error& error) {
  context_->log().write(2, "BeatportAsyncWorker::OnError", "OnError " + name_ + " requestId: " + requestId_);
  deferred_.Reject(error.Value());
}

}  // namespace bridge
