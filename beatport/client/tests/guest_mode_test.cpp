// Guest mode: the anonymous token, guest requests, previews and the guest folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/guest/guest_client.h"
#include "beatport/client/tests/asset_fixture.h"

namespace beatport {
namespace {

using testing::AnswerLog;
using testing::EventLog;
using testing::ReaderLog;
using testing::ServiceHarness;
using testing::SignedInClient;

struct GuestOutcome {
  std::int32_t code = -1;
  std::string text;
  int calls = 0;
  static void callback(std::int32_t code, const char* text, void* user) {
    auto* outcome = static_cast<GuestOutcome*>(user);
    outcome->code = code;
    outcome->text = text != nullptr ? text : "";
    ++outcome->calls;
  }
};

const nlohmann::json kAnonymousToken = {{"json", {{"access_token", "anon-1"}, {"scope", "catalog user:anon"}, {"expires_in", 3600}}}};

class GuestMode : public ::testing::Test {
 protected:
  ServiceHarness harness;
  EventLog events;
};

TEST_F(GuestMode, AnAnonymousTokenMakesTheGuestClient) {
  harness.service().route("POST", "/o/token/", kAnonymousToken);
  harness.service().route("GET", "/v4/catalog/genres/", {{"json", {{"results", nlohmann::json::array()}}}});
  harness.service().route("GET", "/v4/catalog/genres/5/top/10/", {{"json", {{"results", nlohmann::json::array()}}}});
  harness.service().route("GET", "/v4/catalog/genres/5/top/100/", {{"json", {{"results", nlohmann::json::array()}}}});
  harness.service().route("GET", "/search/v1/all", {{"status", 401}});
  auto owner = harness.makeClient(events);
  EXPECT_FALSE(owner->isGuestModeEnabled());
  EXPECT_THROW(owner->guest(), std::runtime_error);
  GuestOutcome outcome;
  owner->enableGuestMode("guest-secret", &outcome, &GuestOutcome::callback);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.text, "Guest mode enabled");
  ASSERT_TRUE(owner->isGuestModeEnabled());
  const auto grant = harness.service().requestsTo("POST", "/o/token/").at(0)["body"];
  EXPECT_EQ(grant, "client_id=test-client&client_secret=guest-secret&grant_type=client_credentials");
  GuestOutcome again;
  owner->enableGuestMode("guest-secret", &again, &GuestOutcome::callback);
  EXPECT_EQ(again.text, "Already enabled");
  EXPECT_EQ(harness.service().requestsTo("POST", "/o/token/").size(), 1u);

  guest_client& guest = owner->guest();
  AnswerLog answers;
  guest.getGenres(&answers, &AnswerLog::callback, {{"sort", "name"}}, 2, 50);
  guest.getTopNTracksForGenre(5, &answers, &AnswerLog::callback, false, 1, 25, 10);
  guest.getTopNTracksForGenre(5, &answers, &AnswerLog::callback, true, 1, 25, 100);
  guest.search(&AnswerLog::callback, &answers, 5, "x", 3, {});
  std::map<std::int32_t, int> codes;
  for (int i = 0; i < 4; ++i) {
    const auto answer = answers.next();
    ASSERT_TRUE(answer);
    ++codes[answer->code];
  }
  EXPECT_EQ(codes[toInt(QueryStatus::Success)], 3);
  EXPECT_EQ(codes[toInt(QueryStatus::Unauthorized)], 1);
  const auto genres = harness.service().requestsTo("GET", "/v4/catalog/genres/").at(0);
  EXPECT_EQ(genres["rawQuery"], "?page=2&per_page=50&sort=name");
  EXPECT_EQ(genres["headers"]["x-link-mode"], "guest");
  EXPECT_EQ(genres["headers"]["x-link-guest-mode-version"], "0.0.1");
  EXPECT_EQ(genres["headers"]["x-link-appid"], "test-client");
  EXPECT_EQ(genres["headers"]["authorization"], "Bearer anon-1");
  EXPECT_EQ(harness.service().requestsTo("GET", "/v4/catalog/genres/5/top/10/").at(0)["rawQuery"], "?page=1&per_page=10");
  EXPECT_EQ(harness.service().requestsTo("GET", "/v4/catalog/genres/5/top/100/").at(0)["rawQuery"], "?page=1&per_page=25&type=release");
  EXPECT_THROW(guest.search(&AnswerLog::callback, &answers, 9, "x", 1, {}), std::runtime_error);
  EXPECT_THROW(guest.query(&AnswerLog::callback, &answers, std::make_unique<request>("http://127.0.0.1:1/")), std::runtime_error);
}

TEST_F(GuestMode, RefusedOrLateTokensLeaveNoGuest) {
  struct Case {
    const char* name;
    nlohmann::json answer;
    std::int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"wrong credentials", {{"status", 401}}, 1, "Cannot get anonymous token! Unauthorized (wrong credentials)"},
      {"server error", {{"status", 500}}, 2, "Cannot get anonymous token!"},
      {"not json", {{"body", "<html>"}}, 2, "Cannot get anonymous token, json could not be parsed!"},
      {"no anon scope", {{"json", {{"access_token", "a"}, {"scope", "catalog"}}}}, 1, "Cannot get anonymous token, anon_user or access not present!"},
      {"no scope", {{"json", {{"access_token", "a"}}}}, 1, "Cannot get anonymous token, anon_user or access not present!"},
      {"too late", {{"delayMs", 1500}, {"json", {{"access_token", "a"}, {"scope", "user:anon"}}}}, 3, "Request timed-out after 30s!"},
  };
  for (const Case& item : cases) {
    harness.service().route("POST", "/o/token/", item.answer);
    ClientTimings timings = testing::shortTimings();
    timings.guestTokenWait = std::chrono::milliseconds(500);
    auto owner = harness.makeClient(events, {}, timings);
    GuestOutcome outcome;
    owner->enableGuestMode("guest-secret", &outcome, &GuestOutcome::callback);
    EXPECT_EQ(outcome.calls, 1) << item.name;
    EXPECT_EQ(outcome.code, item.code) << item.name;
    EXPECT_EQ(outcome.text, item.text) << item.name;
    EXPECT_FALSE(owner->isGuestModeEnabled()) << item.name;
    EXPECT_THROW(owner->guest(), std::runtime_error) << item.name;
    EXPECT_FALSE(isFolder(harness.folder() + "/__guest")) << item.name;
  }
}

