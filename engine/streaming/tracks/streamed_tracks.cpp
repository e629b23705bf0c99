// The per-track half of the streaming sources: the provider operations on tracks, stream
// progress, decks, download order and the byte source of a downloaded track.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/streaming/providers/stream_urls.h"
#include "engine/streaming/tracks/streaming_sources.h"
#include "engine/streaming/tracks/streaming_sources_impl.h"
#include "engine/streaming/tracks/streaming_states.h"
#include "engine/streaming/tracks/track_bytes.h"

namespace tessaro::audio_engine::streaming {
namespace {

// A time in whole nanoseconds, like the values of now(), so back-off times can be added to it
// directly.
constexpr std::int64_t kMillisecond = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMillisecond;
// How long a needBy request counts. After 30 seconds downloadOrder falls back to the priority, and
// the next needBy replaces the old value even with a later one.
constexpr std::int64_t kFreshNeed = 30 * kSecond;
// A stream read or played within this time keeps its deck, so two tracks used in turn do not keep
// closing each other's stream.
constexpr std::int64_t kIdleAfter = 250 * kMillisecond;
// Together with the pause below this allows about two seconds of pauses (400 times 5 ms) for one
// read, besides the deadline that acquire enforces.
constexpr int kReadAttempts = 400;
constexpr auto kReadRetryPause = std::chrono::milliseconds(5);
constexpr std::size_t kTextBytes = 512;

// Load states of the streaming table.
enum LoadState : std::int32_t {
  fullyLoaded = 0,
  downloadProgress = 1,
  loginRequired = 2,
  cantConnect = 4,
  outOfMemory = 5,
  tooManyTracksOpen = 6,
  diskError = 9,
  unknownTrack = 10,
  downloadError = 11,
  lockerFull = 12,
  anotherDeviceIsPlaying = 13,
};

// Returns 2, the failed answer of status, where 0 means ready and 1 means not yet. The message may
// be null when the caller wants just the number.
std::int32_t fail(std::string* message, const std::string& text) {
  if (message != nullptr) *message = text;
  return 2;
}

// The negated comparison also sends NaN to 0. The cap of 1e9 seconds gives 1e18 nanoseconds, which
// fits 64 bits and leaves room to add the current time.
std::int64_t secondsToNanoseconds(double seconds) {
  if (!(seconds > 0)) return 0;
  return static_cast<std::int64_t>(std::min(seconds, 1e9) * 1e9);
}

std::chrono::steady_clock::time_point timePoint(std::int64_t nanoseconds) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds));
}

// Fraction digits are cut off, so 12.3456 seconds become 12345. The upper bound stays below the
// 32-bit maximum of 2147483647, and NaN is replaced first because clamp would let it through to an
// undefined conversion.
std::int32_t positionMilliseconds(double seconds) {
  const double milliseconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds * 1000.0, -3600000.0, 2100000000.0);
  return static_cast<std::int32_t>(milliseconds);
}

}  // namespace

// Returns null when the URL does not parse as a track. The map holds pointers, so a record keeps
// its address while others are added; openStream hands that address to the table and byte sources
// keep a reference to it. The mutex must be held.
StreamedTrack* StreamingSources::Impl::findOrCreate(const std::string& url) {
  if (auto found = tracks.find(url); found != tracks.end()) return found->second.get();
  const std::optional<std::int64_t> id = parseTrackUrl(url);
  if (!id) return nullptr;
  auto track = std::make_unique<StreamedTrack>();
  track->owner = this;
  track->url = url;
  track->trackId = *id;
  StreamedTrack* made = track.get();
  tracks.emplace(url, std::move(track));
  return made;
}

