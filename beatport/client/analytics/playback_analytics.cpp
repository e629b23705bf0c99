/*
 * Turns raw playback positions into play, session and add-to-playlist events, each handed to send_
 * as a path and a JSON body. Other threads only queue reader openings, closings and playlist
 * additions; the worker in run drains those queues and the position ring, and keeps the open
 * readers, the plays and the session to itself. The first position of an open reader starts a
 * session and a play, later positions fill the play's heatmap, and closing the reader sends the
 * play. A session ends on idle timeout, logout or shutdown, after its plays have been sent.
 */
#include "beatport/client/analytics/playback_analytics.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "beatport/client/core/sign_in/random_text.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/json/json_node.h"
#include "platform/os/threads/thread_priority.h"

namespace beatport {
namespace {

namespace os = tessaro::platform::os;

constexpr const char* kIndent = "      ";

std::int32_t nowSeconds() { return static_cast<std::int32_t>(std::time(nullptr)); }

// The members of a body, one a line, the device line among them.
class BodyWriter {
 public:
  // Only the key is quoted here; the value goes in as it stands, so callers quote text themselves.
  void member(const std::string& key, const std::string& value) { lines_.push_back(jsonQuoted(key) + ": " + value); }
  // An empty name still adds a blank line and records its index, which text() needs to leave out
  // the comma.
  void deviceLine(const std::string& deviceName) {
    lines_.push_back(deviceName.empty() ? std::string() : jsonQuoted("device_name") + ": " + jsonQuoted(deviceName));
    deviceIndex_ = lines_.size() - 1;
  }
  std::string text() const {
    std::string out = "{\n";
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      out += kIndent;
      out += lines_[i];
      // A blank device line gets no comma, since the line before it already ended with one. This
      // keeps the JSON valid only while another member follows the device line, as it does in all
      // three bodies.
      if (i + 1 < lines_.size() && !(i == deviceIndex_ && lines_[i].empty())) out += ",";
      out += "\n";
    }
    out += kIndent;
    out += "}";
    return out;
  }

 private:
  std::vector<std::string> lines_;
  // The largest value matches no line, which stands for a body without a device line.
  std::size_t deviceIndex_ = std::numeric_limits<std::size_t>::max();
};

std::string numberList(const std::vector<std::int64_t>& values) {
  std::string text;
  for (const std::int64_t value : values) {
    if (!text.empty()) text += ",";
    text += std::to_string(value);
  }
  return text;
}

}  // namespace

// The same codes are used by stopReason_ and endSession; a code outside 0 to 2 gives empty text.
std::string triggerName(std::int32_t trigger) {
  switch (trigger) {
    case 0: return "shutdown";
    case 1: return "logout";
    case 2: return "10min_timeout";
    default: return "";
  }
}

std::string sessionBody(const PlaybackSession& session, const std::string& trigger, const std::string& deviceName) {
  BodyWriter body;
  body.member("version", "1");
  body.member("session_id", jsonQuoted(session.sessionId));
  body.member("session_timestamp", std::to_string(session.start));
  body.member("session_duration", std::to_string(session.end - session.start));
  body.member("session_end_trigger", jsonQuoted(trigger));
  body.deviceLine(deviceName);
  body.member("item_ids", "[" + numberList(session.itemIds) + "]");
  return body.text();
}

std::string playBody(const PlayEvent& play, const DeviceStrings& device, const std::string& deviceName) {
  std::string heatmap = "[";
  for (std::size_t i = 0; i < play.heatmap.size(); ++i) {
    if (i > 0) heatmap += ",";
    heatmap += std::to_string(play.heatmap[i]);
  }
  heatmap += "]";
  BodyWriter body;
  body.member("item_id", std::to_string(play.trackId));
  body.member("play_timestamp", std::to_string(play.playTimestamp));
  // A tick stands for one step between 100 ms slots, so ten make a second; the division rounds
  // down, and 47 ticks are reported as 4.
  body.member("play_time_seconds", std::to_string(play.ticks / 10));
  body.member("session_id", jsonQuoted(play.sessionId));
  body.member("play_count", std::to_string(play.playCount));
  body.member("device_id", jsonQuoted(device.deviceId));
  body.deviceLine(deviceName);
  body.member("client_id", jsonQuoted(device.clientId));
  body.member("client_version", jsonQuoted(device.clientVersion));
  body.member("sdk_version", jsonQuoted(device.sdkVersion));
  body.member("stream_quality", jsonQuoted(play.streamQuality));
  body.member("offline", play.offline ? "1" : "0");
  // The heatmap is sent as a quoted string that contains the array text, such as "[0,1,1]", and
  // not as a JSON array.
  body.member("heatmap", jsonQuoted(heatmap));
  return body.text();
}