TEST_F(GuestMode, PreviewsAreDownloadedAndTheGuestFolderGoesWithTheClient) {
  harness.service().route("POST", "/o/token/", kAnonymousToken);
  const std::string origin = harness.service().origin();
  harness.service().route("GET", "/v4/catalog/tracks/31/",
                          {{"json", SignedInClient::metadata(31, origin, {{"location", nullptr}, {"length_ms", nullptr}})}});
  harness.service().route("HEAD", "/files/31", {{"bytes", {{"size", 3000}, {"seed", 31}}}});
  harness.service().route("GET", "/files/31", {{"bytes", {{"size", 3000}, {"seed", 31}}}});
  {
    auto owner = harness.makeClient(events);
    GuestOutcome outcome;
    owner->enableGuestMode("guest-secret", &outcome, &GuestOutcome::callback);
    ASSERT_EQ(outcome.code, 0);
    ReaderLog log;
    AssetReader* reader = owner->guest().openTrackReader(&ReaderLog::callback, &log, 31);
    ASSERT_NE(reader, nullptr);
    const auto done = log.final();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->event, toInt(LoadStatus::FullyLoaded));
    std::string bytes(3000, '\0');
    std::uint8_t end = 0;
    EXPECT_EQ(owner->readAsset(reader, reinterpret_cast<std::uint8_t*>(bytes.data()), 0, 3000, &end), 3000);
    EXPECT_TRUE(bytes == SignedInClient::bytesOf(31, 3000));
    owner->guest().reportPosition(reader, 100);
    owner->guest().closeReader(reader);
    const auto metadata = harness.service().requestsTo("GET", "/v4/catalog/tracks/31/").at(0);
    EXPECT_FALSE(metadata["query"].contains("meta"));
    EXPECT_TRUE(isRegularFile(harness.folder() + "/__guest/sqlite3.db"));
    EXPECT_TRUE(isRegularFile(harness.folder() + "/__guest/tr/31.trk"));
  }
  EXPECT_FALSE(isFolder(harness.folder() + "/__guest"));
}

TEST_F(GuestMode, AGuestFolderThatCannotHoldPreviewsFailsWithoutEndingTheProcess) {
  harness.service().route("POST", "/o/token/", kAnonymousToken);
  std::filesystem::create_directories(harness.folder() + "/__guest");
  std::ofstream(harness.folder() + "/__guest/tr") << "a file where the previews belong";
  auto owner = harness.makeClient(events);
  GuestOutcome outcome;
  owner->enableGuestMode("guest-secret", &outcome, &GuestOutcome::callback);
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.text, "Failed to initialize guest mode.");
  EXPECT_FALSE(owner->isGuestModeEnabled());
}

}  // namespace
}  // namespace beatport
