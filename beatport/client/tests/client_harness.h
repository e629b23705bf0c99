#pragma once
// What the client library's tests share: a scripted service the clients point at, a private data
// folder, clients made with short waits, and the events and answers they raise.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "beatport/client/core/client.h"
#include "beatport/client/core/client_options.h"
#include "testing/beatport-service/beatport_service.h"

namespace beatport::testing {

// A folder under the system's temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const noexcept { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct Event {
  std::int32_t code = 0;
  std::string text;
};

// Collects a client's events; the event callback's user pointer.
class EventLog {
 public:
  static void callback(client* owner, void* user, std::int32_t event, const char* text);
  void add(std::int32_t code, const std::string& text);
  // The next event not yet taken, waiting up to the time-out.
  std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<Event> all();
  std::size_t size();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Event> events_;
  std::size_t taken_ = 0;
};

// One answer of a result callback, copied.
struct QueryAnswer {
  std::uint64_t requestId = 0;
  std::int32_t code = 0;
  std::optional<std::string> text;
  std::optional<std::string> json;  // the JSON given, printed compactly
  std::optional<std::string> next;
  std::optional<std::string> previous;
  std::int32_t count = 0;
  std::int32_t onPage = 0;
  std::int32_t page = 0;
  std::int32_t pages = 0;
  bool callingThread = false;
};

// Collects answers of result callbacks; the callback's user pointer.
class AnswerLog {
 public:
  static void callback(client* owner, void* user, std::uint64_t requestId, std::int32_t code, const char* text,
                       const JsonNode* json, const char* next, const char* previous, std::int32_t count, std::int32_t onPage,
                       std::int32_t page, std::int32_t pages);
  std::optional<QueryAnswer> next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::size_t size();
  void markCallingThread() { caller_ = std::this_thread::get_id(); }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<QueryAnswer> answers_;
  std::size_t taken_ = 0;
  std::thread::id caller_;
};

// Collects a reader's reports; the reader callback's user pointer.
struct ReaderReport {
  std::int64_t trackId = 0;
  std::int32_t event = 0;
  std::int32_t total = 0;
  std::int32_t downloaded = 0;
  AssetReader* reader = nullptr;
};
class ReaderLog {
 public:
  static void callback(client* owner, void* user, std::int64_t trackId, std::int32_t event, std::int32_t total,
                       std::int32_t downloaded, AssetReader* reader);
  // Waits until a report with one of the final events (anything but DownloadProgress) arrives.
  std::optional<ReaderReport> final(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<ReaderReport> all();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ReaderReport> reports_;
};

// Short waits for tests.
ClientTimings shortTimings();

// The service and a data folder, with the helpers to script a user's sign-in.
class ServiceHarness {
 public:
  ServiceHarness();

  tessaro::testing::BeatportService& service() { return service_; }
  const std::string& folder() const { return data_.path(); }
  std::string userFolder(std::uint64_t userId) const { return data_.path() + "/" + std::to_string(userId); }

  // A client of Beatport production (kind 1) on the data folder, its events going to `events`.
  std::unique_ptr<client> makeClient(EventLog& events, PartnerValues partner = {}, ClientTimings timings = shortTimings());

  // The account answer of a user and the token routes: a code grant and a refresh grant answer
  // with the tokens given, "/my/account/" with the account.
  static nlohmann::json account(std::uint64_t userId, std::uint32_t decks = 4, bool offline = true, bool fullTrack = true,
                                std::uint32_t offlineTracks = 10);
  void scriptSignIn(const nlohmann::json& account, const std::string& accessToken = "access-1",
                    const std::string& refreshToken = "refresh-1", std::int64_t expiresIn = 3600);
  // Signs a user in with an authorization code; true when LoginSucceeded arrived.
  bool signIn(client& owner, EventLog& events);

 private:
  tessaro::testing::BeatportService service_;
  TempFolder data_;
};

}  // namespace beatport::testing