std::string addToPlaylistBody(const AddToPlaylistEvent& event, const std::string& deviceName) {
  BodyWriter body;
  body.member("source_item_type", jsonQuoted(analytics::endpointName(event.endpoint)));
  body.member("source_item_id", jsonQuoted(std::to_string(event.sourceId)));
  body.member("track_id", jsonQuoted(std::to_string(event.trackId)));
  body.deviceLine(deviceName);
  body.member("origin_url", jsonQuoted(event.originUrl));
  return body.text();
}

PlaybackAnalytics::PlaybackAnalytics(std::shared_ptr<ILogger> logger, Send send, std::string sessionFolder, DeviceStrings device,
                                     EventData eventData, std::string deviceName, PositionRing& positions,
                                     std::int64_t sleepMs, std::chrono::milliseconds idleTimeout)
    : logger_(std::move(logger)),
      send_(std::move(send)),
      device_(std::move(device)),
      eventData_(std::move(eventData)),
      sleepMs_(sleepMs),
      idleTimeout_(idleTimeout),
      sessionFolder_(std::move(sessionFolder)),
      positions_(positions),
      deviceName_(std::move(deviceName)) {
  // Accepts 0 to 2147483647 and throws before any file is read or the ring is enabled.
  if (sleepMs_ < 0 || sleepMs_ > std::numeric_limits<std::int32_t>::max()) {
    throw std::runtime_error("Sleep milliseconds config setting is too large for PlaybackAnalytics");
  }
  resetSession();
  // Calls send_ on the constructing thread, so send_ must be usable before start().
  reportUnclosedSessions();
  readIndex_ = positions_.enable();
}

PlaybackAnalytics::~PlaybackAnalytics() {
  std::int32_t running = 2;
  // Changes the reason to shutdown only if it is still 2, so a logout recorded by stopForLogout is
  // kept.
  stopReason_.compare_exchange_strong(running, 0);
  stopThread();
  // Comes after the join because the worker takes positions from the ring until it ends.
  positions_.disable();
}

void PlaybackAnalytics::start() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Does nothing while a thread exists or once a stop was requested, so a stopped object cannot be
  // restarted.
  if (thread_.joinable() || stop_.load()) return;
  thread_ = std::thread([this] { run(); });
}

void PlaybackAnalytics::stopForLogout() {
  try {
    // Stored before the stop flag, since the worker reads the reason on its way out. Exceptions
    // are swallowed, so a failure here does not interrupt the caller's logout.
    stopReason_.store(1);
    stopThread();
  } catch (...) {
  }
}

void PlaybackAnalytics::stopThread() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  // When the worker itself gets here it only sets the flag, because a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Only queues the event. The worker applies it later, which lets openReaders_ and plays_ be used
// without the lock.
void PlaybackAnalytics::readerOpened(std::uint64_t reader, bool offline) {
  std::lock_guard<std::mutex> guard(mutex_);
  readerEvents_.push_back({0, reader, offline});
}

void PlaybackAnalytics::readerClosed(std::uint64_t reader) {
  std::lock_guard<std::mutex> guard(mutex_);
  readerEvents_.push_back({1, reader, false});
}

void PlaybackAnalytics::queueAddToPlaylist(const std::vector<std::int64_t>& trackIds, std::int64_t trackId,
                                           const analytics::trackSource& source) {
  std::lock_guard<std::mutex> guard(mutex_);
  addToPlaylist_.push_back({trackIds, trackId, source.url, source.sourceId, source.endpoint});
}

// The ending must match the one that reportUnclosedSessions looks for, and the session id is
// recovered from the part before it.
std::string PlaybackAnalytics::sessionFile(const std::string& sessionId) const {
  return joinPath(sessionFolder_, sessionId + ".session.txt");
}

void PlaybackAnalytics::resetSession() {
  session_ = PlaybackSession{};
  session_.sessionId = randomUuid();
}

