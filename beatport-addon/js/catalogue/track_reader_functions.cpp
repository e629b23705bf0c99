/*
 * Opens, lists and releases track readers for JavaScript and passes on reported positions, for
 * signed-in and guest users. Entry points check and copy their arguments on the calling thread;
 * the slower ones then queue a worker and return at once. A worker takes a track work lease,
 * checks the client, calls the track manager for its mode and keeps the outcome in plain fields,
 * which OnOK or OnError turns into a settled promise. Listing and releasing single readers skip
 * the worker and answer synchronously. The managers, holder and log are shared through
 * BaseContext.
 */
#include "beatport-addon/js/catalogue/track_reader_functions.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "beatport-addon/js/client/base_context.h"
#include "beatport-addon/js/workers/fast_async_worker.h"
#include "beatport-addon/js/workers/query_async_worker.h"

namespace bridge {
namespace {

// Also the rejection text when a guest open gets no lease or finds no valid client, so it does not
// prove that sign-in was the problem.
constexpr const char* kNotSignedIn = "Client is not valid or user is not logged in.";

// Steady clock, so the value has no calendar meaning; only the difference between two calls is
// useful, and clock adjustments cannot make that negative.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Tags a log location with its track: withId("A::B", 42) gives "A::B(42)".
std::string withId(const std::string& name, std::int64_t trackId) {
  return name + "(" + std::to_string(trackId) + ")";
}

// Exactly `count` number arguments, else TypeError "Wrong arguments".
void requireNumbers(const Napi::CallbackInfo& info, std::size_t count) {
  // A wrong count leaves fine false before the loop starts, so info is indexed only when the
  // length matches. With count 2, the arguments (7, "x") pass the length test, fail at index 1 and
  // throw.
  bool fine = info.Length() == count;
  for (std::size_t i = 0; fine && i < count; ++i) fine = info[i].IsNumber();
  if (!fine) throw Napi::TypeError::New(info.Env(), "Wrong arguments");
}

// Base for workers that answer through a promise. The deferred is created with the worker, so the
// promise exists before any work has run. Each subclass has to settle deferred_ in both OnOK and
// OnError, otherwise the JavaScript caller would wait forever.
class PromiseWorker : public FastAsyncWorker {
 public:
  PromiseWorker(Napi::Env env, BaseContext& context)
      : FastAsyncWorker(env), context_(context), deferred_(Napi::Promise::Deferred::New(env)) {}
  Napi::Promise promise() const { return deferred_.Promise(); }

 protected:
  // Held by reference, so the context has to outlive each queued worker.
  BaseContext& context_;
  Napi::Promise::Deferred deferred_;
};

// Opens one reader and resolves with its byte counts, track id and status. One class serves both
// modes: guest_ selects the manager, how strict the client check is, and the worker name in the
// log.
class TrackReaderWorker : public PromiseWorker {
 public:
  TrackReaderWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, bool guest)
      : PromiseWorker(env, context), trackId_(trackId), guest_(guest) {}

 protected:
  // For a signed-in worker on track 42, place("OnOK") gives
  // "BeatportClient::GetTrackReaderAsyncWorker::OnOK(42)".
  std::string place(const char* operation) const {
    return withId(std::string("BeatportClient::") + (guest_ ? "GetGuestTrackReaderAsyncWorker::" : "GetTrackReaderAsyncWorker::") +
                      operation,
                  trackId_);
  }

  void Execute() override {
    // run() reports failure by throwing; this is the one place where that becomes SetError, and so
    // a rejected promise.
    try {
      run();
    } catch (const std::exception& failure) {
      // An exception with an empty message still has to give the caller some text.
      SetError(failure.what()[0] != '\0' ? failure.what() : "Unknown error");
    } catch (...) {
      SetError("Unknown error");
    }
  }