// Answers 0 for downloaded, 1 for pending and 2 for failed, with the reason in text. The order
// matters: session problems come before track problems, since no track can load without a session.
// It creates no record, so a valid URL nobody asked for yet is pending.
std::int32_t StreamingSources::Impl::status(const std::string& url, std::string* text) const {
  if (closed || table == nullptr) return fail(text, "unavailable");
  if (!parseTrackUrl(url)) return fail(text, "unknownTrack");
  // Settings that ask for a sign-in but are not applied yet make the current session state
  // outdated, so a waiter is told to wait and not that a login is required.
  if (settingsChanged && wanted.signedIn) return 1;
  if (state == sessionSignedOut) return fail(text, "loginRequired");
  if (state == sessionSigningIn) return 1;
  if (state != sessionSignedIn) return fail(text, sessionStateName(state));
  if (noDecks) return fail(text, "noDecks");
  const auto found = tracks.find(url);
  if (found == tracks.end()) return 1;
  const StreamedTrack& track = *found->second;
  if (isLiveTrackState(track.state)) return track.downloaded ? 0 : 1;
  return fail(text, trackStateName(track.state));
}

// Opening a stream depends on this. The answer holds just while the mutex is held, so callers ask
// again after a step that released it.
bool StreamingSources::Impl::usable() const noexcept {
  return !closed && !dropping && client != nullptr && state == sessionSignedIn;
}

// An open under way counts as a taken deck. Otherwise another thread could exceed the limit while
// openStream has released the mutex.
std::int32_t StreamingSources::Impl::openCount() const noexcept {
  return static_cast<std::int32_t>(std::count_if(tracks.begin(), tracks.end(), [](const auto& entry) {
    return entry.second->stream != nullptr || entry.second->opening;
  }));
}

// The caller must have checked that a client exists and that the track has no stream. Setting
// opening before the mutex is released keeps a second thread from opening the same track, and the
// raised busy count keeps dropClient from destroying the client during the call.
void StreamingSources::Impl::openStream(Lock& lock, StreamedTrack& track) {
  track.opening = true;
  track.readable = false;
  track.finished = false;
  TsoBpsClient* opener = client;
  ++busy;
  // The table may report progress from inside the open call, and progress takes this same mutex.
  lock.unlock();
  BpsStream* stream = table->bpsOpenStream(opener, track.trackId, &Impl::onProgress, &track);
  lock.lock();
  --busy;
  track.opening = false;
  // The progress function may have adopted it already.
  if (track.stream == nullptr) track.stream = stream;
  // Counts as a use, so the new stream is not picked as idle before its first read.
  track.lastUse = now();
  changed.notify_all();
}

// The pointer is taken out before the mutex is released, so no other thread can start using or
// closing the same stream. A track without a stream is left with its flags cleared and the mutex
// is not released.
void StreamingSources::Impl::closeStream(Lock& lock, StreamedTrack& track) {
  BpsStream* stream = std::exchange(track.stream, nullptr);
  track.readable = false;
  track.finished = false;
  if (stream == nullptr) return;
  ++busy;
  lock.unlock();
  table->bpsCloseStream(stream);
  lock.lock();
  --busy;
  changed.notify_all();
}

// Finds the least recently used stream that may give up its deck, or null. When earliest is given,
// it is lowered to the moment the next candidate turns idle: a stream last used 100 ms ago moves
// it to 150 ms from now.
StreamedTrack* StreamingSources::Impl::pickIdleStream(const StreamedTrack* excluded, std::int64_t* earliest) {
  const std::int64_t at = now();
  StreamedTrack* oldest = nullptr;
  for (const auto& [url, record] : tracks) {
    StreamedTrack& track = *record;
    if (&track == excluded || track.stream == nullptr || track.opening || track.readers > 0 || track.inPlay) continue;
    // A stream still downloading is not idle, however long ago it was used; closing it would
    // interrupt the download.
    if (!track.downloaded && isLiveTrackState(track.state)) continue;
    if (at - track.lastUse >= kIdleAfter) {
      if (oldest == nullptr || track.lastUse < oldest->lastUse) oldest = &track;
    } else if (earliest != nullptr) {
      *earliest = std::min(*earliest, track.lastUse + kIdleAfter);
    }
  }
  return oldest;
}