// A session file still present at construction belongs to a session that never reached endSession.
// It is reported with trigger "shutdown"; only the id is known, so the other fields keep their
// defaults.
void PlaybackAnalytics::reportUnclosedSessions() {
  constexpr std::string_view ending = ".session.txt";
  for (const FolderEntry& entry : listFolder(sessionFolder_)) {
    const std::string& name = entry.name;
    if (name.size() < ending.size() || name.compare(name.size() - ending.size(), ending.size(), ending) != 0) continue;
    // "abc.session.txt" is first cut to "abc.session", and the text before the first dot, "abc",
    // is the session id.
    const std::string stem = name.substr(0, name.rfind('.'));
    const std::size_t dot = stem.find('.');
    if (dot == std::string::npos) {
      logger_->error("Failed to parse {} to report an unclosed play session", name);
      continue;
    }
    PlaybackSession unclosed;
    unclosed.sessionId = stem.substr(0, dot);
    logger_->warn("Found unclosed playback session {}.", unclosed.sessionId);
    send_("/events/session/", sessionBody(unclosed, triggerName(0), deviceName_));
    // Removed only after send_ returned, so a throw leaves the file to be found again.
    removeFile(joinPath(sessionFolder_, name));
  }
}

// The pointer refers into plays_, so don't hold it across an insertion or removal; run looks the
// play up again after makePlayEvent for this reason.
PlayEvent* PlaybackAnalytics::playEventOf(std::uint64_t reader) {
  for (PlayEvent& play : plays_) {
    if (play.reader == reader) return &play;
  }
  return nullptr;
}

void PlaybackAnalytics::run() {
  try {
    os::setCurrentThreadPriority(os::ThreadPriority::belowNormal);
  } catch (const std::exception&) {
  }
  while (!stop_.load()) {
    try {
      std::deque<AddToPlaylistEvent> additions;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        // Swapping empties the queue under a short lock, and the sends then run without blocking
        // the threads that add to it.
        additions.swap(addToPlaylist_);
      }
      for (const AddToPlaylistEvent& addition : additions) {
        send_("/events/add-to-playlist/", addToPlaylistBody(addition, deviceName_));
      }

      std::uint64_t reader = 0;
      std::int32_t position = 0;
      if (!positions_.take(readIndex_, reader, position)) {
        const auto now = std::chrono::steady_clock::now();
        // Idleness is judged only when no position is waiting, and it counts from the last heatmap
        // step, so a paused track also runs into the timeout.
        if (lastActivity_ && now - *lastActivity_ > idleTimeout_ && session_.start != 0) endSession(2);
        std::unique_lock<std::mutex> guard(mutex_);
        // Only a stop wakes this early; new positions and reader events wait until the sleep is
        // over.
        wake_.wait_for(guard, std::chrono::milliseconds(sleepMs_), [this] { return stop_.load(); });
      } else {
        readIndex_ = (readIndex_ + 1) % PositionRing::kSlots;
        // Positions of a reader whose opening has not been handled yet, or that was already
        // closed, start neither a session nor a play.
        const bool open = std::any_of(openReaders_.begin(), openReaders_.end(), [reader](const auto& entry) { return entry.first == reader; });
        // The session must start before the play is made, because makePlayEvent adds the track to
        // the session and copies its id and count.
        if (open && session_.start == 0) startSession();
        if (playEventOf(reader) == nullptr && open) makePlayEvent(reader);
        if (PlayEvent* play = playEventOf(reader)) updateHeatmap(*play, position);
      }
      const auto now = std::chrono::steady_clock::now();
      // Counts as playing for two seconds after the last heatmap step, which bridges short gaps
      // between positions.
      playing_.store(lastActivity_ && now - *lastActivity_ < std::chrono::seconds(2) ? 1 : 0);

      // One reader event is handled in each pass, after at most one position, so openings and
      // closings keep their order.
      std::optional<ReaderEvent> event;
      {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!readerEvents_.empty()) {
          event = readerEvents_.front();
          readerEvents_.pop_front();
        }
      }
      if (event) handle(*event);
    } catch (const std::exception& error) {
      // Caught inside the loop so that one failing send or lookup does not end the worker.
      logger_->error("Play analytics failed: {}", error.what());
    }
  }
  try {
    std::deque<ReaderEvent> remaining;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      remaining.swap(readerEvents_);
    }
    // Closings queued before the stop are applied first, so that their plays go out ahead of the
    // session event.
    for (const ReaderEvent& event : remaining) handle(event);
    const std::int32_t reason = stopReason_.load();
    if (reason != 2 && session_.start != 0) endSession(reason);
  } catch (const std::exception& error) {
    logger_->error("Play analytics failed: {}", error.what());
  }
}

