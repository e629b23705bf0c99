/*
 * Runs the session side of the streaming sources on one worker thread. Public calls such as
 * configure just record a wish under the mutex and wake the worker, which creates or drops the
 * client, asks for the decks, lets the track methods plan and download, and then publishes the
 * changes. Session events arrive through onEvent and change the same state. Slow table calls are
 * made with the mutex released and busy raised, and dropClient waits for that count to reach zero
 * before it destroys the client. Shutting down joins the worker first and drops the client after
 * that.
 */
#include "engine/streaming/tracks/streaming_sources.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "engine/core/threads/thread_names.h"
#include "engine/streaming/tracks/streaming_sources_impl.h"
#include "engine/streaming/tracks/streaming_states.h"
#include "engine/streaming/tracks/track_bytes.h"

namespace tessaro::audio_engine::streaming {
namespace {

// Also the longest delay of work that nobody announces, such as a retry time that has passed or a
// new playing position.
constexpr auto kWorkerPass = std::chrono::milliseconds(50);
// In nanoseconds, slightly less than a worker pass: a pass that timed out plans playback, while a
// burst of notifications does not ask for positions each time.
constexpr std::int64_t kPlanningInterval = 45'000'000;
constexpr std::size_t kErrorBytes = 512;

std::int64_t toNanoseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<std::int64_t>(std::min(seconds, 1e9) * 1e9);
}

}  // namespace

// The wait limit is read from the options member, not from the parameter, which has been moved
// from by then.
StreamingSources::Impl::Impl(StreamTableChoice tableChoice, StreamingSourcesOptions sourceOptions)
    : choice(std::move(tableChoice)), options(std::move(sourceOptions)), waitLimit(toNanoseconds(options.waitLimit)) {
  // Without a usable table the pointer stays null and the state is unavailable; applySettings then
  // never creates a client.
  if (choice.usable) table = choice.table;
  if (table != nullptr && table->bpsVersion != nullptr) {
    const char* version = table->bpsVersion();
    sdkVersion = version != nullptr ? version : "";
  }
  state = table != nullptr ? sessionSignedOut : sessionUnavailable;
}

std::int64_t StreamingSources::Impl::now() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The order matters: settings first, since they may replace the client, then finished streams are
// closed to free decks before playback and downloads claim them. The wait has no condition, so a
// notification missed during a pass costs at most 50 ms.
void StreamingSources::Impl::run() {
  core::setThreadName("tso.streaming");
  Lock lock(mutex);
  while (true) {
    changed.wait_for(lock, kWorkerPass);
    if (stop) break;
    if (settingsChanged) applySettings(lock);
    if (decksPending && client != nullptr) {
      // Cleared before the mutex is released, so an event during the call leads to another query.
      // Until a client is stored, the request stays pending.
      decksPending = false;
      TsoBpsClient* asked = client;
      ++busy;
      lock.unlock();
      const std::int32_t decks = table->bpsMaximumDecks(asked);
      lock.lock();
      --busy;
      // Both start equal, but a report of too many open tracks can lower deckLimit later, while
      // reportedDecks keeps the number that is published.
      deckLimit = reportedDecks = std::max(decks, 0);
      statusChanged = true;
      markAllChanged();
      changed.notify_all();
    }
    closeFinishedStreams(lock);
    if (const std::int64_t at = now(); at - lastPlanning >= kPlanningInterval) {
      lastPlanning = at;
      planPlayback(lock);
    }
    scheduleDownloads(lock);
    publish(lock);
    if (stop) break;
  }
  // Sends what was queued before the stop.
  publish(lock);
}

// Works on a copy and clears the flag first, so settings that arrive while the mutex is released
// are applied in the next pass. Any difference from the applied settings, a new generation
// included, drops the client.
void StreamingSources::Impl::applySettings(Lock& lock) {
  const StreamingSessionSettings next = wanted;
  settingsChanged = false;
  if (client != nullptr && !(next == applied)) dropClient(lock);
  applied = next;
  if (table == nullptr) return;
  if (!next.signedIn) {
    setSessionState(sessionSignedOut, "");
    return;
  }
  if (client != nullptr) return;
  setSessionState(sessionSigningIn, "");
  char error[kErrorBytes] = {};
  ++busy;
  lock.unlock();
  // Events may arrive during these calls, before the client is stored. The state can then already
  // be signed in, but usable stays false until the pointer is set.
  TsoBpsClient* made = table->bpsCreateClient(next.staging ? 0 : 1, next.folder.c_str(), next.redirectUri.c_str(),
                                              &Impl::onEvent, this, error, sizeof error);
  if (made != nullptr) table->bpsSignIn(made);
  lock.lock();
  --busy;
  if (made != nullptr) {
    client = made;
  } else {
    error[sizeof error - 1] = '\0';
    setSessionState(sessionUnavailable, error);
  }
  changed.notify_all();
}