// True means that an open was tried, not that the stream is readable yet; false means no deck
// could be had. The mutex may be released on the way, so callers must look at the track again.
bool StreamingSources::Impl::makeRoomAndOpen(Lock& lock, StreamedTrack& track) {
  if (openCount() < deckLimit) {
    openStream(lock, track);
    return true;
  }
  StreamedTrack* idle = pickIdleStream(&track, nullptr);
  if (idle == nullptr) return false;
  closeStream(lock, *idle);
  // While the idle stream was closing, the session may have ended, another thread may have opened
  // this track, or the freed deck may have been taken.
  if (!usable() || track.stream != nullptr || track.opening || openCount() >= deckLimit) return false;
  openStream(lock, track);
  return true;
}

// Waits until the downloaded track has a readable stream and returns true with the mutex still
// held, so the caller must raise readers before releasing it. On false, text holds the reason.
// Each wait and each open releases the mutex, so the loop tests everything from the top again.
bool StreamingSources::Impl::acquire(Lock& lock, StreamedTrack& track, std::int64_t deadline, std::string& text) {
  while (true) {
    if (closed) {
      text = "the streaming sources are closed";
      return false;
    }
    if (dropping || client == nullptr || state != sessionSignedIn) {
      text = sessionStateName(state);
      return false;
    }
    if (!isLiveTrackState(track.state)) {
      text = trackStateName(track.state);
      return false;
    }
    // This does not wait for a download; waitReady does that.
    if (!track.downloaded) {
      text = "not downloaded yet";
      return false;
    }
    if (track.stream != nullptr && track.readable) return true;
    if (track.stream == nullptr && !track.opening && now() >= track.retryAt) makeRoomAndOpen(lock, track);
    if (track.stream != nullptr && track.readable) return true;
    std::int64_t wake = deadline;
    // With no stream under way, nothing may notify when a deck turns idle or a back-off ends, so
    // the wait is cut to the earlier of these. While a stream is opening, its progress reports
    // wake the waiter.
    if (track.stream == nullptr && !track.opening) {
      pickIdleStream(&track, &wake);
      if (track.retryAt > now()) wake = std::min(wake, track.retryAt);
    }
    if (now() < deadline) {
      // Tells readAt that someone needs a wake-up when the last read on a stream ends.
      ++deckWaiters;
      changed.wait_until(lock, timePoint(std::min(wake, deadline)));
      --deckWaiters;
    }
    if (now() >= deadline) {
      // If the track is still held back by its retry time, its own state explains the failure
      // better than the lack of a deck.
      text = track.stream != nullptr || now() >= track.retryAt ? "no deck came free in time" : trackStateName(track.state);
      return false;
    }
  }
}

// Queues one update for the application and marks the URL for the listeners; publish sends both
// later. Repeating the same state and message does nothing. The byte counts are copied here, so
// callers set them first.
void StreamingSources::Impl::setTrackState(StreamedTrack& track, std::int32_t newState, const std::string& newMessage) {
  if (newState == track.state && newMessage == track.message) return;
  track.state = newState;
  track.message = newMessage;
  changedUrls.insert(track.url);
  updates.push_back({track.url, track.trackId, newState, track.downloadedBytes, track.totalBytes, newMessage});
  // No real percentage equals -1, so the first progress report after a state change is published
  // even at 0 percent.
  track.lastPercent = -1;
}

// The length is capped at 511 characters, so a longer text is cut and the reported length cannot
// lead past the buffer.
std::string StreamingSources::Impl::streamText(BpsStream* stream) {
  char text[kTextBytes] = {};
  const std::size_t length = table->bpsStreamText(stream, text, sizeof text);
  return std::string(text, std::min(length, sizeof text - 1));
}

