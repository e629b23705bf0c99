#pragma once
// What the guest and offline track managers share: the table of reported tracks in least recently
// used order, the client's reports, making room for one more track, waiting for a track's first
// report, and the release of one or every track, each reader closed under its track lock (never in
// the middle of a read) and its late reports dropped. A release of a track whose record another
// caller took out to close (the idle pass, an eviction) waits for that close as well.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "beatport-addon/bridge/track_context.h"
#include "beatport/tracks/reader_closings.h"
#include "beatport/tracks/reported_track.h"

namespace beatport {
class client;
}

template <typename Record>
class ReportedTrackManager {
 public:
  ReportedTrackManager(const ReportedTrackManager&) = delete;
  ReportedTrackManager& operator=(const ReportedTrackManager&) = delete;

  // The client's answer and progress report.
  void updateTrack(beatport::AssetReader* reader, std::int32_t status, std::int64_t trackId, std::int32_t total,
                   std::int32_t downloaded);
  void releaseTrackReader(std::int64_t trackId);
  void clearTracks(bool closeReaders);
  bool isOpen(std::int64_t trackId) { return find(trackId) != nullptr; }

 protected:
  // kind names the manager in log places; slowDownloadNote logs downloads that took over 30 s.
  ReportedTrackManager(TrackContext& context, std::string kind, bool slowDownloadNote);
  virtual ~ReportedTrackManager() = default;

  // Closes a reader on the client (called under the track lock and the context's readers lock).
  virtual void closeOnClient(beatport::client& client, beatport::AssetReader* reader) = 0;

  std::shared_ptr<Record> find(std::int64_t trackId);
  bool holds(std::int64_t trackId, const std::shared_ptr<Record>& record);
  static void announce(Record& record);
  std::int64_t getOldestUnlockedTrackId();
  // With maximum tracks open, releases the least recently used one that nobody holds, waiting
  // for one up to ten times roomWait. Called under globalLock_.
  void makeRoom(const std::string& function, std::int64_t trackId, std::uint64_t maximum,
                std::chrono::milliseconds roomWait);
  std::shared_ptr<Record> findOrAdd(const std::string& function, std::int64_t trackId);
  // Waits for the record's first report after its reader was asked for; throws "Track not found"
  // when the record went meanwhile and the time-out text when no report came.
  void awaitFirstReport(std::int64_t trackId, const std::shared_ptr<Record>& record, std::chrono::milliseconds wait);
  // Takes the record out of the table and the order. Returns its reader, which counts as closing
  // from then on and which the caller hands to closeReaderOf, or null when it had none.
  beatport::AssetReader* remove(const std::shared_ptr<Record>& record);
  // Closes the reader that remove gave, once a running read of the record has ended (nothing when
  // another caller closed it first).
  void closeReaderOf(Record& record, beatport::AssetReader* reader);
  // Waits until no reader of the track is being closed.
  void awaitClosesOf(std::int64_t trackId);
  void releaseTrackReaderInternal(std::int64_t trackId);

  std::string place(const char* operation) const { return kind_ + "::" + operation; }
  void log(std::int32_t level, const std::string& function, std::int64_t trackId, const std::string& message);
  void log(std::int32_t level, const std::string& function, const std::string& message);

  TrackContext& context_;
  const std::string kind_;
  const bool slowDownloadNote_;
  std::list<std::int64_t> trackOrder_;
  std::unordered_map<std::int64_t, std::shared_ptr<Record>> tracks_;
  // Under tableLock_: readers being closed or closed, whose reports bring no record back.
  ReaderClosings closings_;
  // Under tableLock_: per track id, the readers taken out by remove and not closed yet.
  std::unordered_map<std::int64_t, int> closingTracks_;
  std::condition_variable closeEnded_;
  std::mutex tableLock_;
  std::mutex globalLock_;
  std::mutex updateLock_;
};