// Raising dropping turns new opens and reads away, then the wait lets running ones finish. The
// tracks forget their streams before the client is destroyed, so late reports are ignored. The
// caller must hold the mutex and must not be counted in busy.
void StreamingSources::Impl::dropClient(Lock& lock) {
  dropping = true;
  changed.wait(lock, [this] {
    return busy == 0 && std::none_of(tracks.begin(), tracks.end(), [](const auto& entry) { return entry.second->readers > 0; });
  });
  TsoBpsClient* dropped = std::exchange(client, nullptr);
  resetTracks();
  reportedDecks = deckLimit = 0;
  decksPending = noDecks = false;
  if (dropped != nullptr) {
    ++busy;
    lock.unlock();
    table->bpsDestroyClient(dropped);
    lock.lock();
    --busy;
  }
  dropping = false;
  markAllChanged();
  changed.notify_all();
}

// A track's status depends on the session, so every known track is marked as changed too.
void StreamingSources::Impl::setSessionState(std::int32_t newState, const std::string& newMessage) {
  if (newState == state && newMessage == message) return;
  state = newState;
  message = newMessage;
  statusChanged = true;
  markAllChanged();
  changed.notify_all();
}

void StreamingSources::Impl::markAllChanged() {
  for (const auto& [url, track] : tracks) changedUrls.insert(url);
}

// Called by the table with the Impl as user. It takes the mutex, so table calls that can raise
// events must be made without it.
void StreamingSources::Impl::onEvent(void* user, std::int32_t code, const char* text) {
  auto& impl = *static_cast<Impl*>(user);
  const std::string said = text != nullptr ? text : "";
  std::lock_guard lock(impl.mutex);
  switch (code) {
    case 0:
      impl.decksPending = true;
      impl.noDecks = false;
      impl.setSessionState(sessionSignedIn, "");
      break;
    case 1: impl.setSessionState(sessionLoginRequired, ""); break;
    case 2:
      impl.decksPending = true;
      // The user is signed in but status reports every track as failed until an event with code 0
      // clears this.
      impl.noDecks = true;
      impl.setSessionState(sessionSignedIn, said);
      break;
    case 3: impl.setSessionState(sessionLoginRequired, said); break;
    case 4: impl.setSessionState(sessionAnotherDevice, said); break;
    case 5: impl.setSessionState(sessionSignedOut, ""); break;
    default: break;
  }
  impl.changed.notify_all();
}

// Takes the queues under the mutex and calls out without it, so a callback may use the sources
// again. Whatever it changes is queued for a later pass.
void StreamingSources::Impl::publish(Lock& lock) {
  if (changedUrls.empty() && updates.empty() && !statusChanged) return;
  const std::set<std::string> urls = std::exchange(changedUrls, {});
  const std::vector<TrackUpdate> queued = std::exchange(updates, {});
  std::optional<SessionStatus> snapshot;
  if (statusChanged) {
    statusChanged = false;
    snapshot = SessionStatus{state, message, reportedDecks, sdkVersion};
  }
  lock.unlock();
  if (snapshot && options.status) options.status(*snapshot);
  if (options.track) {
    for (const TrackUpdate& update : queued) options.track(update);
  }
  listeners.notify(urls);
  lock.lock();
}

// The mutex is released before the join because the worker needs it to finish. The client is
// dropped after that, when no pass can use it. A second call finds closed set and returns.
void StreamingSources::Impl::shutDown() {
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  changed.notify_all();
  if (worker.joinable()) worker.join();
  Lock lock(mutex);
  if (closed) return;
  closed = true;
  if (client != nullptr) dropClient(lock);
  changed.notify_all();
}

StreamingSources::StreamingSources(StreamTableChoice choice, StreamingSourcesOptions options)
    : impl_(std::make_shared<Impl>(std::move(choice), std::move(options))) {
  // The thread holds a plain pointer, not a share, so it does not keep the Impl alive; the
  // destructor joins it through shutDown.
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

StreamingSources::~StreamingSources() { shutDown(); }

void StreamingSources::configure(const StreamingSessionSettings& settings) {
  std::lock_guard lock(impl_->mutex);
  // Equal settings cause no wake-up, so a failed client creation is tried again when something
  // differs, for example the generation.
  if (settings == impl_->wanted && !impl_->settingsChanged) return;
  impl_->wanted = settings;
  impl_->settingsChanged = true;
  impl_->changed.notify_all();
}

void StreamingSources::shutDown() { impl_->shutDown(); }

std::int32_t StreamingSources::subscribe(codec::StreamListener listener) { return impl_->listeners.add(std::move(listener)); }

void StreamingSources::unsubscribe(std::int32_t id) { impl_->listeners.remove(id); }

}  // namespace tessaro::audio_engine::streaming