// The plain function given to the table. Its user pointer is the track record passed to
// bpsOpenStream, and the record's owner leads back to the Impl, so both must outlive the stream.
void StreamingSources::Impl::onProgress(void* user, BpsStream* stream, std::int32_t loadState, std::int64_t total,
                                        std::int64_t downloaded) {
  auto& track = *static_cast<StreamedTrack*>(user);
  auto& impl = *static_cast<Impl*>(track.owner);
  impl.progress(track, stream, loadState, total, downloaded);
}

// Turns one report of the table into track state, retry times and updates. It takes the mutex
// itself, so it must not be reached from a thread that holds it.
void StreamingSources::Impl::progress(StreamedTrack& track, BpsStream* stream, std::int32_t loadState,
                                      std::int64_t total, std::int64_t downloaded) {
  std::lock_guard lock(mutex);
  // A report can arrive before bpsOpenStream has returned the pointer; it is then adopted here, so
  // that the report is not lost. Reports of a stream that was closed or replaced are dropped.
  if (stream != track.stream) {
    if (track.stream != nullptr || !track.opening) return;
    track.stream = stream;
  }
  // A report without a size keeps the last known one.
  if (total > 0) track.totalBytes = total;
  track.downloadedBytes = downloaded;
  const std::int64_t at = now();
  switch (loadState) {
    case fullyLoaded:
      track.readable = true;
      track.connectFailures = 0;
      track.downloadErrors = 0;
      // Set once and kept when the stream closes, until resetTracks. The URL is marked here as
      // well because availability changes now, even if the track state should stay the same.
      if (!track.downloaded) {
        track.downloaded = true;
        track.downloadedBytes = track.totalBytes;
        changedUrls.insert(track.url);
      }
      setTrackState(track, trackReady, "");
      break;
    case downloadProgress: {
      // A downloaded track that is opened again may report progress; it must not fall back from
      // ready to downloading.
      if (track.downloaded) break;
      track.connectFailures = 0;
      setTrackState(track, trackDownloading, "");
      const std::int32_t percent =
          track.totalBytes < 1 ? 0 : static_cast<std::int32_t>(track.downloadedBytes * 100 / track.totalBytes);
      // Limits updates to one per whole percent: 3,000,000 of 12,000,000 bytes is 25, and nothing
      // more is sent until the result is 26.
      if (percent != track.lastPercent) {
        track.lastPercent = percent;
        updates.push_back({track.url, track.trackId, track.state, track.downloadedBytes, track.totalBytes, track.message});
      }
      break;
    }
    case loginRequired:
      setTrackState(track, trackLoginRequired, "");
      setSessionState(sessionLoginRequired, "");
      break;
    case cantConnect: {
      track.readable = false;
      // The count before the increment sets the pause: 1, 2, 4, 8 and 16 seconds, then 32 cut to
      // 30. Capping the shift at 5 keeps it from overflowing after many failures.
      const std::int32_t failures = track.connectFailures++;
      const std::int64_t backOff = std::min<std::int64_t>(1000LL << std::min(failures, 5), 30000);
      track.retryAt = at + backOff * kMillisecond;
      setTrackState(track, trackCantConnect, "");
      break;
    }
    case outOfMemory: setTrackState(track, trackOutOfMemory, streamText(stream)); break;
    case tooManyTracksOpen:
      // The refused stream is part of the count, so four open streams lower the limit to three. It
      // stays at 1 or more, or nothing could be opened again.
      deckLimit = std::max(openCount() - 1, 1);
      track.readable = false;
      track.retryAt = at + 2 * kSecond;
      setTrackState(track, trackTooManyTracks, "");
      break;
    case diskError: setTrackState(track, trackDiskError, streamText(stream)); break;
    case unknownTrack: setTrackState(track, trackUnknownTrack, streamText(stream)); break;
    case downloadError: {
      // The first two errors are retried after 500 and 1000 ms; the third becomes the track's
      // state. A full load sets the count back to zero.
      const std::int32_t errors = track.downloadErrors++;
      if (errors < 2) {
        track.readable = false;
        track.retryAt = at + (500 * errors + 500) * kMillisecond;
        setTrackState(track, trackWaiting, "");
      } else {
        setTrackState(track, trackDownloadError, streamText(stream));
      }
      break;
    }
    case lockerFull: setTrackState(track, trackLockerFull, streamText(stream)); break;
    case anotherDeviceIsPlaying: setTrackState(track, trackAnotherDevice, streamText(stream)); break;
    case TSO_BPS_STATE_NO_REPORT: break;
    // A state not listed above is treated as temporary and tried again after a second.
    default:
      track.readable = false;
      track.retryAt = at + kSecond;
      setTrackState(track, trackWaiting, "");
      break;
  }
  // The stream is just marked, as this call comes from the table itself. closeFinishedStreams
  // closes it on the worker thread once no open or read is using it.
  if (loadState != fullyLoaded && loadState != downloadProgress && loadState != TSO_BPS_STATE_NO_REPORT) {
    track.finished = true;
  }
  changed.notify_all();
}

