#include "beatport/client/tests/client_harness.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "beatport/client/json/json_node.h"

namespace beatport::testing {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tso-beatport-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void EventLog::callback(client*, void* user, std::int32_t event, const char* text) {
  static_cast<EventLog*>(user)->add(event, text != nullptr ? text : "");
}

void EventLog::add(std::int32_t code, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back({code, text});
  }
  wake_.notify_all();
}

std::optional<Event> EventLog::next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (!wake_.wait_for(guard, timeout, [this] { return events_.size() > taken_; })) return std::nullopt;
  return events_[taken_++];
}

std::vector<Event> EventLog::all() {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_;
}

std::size_t EventLog::size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return events_.size();
}

void AnswerLog::callback(client*, void* user, std::uint64_t requestId, std::int32_t code, const char* text, const JsonNode* json,
                         const char* next, const char* previous, std::int32_t count, std::int32_t onPage, std::int32_t page,
                         std::int32_t pages) {
  auto* log = static_cast<AnswerLog*>(user);
  QueryAnswer answer;
  answer.requestId = requestId;
  answer.code = code;
  if (text != nullptr) answer.text = text;
  if (json != nullptr) answer.json = printJson(*json);
  if (next != nullptr) answer.next = next;
  if (previous != nullptr) answer.previous = previous;
  answer.count = count;
  answer.onPage = onPage;
  answer.page = page;
  answer.pages = pages;
  {
    std::lock_guard<std::mutex> guard(log->mutex_);
    answer.callingThread = std::this_thread::get_id() == log->caller_;
    log->answers_.push_back(std::move(answer));
  }
  log->wake_.notify_all();
}

std::optional<QueryAnswer> AnswerLog::next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  if (!wake_.wait_for(guard, timeout, [this] { return answers_.size() > taken_; })) return std::nullopt;
  return answers_[taken_++];
}

std::size_t AnswerLog::size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return answers_.size();
}

void ReaderLog::callback(client*, void* user, std::int64_t trackId, std::int32_t event, std::int32_t total,
                         std::int32_t downloaded, AssetReader* reader) {
  auto* log = static_cast<ReaderLog*>(user);
  {
    std::lock_guard<std::mutex> guard(log->mutex_);
    log->reports_.push_back({trackId, event, total, downloaded, reader});
  }
  log->wake_.notify_all();
}

std::optional<ReaderReport> ReaderLog::final(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(mutex_);
  std::optional<ReaderReport> found;
  wake_.wait_for(guard, timeout, [&] {
    for (const ReaderReport& report : reports_) {
      if (report.event != 1) {
        found = report;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<ReaderReport> ReaderLog::all() {
  std::lock_guard<std::mutex> guard(mutex_);
  return reports_;
}

ClientTimings shortTimings() {
  ClientTimings timings;
  timings.guestTokenWait = std::chrono::milliseconds(3000);
  timings.eventSenderWait = std::chrono::milliseconds(200);
  timings.sessionIdleTimeout = std::chrono::milliseconds(600000);
  timings.refreshRetryWait = std::chrono::milliseconds(500);
  timings.heartbeatInterval = std::chrono::milliseconds(100);
  timings.signOutPause = std::chrono::milliseconds(20);
  return timings;
}

ServiceHarness::ServiceHarness() { service_.pointClientsHere(); }

std::unique_ptr<client> ServiceHarness::makeClient(EventLog& events, PartnerValues partner, ClientTimings timings) {
  ClientOptions options{std::move(partner), timings};
  return std::make_unique<client>(1, "test-client", "test-secret", nullptr, 0, &EventLog::callback, &events,
                                  "tessaro://signed-in", data_.path().c_str(), options);
}

nlohmann::json ServiceHarness::account(std::uint64_t userId, std::uint32_t decks, bool offline, bool fullTrack,
                                       std::uint32_t offlineTracks) {
  return {{"id", userId},
          {"username", "dj" + std::to_string(userId)},
          {"max_decks", decks},
          {"max_offline_tracks", offlineTracks},
          {"stream_quality", 1},
          {"full_track", fullTrack},
          {"offline_allowed", offline},
          {"subscription_start", "2024-01-01"},
          {"subscription_end", "2030-01-01"}};
}

void ServiceHarness::scriptSignIn(const nlohmann::json& accountAnswer, const std::string& accessToken,
                                  const std::string& refreshToken, std::int64_t expiresIn) {
  service_.route("POST", "/o/token/",
                 {{"json", {{"access_token", accessToken}, {"refresh_token", refreshToken}, {"expires_in", expiresIn}}}});
  service_.route("GET", "/v4/my/account/", {{"json", accountAnswer}});
}

bool ServiceHarness::signIn(client& owner, EventLog& events) {
  owner.loginWithSavedUser();  // without a saved user: the authorize URL
  owner.loginWithCode("the-code");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto event = events.next(std::chrono::milliseconds(200));
    if (!event) continue;
    if (event->code == toInt(partnerEvent::LoginSucceeded)) return true;
    if (event->code == toInt(partnerEvent::LoginFailed) || event->code == toInt(partnerEvent::NoDecks)) return false;
  }
  return false;
}

}  // namespace beatport::testing
