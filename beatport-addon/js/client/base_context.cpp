/*
 * Carries events from the client's threads to JavaScript and keeps one lasting context per service
 * kind. An event is copied into a heap record, which post queues on the thread-safe function of
 * its slot; on the JavaScript thread the slot's deliverer turns the record into arguments and
 * calls the callback. slotsLock_ guards the slots, so posting can overlap with registering and
 * releasing. The last user state and the download percentages are remembered to drop repeats.
 * release empties the slots before the client is destroyed, so records posted after that are freed
 * instead of delivered.
 */
#include "beatport-addon/js/client/base_context.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "beatport-addon/bridge/client_teardown.h"

namespace bridge {
namespace {

struct StateRecord {
  std::int32_t state;
};
struct DownloadProgressRecord {
  std::int64_t trackId;
  std::int32_t downloaded;
  std::int32_t total;
};
// Total comes before downloaded here, the reverse of DownloadProgressRecord. The brace
// initialisers depend on this order, and swapping two fields of the same type would still compile.
struct TrackLoadRecord {
  std::int64_t trackId;
  std::int32_t status;
  std::int32_t total;
  std::int32_t downloaded;
};
// Owns a copy of the text, because delivery happens later on the JavaScript thread, when the
// caller's pointer may no longer be valid.
struct PartnerEventRecord {
  std::int32_t event;
  std::string text;
};

// JavaScript numbers are doubles: 32-bit values fit exactly, 64-bit track ids only up to
// 9007199254740992 (2 to the power 53).
napi_value number(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

void callWith(napi_env env, napi_value callback, std::size_t count, const napi_value* arguments) {
  napi_value receiver = nullptr;
  napi_get_undefined(env, &receiver);
  napi_value ignored = nullptr;
  // An exception the callback throws stays pending and reaches the runtime as uncaught.
  napi_call_function(env, receiver, callback, count, arguments, &ignored);
}

// Record must be the type that was allocated for the slot; the void pointer carries no type, so a
// mismatch would not be noticed here.
template <typename Record, typename Build>
void deliver(napi_env env, napi_value callback, void* data, Build build) {
  // Ownership is taken before the check, so the early return frees the record too. Node passes a
  // null env and callback for records still queued when the function is torn down.
  std::unique_ptr<Record> record(static_cast<Record*>(data));
  if (env == nullptr || callback == nullptr) return;
  build(env, callback, *record);
}

void deliverState(napi_env env, napi_value callback, void*, void* data) {
  deliver<StateRecord>(env, callback, data, [](napi_env e, napi_value f, const StateRecord& r) {
    napi_value arguments[] = {number(e, r.state)};
    callWith(e, f, 1, arguments);
  });
}

void deliverDownloadProgress(napi_env env, napi_value callback, void*, void* data) {
  deliver<DownloadProgressRecord>(env, callback, data, [](napi_env e, napi_value f, const DownloadProgressRecord& r) {
    napi_value arguments[] = {number(e, static_cast<double>(r.trackId)), number(e, r.downloaded),
                              number(e, r.total)};
    callWith(e, f, 3, arguments);
  });
}

// The callback receives (trackId, status, total, downloaded), while the progress callback receives
// (trackId, downloaded, total).
void deliverTrackLoad(napi_env env, napi_value callback, void*, void* data) {
  deliver<TrackLoadRecord>(env, callback, data, [](napi_env e, napi_value f, const TrackLoadRecord& r) {
    napi_value arguments[] = {number(e, static_cast<double>(r.trackId)), number(e, r.status), number(e, r.total),
                              number(e, r.downloaded)};
    callWith(e, f, 4, arguments);
  });
}

void deliverPartnerEvent(napi_env env, napi_value callback, void*, void* data) {
  deliver<PartnerEventRecord>(env, callback, data, [](napi_env e, napi_value f, const PartnerEventRecord& r) {
    napi_value text = nullptr;
    napi_create_string_utf8(e, r.text.data(), r.text.size(), &text);
    napi_value arguments[] = {number(e, r.event), text};
    callWith(e, f, 2, arguments);
  });
}

// Indexed by the value of CallbackSlot, so the order must follow that enumeration, as must that of
// kFreers below.
constexpr napi_threadsafe_function_call_js kDeliverers[] = {deliverState, deliverDownloadProgress, deliverTrackLoad,
                                                            deliverPartnerEvent};

template <typename Record>
void freeRecord(void* record) {
  delete static_cast<Record*>(record);
}

// Lets post delete a record it could not queue, knowing only the slot; deleting through a void
// pointer would not run the destructor of a PartnerEventRecord's string.
constexpr void (*kFreers[])(void*) = {freeRecord<StateRecord>, freeRecord<DownloadProgressRecord>,
                                      freeRecord<TrackLoadRecord>, freeRecord<PartnerEventRecord>};

}  // namespace

// What the finalizer of a slot's function needs to find the slot again.
struct BaseContext::SlotFunction {
  BaseContext* context;
  std::size_t index;
  // Tells a finalizer whether the slot still holds its own function or already a newer one.
  napi_threadsafe_function function;
};

// Members are initialised in the order the class declares them, so the log and the holder exist
// before the managers receive the context.
BaseContext::BaseContext(std::int32_t kind)
    : holder_(kind, &BaseContext::handlePartnerEvent, this),
      name_(kind == 0 ? "Beatport" : "Beatsource"),
      trackManager_(std::make_unique<TrackManager>(*this)),
      offlineTrackManager_(std::make_unique<OfflineTrackManager>(*this)),
      guestTrackManager_(std::make_unique<GuestTrackManager>(*this)) {}

namespace {
// Index 0 is kind 0, index 1 the other kind; an entry stays null until instance is first called
// for it.
BaseContext* contexts[2] = {};
}  // namespace

void BaseContext::stopCleanupThreads() {
  for (BaseContext* context : contexts) {
    if (context == nullptr) continue;
    context->trackManager_->stopCleanupTask();
    context->guestTrackManager_->stopCleanupTask();
  }
}

BaseContext& BaseContext::instance(std::int32_t kind) {
  static std::mutex creation;
  // Never destroyed: work of detached threads may still reach a context while the process ends.
  static const bool stopsAtExit = std::atexit(&BaseContext::stopCleanupThreads) == 0;
  (void)stopsAtExit;
  // Anything but 0 selects the second context, so kind 7 yields the same one as kind 1, and the
  // constructor only sees 0 or 1.
  const std::size_t index = kind == 0 ? 0 : 1;
  std::lock_guard<std::mutex> guard(creation);
  if (contexts[index] == nullptr) contexts[index] = new BaseContext(static_cast<std::int32_t>(index));
  return *contexts[index];
}

BaseContext& BaseContext::fromThis(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  napi_value receiver = info.This();
  napi_value property = nullptr;
  // The client object carries its context as the external property "context".
  // Napi::Error::New(env) builds its message from the last failed call, so each status is checked
  // before the next call is made.
  napi_status status = napi_get_named_property(env, receiver, "context", &property);
  if (status != napi_ok) throw Napi::Error::New(env);
  void* data = nullptr;
  status = napi_get_value_external(env, property, &data);
  if (status != napi_ok) throw Napi::Error::New(env);
  if (data == nullptr) throw Napi::TypeError::New(env, "Context not initialized");
  return *static_cast<BaseContext*>(data);
}

// Takes ownership of the record whatever the outcome. The lock is held across the call, so the
// function cannot be released or replaced between the null check and its use.
bool BaseContext::post(CallbackSlot slot, void* record) {
  const auto index = static_cast<std::size_t>(slot);
  std::lock_guard<std::mutex> guard(slotsLock_);
  if (slots_[index] == nullptr ||
      napi_call_threadsafe_function(slots_[index], record, napi_tsfn_nonblocking) != napi_ok) {
    // An unqueued record never reaches its deliverer, so it has to be freed here.
    kFreers[index](record);
    return false;
  }
  return true;
}

bool BaseContext::registerCallback(napi_env env, CallbackSlot slot, napi_value function, const char* resourceName) {
  const auto index = static_cast<std::size_t>(slot);
  napi_value name = nullptr;
  if (napi_create_string_utf8(env, resourceName, NAPI_AUTO_LENGTH, &name) != napi_ok) throw Napi::Error::New(env);
  // The unique_ptr frees this if creating the function fails; afterwards slotFunctionFinalized
  // owns and deletes it.
  auto finalizer = std::make_unique<SlotFunction>(SlotFunction{this, index, nullptr});
  napi_threadsafe_function made = nullptr;
  // A queue size of 0 means no limit, and the thread count of 1 means that a single release ends
  // the function.
  if (napi_create_threadsafe_function(env, function, nullptr, name, 0, 1, finalizer.get(),
                                      &BaseContext::slotFunctionFinalized, nullptr, kDeliverers[index],
                                      &made) != napi_ok) {
    throw Napi::Error::New(env);
  }
  // The finalizer runs later on this JavaScript thread, never before this function returns.
  finalizer.release()->function = made;
  bool releasedPrevious = true;
  std::lock_guard<std::mutex> guard(slotsLock_);
  // Releasing lets records already queued reach the old callback; new posts go to the new one once
  // the lock is free.
  if (slots_[index] != nullptr) {
    releasedPrevious = napi_release_threadsafe_function(slots_[index], napi_tsfn_release) == napi_ok;
  }
  slots_[index] = made;
  return releasedPrevious;
}

void BaseContext::slotFunctionFinalized(napi_env, void* data, void*) {
  const std::unique_ptr<SlotFunction> ended(static_cast<SlotFunction*>(data));
  std::lock_guard<std::mutex> guard(ended->context->slotsLock_);
  auto& slot = ended->context->slots_[ended->index];
  // After a replacement or a release the slot no longer holds this function, and clearing it
  // regardless would silence a newer callback.
  if (slot == ended->function) slot = nullptr;
}

bool BaseContext::releaseCallback(CallbackSlot slot) {
  const auto index = static_cast<std::size_t>(slot);
  std::lock_guard<std::mutex> guard(slotsLock_);
  // An empty slot counts as released, so releasing twice is no error.
  if (slots_[index] == nullptr) return true;
  const bool released = napi_release_threadsafe_function(slots_[index], napi_tsfn_release) == napi_ok;
  slots_[index] = nullptr;
  return released;
}

void BaseContext::callGlobalStateCallback(bool force) {
  const std::shared_ptr<beatport::client> current = client();
  if (current) reportStateOf(*current, force);
}

// Without force, only a change is posted. Starting from the initial 0, states 0, 2, 2, 3 post 2
// and 3.
void BaseContext::reportStateOf(beatport::client& current, bool force) {
  const std::int32_t state = beatport::toInt(current.getState());
  if (!force && state == lastUserState_.load()) return;
  lastUserState_.store(state);
  post(CallbackSlot::State, new StateRecord{state});
}

// Without requireUser the existence of a client is enough. With it, the state must also differ
// from 0, and a change noticed on the way is posted to the state callback.
bool BaseContext::isClientValid(bool requireUser) {
  const std::shared_ptr<beatport::client> current = client();
  if (!requireUser || !current) return current != nullptr;
  const std::int32_t state = beatport::toInt(current->getState());
  if (lastUserState_.exchange(state) != state) post(CallbackSlot::State, new StateRecord{state});
  return state != 0;
}

void BaseContext::callDownloadProgressCallback(std::int64_t trackId, std::int32_t downloaded, std::int32_t total) {
  if (total <= 0) return;
  {
    // Percentages seen without a listener are not remembered, so they cannot suppress a report to
    // a later callback. The block ends the lock before post, which takes the same non-recursive
    // mutex.
    std::lock_guard<std::mutex> guard(slotsLock_);
    if (slots_[static_cast<std::size_t>(CallbackSlot::DownloadProgress)] == nullptr) return;
  }
  // Multiplied in 64 bits: 30000000 of 40000000 gives 3000000000, beyond a 32-bit integer, and
  // then 75. Reports that round down to the track's remembered percentage are dropped.
  const auto percent = static_cast<std::int32_t>(static_cast<std::int64_t>(downloaded) * 100 / total);
  {
    std::lock_guard<std::mutex> guard(progressLock_);
    const auto found = lastPercent_.find(trackId);
    if (found != lastPercent_.end() && found->second == percent) return;
    // Only unfinished percentages are kept, so reaching 100 removes the track's entry and a new
    // download of it starts afresh.
    if (percent < 100) {
      lastPercent_[trackId] = percent;
    } else if (found != lastPercent_.end()) {
      lastPercent_.erase(found);
    }
  }
  post(CallbackSlot::DownloadProgress, new DownloadProgressRecord{trackId, downloaded, total});
}

void BaseContext::callTrackLoadCallback(std::int64_t trackId, std::int32_t status, std::int32_t total,
                                        std::int32_t downloaded) {
  post(CallbackSlot::TrackLoad, new TrackLoadRecord{trackId, status, total, downloaded});
}

void BaseContext::callPartnerEventCallback(std::int32_t event, const char* text) {
  post(CallbackSlot::PartnerEvent, new PartnerEventRecord{event, text != nullptr ? text : ""});
}

void BaseContext::handlePartnerEvent(beatport::client* owner, void* user, std::int32_t event, const char* text) {
  auto& context = *static_cast<BaseContext*>(user);
  const std::string message = text != nullptr ? text : "";
  // The JavaScript callback hears only of events that partnerEvents_ did not accept.
  if (!context.partnerEvents_.offer(event, message)) context.callPartnerEventCallback(event, message.c_str());
  // The raising client, not the holder's: a reference taken on the client's own thread could end up
  // as the last one and free the client from inside it.
  if (owner != nullptr) context.reportStateOf(*owner, false);
}

// Empties the stored verifier, so each one set is handed out at most once.
std::string BaseContext::takeLoginCodeVerifier() {
  std::lock_guard<std::mutex> guard(verifierLock_);
  return std::exchange(loginCodeVerifier_, std::string());
}

void BaseContext::setLoginCodeVerifier(std::string verifier) {
  std::lock_guard<std::mutex> guard(verifierLock_);
  loginCodeVerifier_ = std::move(verifier);
}

// Guest tracks are left out; release clears those itself.
void BaseContext::clearTracksForTeardown() {
  trackManager_->clearTracks(true);
  offlineTrackManager_->clearTracks(true);
}

void BaseContext::releaseLateReaders(std::int64_t timeoutMs) { trackManager_->releaseLateReaders(timeoutMs); }

void BaseContext::forgetLateReaders() { trackManager_->forgetLateReaders(); }

// The context survives with empty slots, so JavaScript must register its callbacks again to hear
// of later events.
void BaseContext::release() {
  constexpr const char* kFunction = "BaseContext::release";
  log_.write(1, kFunction, "Releasing client");
  for (CallbackSlot slot : {CallbackSlot::State, CallbackSlot::DownloadProgress, CallbackSlot::TrackLoad,
                            CallbackSlot::PartnerEvent}) {
    releaseCallback(slot);
  }
  log_.write(1, kFunction, "Stopping cleanup task for samples\n");
  guestTrackManager_->stopCleanupTask();
  // Lives until the closing brace, so its destructor runs after destroyClient and the last log
  // line.
  ClientTeardown teardown(*this);
  log_.write(1, kFunction, "Clearing sample tracks\n");
  guestTrackManager_->clearTracks(false);
  log_.write(1, kFunction, "Releasing client\n");
  holder_.destroyClient();
  log_.write(1, kFunction, "Done\n");
}

}  // namespace bridge