// The search starts over after each close because closeStream releases the mutex and the tracks
// may have changed meanwhile.
void StreamingSources::Impl::closeFinishedStreams(Lock& lock) {
  while (true) {
    auto found = std::find_if(tracks.begin(), tracks.end(), [](const auto& entry) {
      const StreamedTrack& track = *entry.second;
      return track.stream != nullptr && !track.opening && track.readers == 0 && !track.readable && track.finished;
    });
    if (found == tracks.end()) return;
    closeStream(lock, *found->second);
  }
}

// Keeps the streams of playing tracks open and tells the table their positions. The application's
// function runs without the mutex, so it may call the sources or take locks of its own.
void StreamingSources::Impl::planPlayback(Lock& lock) {
  if (!options.playingPositions) return;
  lock.unlock();
  const std::vector<std::pair<std::string, double>> playing = options.playingPositions();
  lock.lock();
  // The marks are rebuilt from the new list, so a track that stopped playing can give up its deck
  // again.
  for (const auto& [url, track] : tracks) track->inPlay = false;
  if (!usable()) return;
  std::vector<StreamedTrack*> noted;
  const std::int64_t at = now();
  for (const auto& [url, seconds] : playing) {
    const auto found = tracks.find(url);
    if (found == tracks.end()) continue;
    StreamedTrack& track = *found->second;
    track.inPlay = true;
    track.lastUse = at;
    if (track.stream != nullptr && !track.opening && (track.readable || track.state == trackDownloading)) {
      table->bpsReportPosition(track.stream, positionMilliseconds(seconds));
    } else if (track.downloaded && track.stream == nullptr && !track.opening) {
      // Opening releases the mutex, so these tracks are collected first and opened after the loop,
      // each tested again just before.
      noted.push_back(&track);
    }
  }
  for (StreamedTrack* track : noted) {
    if (usable() && track->stream == nullptr && !track->opening && isLiveTrackState(track->state) &&
        now() >= track->retryAt) {
      makeRoomAndOpen(lock, *track);
    }
  }
}

// True when the first track should be downloaded earlier. Any fresh need goes before a track
// without one, then the smaller need or the smaller priority wins: a need of 8 seconds beats a
// priority of 0. The time is passed in, so that one sort judges freshness by one moment and keeps
// a consistent order.
bool StreamingSources::Impl::downloadOrder(const StreamedTrack& first, const StreamedTrack& second,
                                           std::int64_t at) const {
  const auto fresh = [at](const StreamedTrack& track) {
    return std::isfinite(track.needAt) && at - track.needStamp < kFreshNeed;
  };
  const bool firstFresh = fresh(first);
  const bool secondFresh = fresh(second);
  if (firstFresh != secondFresh) return firstFresh;
  if (firstFresh) return first.needAt < second.needAt;
  return first.priority < second.priority;
}

