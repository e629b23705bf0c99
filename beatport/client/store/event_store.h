#pragma once
// The analytics event store: every play, session and add-to-playlist event is kept as an
// enciphered file of the user's "ev" folder until a sender thread posts it, one after the other,
// while the user is online. An event is sent at most once.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "beatport/client/core/support/client_logger.h"
#include "beatport/client/http/http_client.h"

namespace beatport {

class EventStore {
 public:
  EventStore(std::shared_ptr<ILogger> logger, HttpClient& dispatcher, std::string folder, std::function<bool()> canSend,
             std::chrono::milliseconds senderWait);
  ~EventStore();
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  void post(const std::string& path, const std::string& body);

  const std::string& folder() const noexcept { return folder_; }

 private:
  void run();
  void sendOne(const std::string& name);

  std::shared_ptr<ILogger> logger_;
  HttpClient& dispatcher_;
  std::string folder_;
  std::function<bool()> canSend_;
  std::chrono::milliseconds senderWait_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  // Files that could not be deleted are not sent again.
  std::set<std::string> undeletable_;
  std::thread sender_;
};

// The event paths a stored event may name.
bool isEventPath(const std::string& uri) noexcept;

// What a stored event's deciphered content asks to send.
struct StoredEvent {
  std::string uri;
  std::string payload;  // the payload object, printed compactly
};
enum class StoredEventError { None, Unparsable, Incomplete };
// The event of a content {"uri":"/events/...","payload":{...}}; empty with the reason otherwise.
std::optional<StoredEvent> readStoredEvent(const std::string& content, StoredEventError& error);

}  // namespace beatport