  void run() {
    context_.log().write(1, place("Execute"), "Execute called");
    // Every path that touches the client holds a lease, guest ones too.
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    // The lease is tested first, so the client is not queried without one. Signed-in opens pass
    // true to isClientValid, guest opens pass false because they need no login. The lease is a
    // local of run(), so it stays held through addTrack and the reading of the record.
    if (!lease || !context_.isClientValid(!guest_)) throw std::runtime_error(kNotSignedIn);
    // The first guest open pays for switching guest mode on, and that time is logged apart from
    // addTrack. It has to be done before the guest manager is asked for a track.
    if (guest_ && !lease.client()->isGuestModeEnabled()) {
      const std::int64_t start = nowMs();
      enableGuestModeOnce(context_, *lease.client());
      context_.log().write(1, "BeatportClient::GetGuestTrackReaderAsyncWorker::Execute",
                           "Execute getting GuestClient took " + std::to_string(nowMs() - start) + "ms");
    }
    const std::int64_t start = nowMs();
    context_.log().write(1, place("Execute"), "Calling addTrack");
    bool ready = false;
    // Both branches copy the record into plain fields, so OnOK needs neither the record nor its
    // lock. The trackId comparison rejects a record that now stands for another track.
    if (guest_) {
      const auto record = context_.guestTrackManager().addTrack(trackId_);
      // Guest counters are read by separate atomic loads without a lock, so they may come from
      // slightly different moments.
      ready = record->readerArrived.load() && record->trackId == trackId_;
      total_ = record->totalBytes.load();
      downloaded_ = record->downloadedBytes.load();
      status_ = record->status.load();
    } else {
      const auto record = context_.trackManager().addTrack(trackId_, true);
      // Signed-in records keep plain fields guarded by stateLock. Holding it over all the reads
      // makes the copied values one consistent snapshot.
      std::lock_guard<std::mutex> state(record->stateLock);
      ready = record->readerArrived && record->trackId == trackId_;
      total_ = record->totalBytes;
      downloaded_ = record->downloadedBytes;
      // A record without a status yet is reported to JavaScript as -1.
      status_ = record->status.value_or(-1);
    }
    context_.log().write(1, place("Execute"), "addTrack took " + std::to_string(nowMs() - start) + "ms");
    context_.log().write(1, place("Execute"), "Waiting for track to be initialized");
    // ready was sampled above and is not polled again: a reader that had not arrived by then
    // rejects the promise. Throwing here, outside the branches, means the record's lock is already
    // released.
    if (!ready) throw std::runtime_error("Track initialization failed");
    context_.log().write(1, place("Execute"), "Done execute");
  }

  // JavaScript values may be created only on the JavaScript thread, which is why Execute stores
  // integers and the result object is built here.
  void OnOK() override {
    context_.log().write(1, place("OnOK"), "OnOK called");
    Napi::Env env(env_);
    Napi::Object reader = Napi::Object::New(env);
    reader.Set("totalBytes", Napi::Number::New(env, total_));
    reader.Set("downloadedBytes", Napi::Number::New(env, downloaded_));
    // JavaScript numbers are doubles, so ids are exact up to 2^53.
    reader.Set("trackId", Napi::Number::New(env, static_cast<double>(trackId_)));
    reader.Set("status", Napi::Number::New(env, status_));
    context_.log().write(1, place("OnOK"), "Resolving promise");
    deferred_.Resolve(reader);
  }

  void OnError(const Napi::Error& error) override {
    context_.log().write(1, place("OnError"), "Rejecting promise");
    deferred_.Reject(error.Value());
  }

 private:
  std::int64_t trackId_;
  bool guest_;
  std::int32_t status_ = 0;
  std::int32_t total_ = 0;
  std::int32_t downloaded_ = 0;
};

// Empties the signed-in and offline track managers under a single lease; guest tracks are left
// alone. Resolves to true.
class ReleaseAllTrackReadersAsyncWorker final : public PromiseWorker {
 public:
  using PromiseWorker::PromiseWorker;

 protected:
  void Execute() override {
    context_.log().write(1, "BeatportClient::ReleaseAllTrackReadersAsyncWorker::Execute", "Execute called");
    const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
    // Returning after SetError leaves both managers untouched and leads to a rejection.
    if (!lease || !context_.isClientValid(true)) return SetError(kNotSignedIn);
    context_.trackManager().clearTracks(true);
    context_.offlineTrackManager().clearTracks(true);
    context_.log().write(1, "BeatportClient::ReleaseAllTrackReadersAsyncWorker::Execute", "Done execute");
  }
  void OnOK() override {
    context_.log().write(1, "BeatportClient::ReleaseAllTrackReadersAsyncWorker::OnOK", "OnOK called");
    context_.log().write(1, "BeatportClient::ReleaseAllTrackReadersAsyncWorker::OnOK", "Resolving promise");
    deferred_.Resolve(Napi::Boolean::New(Napi::Env(env_), true));
  }
  void OnError(const Napi::Error& error) override {
    context_.log().write(1, "BeatportClient::ReleaseAllTrackReadersAsyncWorker::OnError", "Rejecting promise");
    deferred_.Reject(error.Value());
  }
};

// Forwards one position to the manager for the chosen mode.
class ReportPositionAsyncWorker final : public PromiseWorker {
 public:
  ReportPositionAsyncWorker(Napi::Env env, BaseContext& context, std::int64_t trackId, std::int32_t position,
                            bool guest)
      : PromiseWorker(env, context), trackId_(trackId), position_(position), guest_(guest) {}