// Starts downloads of wanted tracks in order of urgency, within the decks that playback leaves
// over.
void StreamingSources::Impl::scheduleDownloads(Lock& lock) {
  if (!usable() || noDecks || deckLimit <= 0) return;
  std::int32_t playing = 0;
  std::int32_t downloading = 0;
  std::vector<StreamedTrack*> candidates;
  const std::int64_t at = now();
  for (const auto& [url, record] : tracks) {
    StreamedTrack& track = *record;
    const bool open = track.stream != nullptr || track.opening;
    if (track.inPlay && track.stream != nullptr) {
      ++playing;
    } else if (open && !track.downloaded && isLiveTrackState(track.state)) {
      ++downloading;
    }
    if (track.wanted && !open && !track.downloaded && isLiveTrackState(track.state) && at >= track.retryAt) {
      candidates.push_back(&track);
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [&](const StreamedTrack* first, const StreamedTrack* second) { return downloadOrder(*first, *second, at); });
  // One deck is kept back for opening a downloaded track: four decks with one playing allow two
  // downloads. At least one is allowed, or an account with a single deck would never download.
  const std::int32_t budget = std::max(deckLimit - playing - 1, 1);
  for (StreamedTrack* track : candidates) {
    if (downloading >= budget) break;
    // An earlier open released the mutex, so the list may be outdated. The pass stops here and the
    // next one builds a new list.
    if (!usable() || track->stream != nullptr || track->opening || !isLiveTrackState(track->state)) break;
    if (!makeRoomAndOpen(lock, *track)) break;
    ++downloading;
  }
}

// Called by dropClient when no read or table call is left. The wishes (wanted, priority and need)
// stay, so downloads start again with the next client.
void StreamingSources::Impl::resetTracks() {
  for (const auto& [url, record] : tracks) {
    StreamedTrack& track = *record;
    track.stream = nullptr;  // destroying the client frees it
    track.inPlay = track.downloaded = track.finished = track.readable = track.opening = false;
    track.totalBytes = track.downloadedBytes = 0;
    track.connectFailures = track.downloadErrors = 0;
    track.retryAt = 0;
    // Comes last so that the queued update carries the cleared byte counts.
    setTrackState(track, trackWaiting, "");
  }
}

// Blocks for up to the wait limit while a deck is found, and returns null with the reason in
// error. The track must be downloaded already. The byte source shares the Impl, which keeps the
// track record alive even after these sources are gone.
std::shared_ptr<codec::ByteSource> StreamingSources::open(const std::string& url, std::string& error) {
  Impl::Lock lock(impl_->mutex);
  StreamedTrack* track = impl_->findOrCreate(url);
  if (track == nullptr) {
    error = "not a Beatport track: " + url;
    return nullptr;
  }
  if (!impl_->acquire(lock, *track, Impl::now() + impl_->waitLimit, error)) return nullptr;
  track->lastUse = Impl::now();
  return std::make_shared<TrackBytes>(impl_, *track, track->totalBytes);
}

std::int32_t StreamingSources::availability(const std::string& url, std::string* reason) {
  std::lock_guard lock(impl_->mutex);
  return impl_->status(url, reason);
}

// A smaller number is downloaded earlier. Repeating the same priority does not wake the worker.
void StreamingSources::setPriority(const std::string& url, double priority) {
  std::lock_guard lock(impl_->mutex);
  StreamedTrack* track = impl_->findOrCreate(url);
  if (track == nullptr || (track->wanted && track->priority == priority)) return;
  track->wanted = true;
  track->priority = priority;
  impl_->changed.notify_all();
}

// Keeps the smallest value among fresh requests: 12 then 8 gives 8, and a later 20 leaves it at 8.
// Once the need has expired or was cleared, any new value replaces it.
void StreamingSources::needBy(const std::string& url, double seconds) {
  std::lock_guard lock(impl_->mutex);
  StreamedTrack* track = impl_->findOrCreate(url);
  if (track == nullptr) return;
  const std::int64_t at = Impl::now();
  const bool fresh = std::isfinite(track->needAt) && at - track->needStamp < kFreshNeed;
  if (fresh) {
    if (seconds < track->needAt) {
      track->needAt = seconds;
      impl_->changed.notify_all();
    }
  } else {
    track->needAt = seconds;
    impl_->changed.notify_all();
  }
  // Must come before wanted is set. A priority given by setPriority is kept, and this value serves
  // just for tracks without one.
  if (!track->wanted) track->priority = seconds;
  track->wanted = true;
  // Renewed even when the value was not lowered, so repeated calls keep the smaller need fresh.
  track->needStamp = at;
}

// The tracks stay wanted and keep their priority; an infinite need is never fresh, so that
// priority decides the order again.
void StreamingSources::clearNeeds() {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [url, track] : impl_->tracks) track->needAt = StreamedTrack::kNever;
}

