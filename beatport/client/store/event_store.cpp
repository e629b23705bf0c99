/*
 * Passes events from callers to a sender thread through files in one folder. A caller's event
 * becomes a file whose name carries its creation time; the thread picks one file per pass, derives
 * the key from that name, hands the event to the dispatcher and deletes the file. The folder is
 * the queue, so events still waiting at shutdown stay on disk. The mutex guards the stop flag and
 * is held while a file is sent.
 */
#include "beatport/client/store/event_store.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>

#include "beatport/client/core/sign_in/random_text.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/json/json_node.h"
#include "beatport/client/store/state_files.h"

namespace beatport {
namespace {

constexpr std::string_view kEnding = ".ev.txt";

bool endsWith(const std::string& text, std::string_view ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

bool isEventPath(const std::string& uri) noexcept {
  return uri == "/events/play/" || uri == "/events/session/" || uri == "/events/add-to-playlist/";
}

// The error is reset first so that a reused variable carries no old reason. A null from either
// lookup or an unlisted path gives Incomplete.
std::optional<StoredEvent> readStoredEvent(const std::string& content, StoredEventError& error) {
  error = StoredEventError::None;
  const JsonDocument document = parseJson(content);
  if (!document) {
    error = StoredEventError::Unparsable;
    return std::nullopt;
  }
  const JsonNode* uri = getStringMember(document.root(), "uri");
  const JsonNode* payload = getObjectMember(document.root(), "payload");
  if (uri == nullptr || payload == nullptr || !isEventPath(uri->text)) {
    error = StoredEventError::Incomplete;
    return std::nullopt;
  }
  return StoredEvent{uri->text, printJson(*payload)};
}

EventStore::EventStore(std::shared_ptr<ILogger> logger, HttpClient& dispatcher, std::string folder, std::function<bool()> canSend,
                       std::chrono::milliseconds senderWait)
    : logger_(std::move(logger)),
      dispatcher_(dispatcher),
      folder_(std::move(folder)),
      canSend_(std::move(canSend)),
      senderWait_(senderWait) {
  // Started in the body, when every member the thread uses has been initialised.
  sender_ = std::thread([this] { run(); });
}

EventStore::~EventStore() {
  {
    // Set under the mutex, so the flag cannot change between the sender's check of it and its
    // wait, which would lose the wake-up.
    std::lock_guard<std::mutex> guard(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (sender_.joinable()) sender_.join();
}

void EventStore::post(const std::string& path, const std::string& body) {
  const auto created = static_cast<std::uint64_t>(std::time(nullptr));
  const std::uint32_t suffix = randomBetween(10000, 99999);
  // Example: 1700000000.12345.ev.txt; the suffix tells events of the same second apart, and the
  // leading number is needed again to derive the key.
  const std::string file = fmt::format("{}/{}.{}.ev.txt", folder_, created, suffix);
  const std::string content = "{\"uri\":" + jsonQuoted(path) + ",\"payload\":" + body + "}";
  if (!writeStateFile(deriveEventKey(created), file, content)) logger_->error("Failed to write event {}.", file);
  std::lock_guard<std::mutex> guard(mutex_);
  wake_.notify_all();
}

void EventStore::run() {
  std::unique_lock<std::mutex> guard(mutex_);
  while (!stop_) {
    std::string next;
    for (const FolderEntry& entry : listFolder(folder_)) {
      if (entry.regularFile && endsWith(entry.name, kEnding) && undeletable_.count(entry.name) == 0) {
        next = entry.name;
        break;
      }
    }
    // Both canSend_ and sendOne run with mutex_ held, so neither may call post on this store: it
    // would deadlock.
    if (!next.empty() && canSend_()) {
      try {
        sendOne(next);
      } catch (const std::exception& error) {
        logger_->error("Failed to send event {}: {}", next, error.what());
      }
      // A short gap in which post or the destructor can take the mutex between two files.
      guard.unlock();
      guard.lock();
      continue;
    }
    // The timeout makes the thread ask canSend_ again even when no event is posted.
    wake_.wait_for(guard, senderWait_);
  }
}

void EventStore::sendOne(const std::string& name) {
  const std::string path = joinPath(folder_, name);
  // strtoull stops at the first dot, so "1700000000.12345.ev.txt" yields 1700000000, the number
  // post derived the key from.
  const auto created = static_cast<std::uint64_t>(std::strtoull(name.c_str(), nullptr, 10));
  const std::string content = readStateFile(deriveEventKey(created), path);
  if (content.empty()) {
    logger_->error("Failed to read event {}.", path);
  } else {
    StoredEventError error = StoredEventError::None;
    const auto event = readStoredEvent(content, error);
    if (error == StoredEventError::Unparsable) {
      logger_->error("Failed to parse event {}.", path);
    } else if (!event) {
      logger_->error("Failed to get uri & payload of event {}.", path);
    } else {
      auto item = std::make_unique<request>(event->uri);
      item->setPostBody(event->payload);
      // The callback holds its own reference to the logger and does not touch the store.
      std::shared_ptr<ILogger> logger = logger_;
      dispatcher_.send(std::move(item), [logger](request&, Response& response) {
        if (response.ok) {
          logger->debug("API accepted event ({}): {}", response.statusText, response.body);
        } else {
          logger->error("API rejected event ({}): {}", response.statusText, response.body);
        }
      });
    }
  }
  // Runs after unreadable and malformed events too, so one bad file cannot block the queue; a name
  // that stays on disk is remembered, or run would pick it again.
  if (!removeFile(path)) undeletable_.insert(name);
}

}  // namespace beatport