void PlaybackAnalytics::handle(const ReaderEvent& event) {
  // Kind 1 is a closing and 0 an opening, as queued by readerClosed and readerOpened.
  if (event.kind == 1) {
    donePlaying(event.reader);
  } else {
    openReaders_.emplace_back(event.reader, event.offline);
  }
}

void PlaybackAnalytics::donePlaying(std::uint64_t reader) {
  const auto found = std::find_if(openReaders_.begin(), openReaders_.end(), [reader](const auto& entry) { return entry.first == reader; });
  if (found == openReaders_.end()) {
    logger_->error("Done playing a reader that was never opened with PlaybackAnalytics");
  } else {
    openReaders_.erase(found);
  }
  const auto play = std::find_if(plays_.begin(), plays_.end(), [reader](const PlayEvent& item) { return item.reader == reader; });
  if (play == plays_.end()) {
    // Happens when a reader closes without ever having had a play, for instance because no
    // position of it arrived; there is then nothing to send.
    logger_->warn("Done playing a reader that has no associated PlayEvent");
    return;
  }
  send_("/events/play/", playBody(*play, device_, deviceName_));
  plays_.erase(play);
}

void PlaybackAnalytics::startSession() {
  logger_->info("Starting playback session.");
  session_.start = nowSeconds();
  // The file is empty, as its name alone carries the id. It lasts until endSession removes it, so
  // it outlives a process that ends abruptly.
  writePrivateFile(sessionFile(session_.sessionId), "");
}

void PlaybackAnalytics::endSession(std::int32_t trigger) {
  // Iterates over a copy because donePlaying erases from openReaders_.
  const std::vector<std::pair<std::uint64_t, bool>> open = openReaders_;
  for (const auto& [reader, offline] : open) donePlaying(reader);
  openReaders_.clear();
  playing_.store(0);
  logger_->info("Ending playback session due to {}.", triggerName(trigger));
  removeFile(sessionFile(session_.sessionId));
  session_.end = nowSeconds();
  const std::string body = sessionBody(session_, triggerName(trigger), deviceName_);
  // The body is built before the reset wipes the session, and the reset precedes the send so that
  // a throw from send_ leaves a fresh session behind.
  resetSession();
  send_("/events/session/", body);
}

void PlaybackAnalytics::makePlayEvent(std::uint64_t reader) {
  bool offline = false;
  for (const auto& [open, openedOffline] : openReaders_) {
    if (open == reader) offline = openedOffline;
  }
  const PlayEventData data = eventData_(reader);
  // Without valid data no play is stored, so the next position of this reader tries again.
  if (!data.valid) {
    logger_->error("Failed to get asset data needed for play event");
    return;
  }
  // Added once per play, so a track played twice in a session is listed twice.
  session_.itemIds.push_back(static_cast<std::int64_t>(data.trackId));
  ++session_.playCount;
  PlayEvent play;
  play.trackId = static_cast<std::int64_t>(data.trackId);
  play.reader = reader;
  play.offline = offline;
  play.playTimestamp = nowSeconds();
  play.streamQuality = data.streamQuality;
  play.sessionId = session_.sessionId;
  // One slot per started 100 ms: 250 ms gives 250 / 100 + 1 = 3 slots. Tracks beyond kMaxSlots are
  // cut off, and updateHeatmap ignores positions past the last slot.
  play.slots = std::min<std::uint64_t>(data.lengthMs / 100 + 1, kMaxSlots);
  play.playCount = session_.playCount;
  play.heatmap.assign(play.slots, 0);
  plays_.push_back(std::move(play));
}

void PlaybackAnalytics::updateHeatmap(PlayEvent& play, std::int32_t position) {
  // A negative position turns into a huge unsigned number and is rejected by the range test below.
  const std::uint64_t slot = static_cast<std::uint64_t>(position) / 100;
  if (slot >= play.slots || slot == play.lastSlot) return;
  const std::uint64_t distance = slot > play.lastSlot ? slot - play.lastSlot : play.lastSlot - slot;
  // A move of one or two slots in either direction counts as playing, and the slot being left gets
  // the credit. From slot 10, position 1250 gives slot 12 and raises heatmap[10]; position 5000
  // gives slot 50, a jump that only moves lastSlot and does not renew lastActivity_.
  if (distance == 1 || distance == 2) {
    ++play.heatmap[play.lastSlot];
    ++play.ticks;
    lastActivity_ = std::chrono::steady_clock::now();
  }
  play.lastSlot = slot;
}

}  // namespace beatport