 protected:
  void Execute() override {
    try {
      const TrackWorkLease lease = context_.holder().acquireTrackWork(true);
      // Without a lease or a valid client the position is dropped without an error, so the promise
      // still resolves to true. A caller cannot read true as proof of delivery.
      if (!lease || !context_.isClientValid(!guest_)) return;
      if (guest_) {
        context_.guestTrackManager().reportPosition(trackId_, position_);
      } else {
        context_.trackManager().reportPosition(trackId_, position_);
      }
    } catch (const std::exception& failure) {
      SetError(failure.what());
    }
  }
  void OnOK() override { deferred_.Resolve(Napi::Boolean::New(Napi::Env(env_), true)); }
  void OnError(const Napi::Error& error) override { deferred_.Reject(error.Value()); }

 private:
  std::int64_t trackId_;
  std::int32_t position_;
  bool guest_;
};

// Shared body of both open calls. Bad arguments throw a TypeError synchronously instead of
// rejecting a promise. The first log line carries no track id because the arguments have not been
// checked at that point.
Napi::Value openReader(const Napi::CallbackInfo& info, bool guest) {
  const char* name = guest ? "GetGuestTrackReader" : "GetTrackReader";
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, std::string("BeatportClient::") + name, name);
  requireNumbers(info, 1);
  const std::int64_t trackId = info[0].As<Napi::Number>().Int64Value();
  context.log().write(1, withId(std::string("BeatportClient::") + name, trackId), std::string(name) + " called");
  return queueFastWorker(new TrackReaderWorker(info.Env(), context, trackId, guest));
}

// Expects (trackId, position). The check comes before the conversions, which assume numbers.
Napi::Value report(const Napi::CallbackInfo& info, bool guest) {
  requireNumbers(info, 2);
  BaseContext& context = BaseContext::fromThis(info);
  return queueFastWorker(new ReportPositionAsyncWorker(info.Env(), context, info[0].As<Napi::Number>().Int64Value(),
                                             info[1].As<Napi::Number>().Int32Value(), guest));
}

}  // namespace

Napi::Value getTrackReader(const Napi::CallbackInfo& info) { return openReader(info, false); }
Napi::Value getGuestTrackReader(const Napi::CallbackInfo& info) { return openReader(info, true); }

// Synchronous: returns the ids the signed-in manager lists as open at this moment, or an empty
// array if there are none. Guest readers are not included.
Napi::Value getCurrentTrackReaders(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::GetCurrentTrackReaders", "GetCurrentTrackReaders");
  const std::vector<std::int64_t> ids = context.trackManager().getAllOpenTrackIds();
  Napi::Array array = Napi::Array::New(info.Env(), ids.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) array.Set(i, Napi::Number::New(info.Env(), static_cast<double>(ids[i])));
  return array;
}

Napi::Value releaseTrackReader(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::ReleaseTrackReader", "ReleaseTrackReader");
  requireNumbers(info, 1);
  const std::int64_t trackId = info[0].As<Napi::Number>().Int64Value();
  context.log().write(1, withId("BeatportClient::ReleaseTrackReader", trackId), "ReleaseTrackReader called");
  // The lease lives as long as the if statement and so covers the release. If none is granted, the
  // release is skipped and the caller still gets true.
  if (const TrackWorkLease lease = context.holder().acquireTrackWork(false)) {
    context.trackManager().releaseTrackReader(trackId);
  }
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value releaseGuestTrackReader(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::ReleaseGuestTrackReader", "ReleaseTrackReader");
  requireNumbers(info, 1);
  const std::int64_t trackId = info[0].As<Napi::Number>().Int64Value();
  context.log().write(1, withId("BeatportClient::ReleaseGuestTrackReader", trackId), "ReleaseTrackReader called");
  // The manager closes the reader through its own reference to the client.
  context.guestTrackManager().releaseTrackReader(trackId);
  return Napi::Boolean::New(info.Env(), true);
}

Napi::Value releaseAllTrackReaders(const Napi::CallbackInfo& info) {
  BaseContext& context = BaseContext::fromThis(info);
  context.log().write(1, "BeatportClient::ReleaseAllTrackReaders", "ReleaseAllTrackReaders called");
  return queueFastWorker(new ReleaseAllTrackReadersAsyncWorker(info.Env(), context));
}

Napi::Value reportPosition(const Napi::CallbackInfo& info) { return report(info, false); }
Napi::Value guestReportPosition(const Napi::CallbackInfo& info) { return report(info, true); }

}  // namespace bridge