// Asks for the download if nobody has yet, then waits until the status is no longer pending. A
// failure ends the wait early with false. Zero or negative seconds test the status without a real
// wait.
bool StreamingSources::waitReady(const std::string& url, double seconds) {
  Impl::Lock lock(impl_->mutex);
  StreamedTrack* track = impl_->findOrCreate(url);
  if (track == nullptr) return false;
  if (!track->wanted) {
    track->wanted = true;
    track->priority = 0;
    impl_->changed.notify_all();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(secondsToNanoseconds(seconds));
  impl_->changed.wait_until(lock, deadline, [&] { return impl_->status(url, nullptr) != 1; });
  return impl_->status(url, nullptr) == 0;
}

TrackBytes::TrackBytes(std::shared_ptr<StreamingSources::Impl> sources, StreamedTrack& track, std::int64_t size)
    : sources_(std::move(sources)), track_(track), size_(size) {}

// Returns the number of bytes read, 0 at the track's end and -1 on failure. The deadline is set
// once for all attempts, and each attempt acquires the stream anew because it may have been closed
// and reopened during the pause.
std::int64_t TrackBytes::readAt(std::int64_t offset, void* buffer, std::int64_t length) {
  if (offset < 0 || length < 0 || buffer == nullptr) return -1;
  if (length == 0) return 0;
  StreamingSources::Impl& impl = *sources_;
  StreamingSources::Impl::Lock lock(impl.mutex);
  const std::int64_t deadline = StreamingSources::Impl::now() + impl.waitLimit;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    std::string text;
    if (!impl.acquire(lock, track_, deadline, text)) return -1;
    // A raised count keeps the stream open while the mutex is released: pickIdleStream and
    // closeFinishedStreams skip it and dropClient waits for it.
    ++track_.readers;
    BpsStream* stream = track_.stream;
    lock.unlock();
    std::int32_t end = 0;
    const std::int64_t got = impl.table->bpsReadStream(stream, offset, buffer, length, &end);
    lock.lock();
    track_.lastUse = StreamingSources::Impl::now();
    // Only a client drop and opens waiting for a deck care when reads end; waking the worker after
    // every read would cost a context switch per read.
    if (--track_.readers == 0 && (impl.dropping || impl.deckWaiters > 0)) impl.changed.notify_all();
    // An end of data or an empty read short of the announced size is a stream that has not got
    // that far (or lost its bytes), never the track's end.
    const bool empty = got == 0 || (got == -2 && end != 0);
    // With a size of 1000, an empty read at offset 1000 is the end, while one at 900 is tried
    // again after a pause.
    if (empty && offset >= size_) return 0;
    if (got > 0) return std::min(got, length);
    // A result of -2 is worth another attempt; other negative results fail at once.
    if (got != -2 && !empty) return -1;
    // The pause runs without the mutex so that progress reports and other readers can go on.
    lock.unlock();
    std::this_thread::sleep_for(kReadRetryPause);
    lock.lock();
  }
  return -1;
}

}  // namespace tessaro::audio_engine::streaming
