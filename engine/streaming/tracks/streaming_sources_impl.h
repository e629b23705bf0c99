/*
 * Holds the shared state through which the worker, the callers of the public methods, the byte
 * sources and the table's callbacks work together. Callers and callbacks change fields under the
 * mutex and notify; the worker acts on them and publishes the results. A method that takes a Lock
 * expects it held and may release it on the way, so its caller must test again whatever it relied
 * on.
 */
#pragma once
// The state of the streaming sources, shared with the byte sources they hand out. Times are
// steady-clock nanoseconds. One mutex guards everything but the listeners.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/streaming/registry/stream_provider.h"
#include "engine/streaming/providers/listener_list.h"
#include "engine/streaming/tracks/streamed_track.h"
#include "engine/streaming/tracks/streaming_sources.h"

namespace tessaro::audio_engine::streaming {

// Owned jointly by the sources and each byte source, so a byte source that outlives the sources
// still finds its track and the mutex, and its reads fail as closed.
struct StreamingSources::Impl {
  using Lock = std::unique_lock<std::mutex>;

  Impl(StreamTableChoice tableChoice, StreamingSourcesOptions sourceOptions);

  static std::int64_t now() noexcept;
  static void onEvent(void* user, std::int32_t code, const char* text);
  static void onProgress(void* user, BpsStream* stream, std::int32_t state, std::int64_t total, std::int64_t downloaded);

  // The sign-in side (streaming_sources.cpp).
  void run();
  void applySettings(Lock& lock);
  void dropClient(Lock& lock);
  void setSessionState(std::int32_t newState, const std::string& newMessage);
  void markAllChanged();
  void publish(Lock& lock);
  void shutDown();

  // The tracks (streamed_tracks.cpp).
  StreamedTrack* findOrCreate(const std::string& url);
  std::int32_t status(const std::string& url, std::string* message) const;
  bool usable() const noexcept;
  std::int32_t openCount() const noexcept;
  void openStream(Lock& lock, StreamedTrack& track);
  void closeStream(Lock& lock, StreamedTrack& track);
  StreamedTrack* pickIdleStream(const StreamedTrack* excluded, std::int64_t* earliest);
  bool makeRoomAndOpen(Lock& lock, StreamedTrack& track);
  bool acquire(Lock& lock, StreamedTrack& track, std::int64_t deadline, std::string& text);
  void setTrackState(StreamedTrack& track, std::int32_t newState, const std::string& newMessage);
  void progress(StreamedTrack& track, BpsStream* stream, std::int32_t loadState, std::int64_t total, std::int64_t downloaded);
  std::string streamText(BpsStream* stream);
  void closeFinishedStreams(Lock& lock);
  void planPlayback(Lock& lock);
  void scheduleDownloads(Lock& lock);
  void resetTracks();
  bool downloadOrder(const StreamedTrack& first, const StreamedTrack& second, std::int64_t at) const;

  StreamTableChoice choice;
  // Null when the choice is not usable; status and usable keep calls away from it then.
  const BeatportStreamAbi* table = nullptr;
  StreamingSourcesOptions options;
  // Must stay declared after options, from which the constructor computes it.
  std::int64_t waitLimit = 0;

  mutable std::mutex mutex;
  // Serves the worker, acquire, waitReady and dropClient at once, so it needs notify_all:
  // notify_one could wake a thread waiting for something else.
  std::condition_variable changed;
  bool stop = false;
  bool closed = false;
  StreamingSessionSettings wanted;
  bool settingsChanged = false;
  StreamingSessionSettings applied;
  TsoBpsClient* client = nullptr;
  // Set while dropClient waits and destroys; usable and acquire refuse during that time.
  bool dropping = false;
  std::int32_t state = 0;
  std::string message;
  std::string sdkVersion;
  bool decksPending = false;
  bool noDecks = false;
  std::int32_t reportedDecks = 0;
  std::int32_t deckLimit = 0;
  std::int32_t busy = 0;  // table calls under way with the mutex released
  std::int32_t deckWaiters = 0;  // opens waiting in acquire for a stream to come free
  // Records are not erased, so pointers to them stay valid while the mutex is released.
  std::map<std::string, std::unique_ptr<StreamedTrack>> tracks;
  // A set, so a URL that changes several times in one pass is announced once.
  std::set<std::string> changedUrls;
  std::vector<TrackUpdate> updates;
  bool statusChanged = false;
  std::int64_t lastPlanning = 0;

  ListenerList listeners;  // called on the worker thread, without mutex

  std::thread worker;
};

}  // namespace tessaro::audio_engine::streaming
