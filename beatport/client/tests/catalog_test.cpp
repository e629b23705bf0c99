// Catalogue queries, search, playlist edits and the listing history.
#include <gtest/gtest.h>

#include <stdexcept>

#include "beatport/client/analytics/listing_history.h"
#include "beatport/client/catalog/page_info.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/http/request.h"
#include "beatport/client/tests/asset_fixture.h"

namespace beatport {
namespace {

using testing::AnswerLog;
using testing::EventLog;
using testing::ServiceHarness;
using testing::SignedInClient;

// Covers how paging values are derived when an answer gives just some of them, and how the
// service's address is cut from page links.
TEST(PageInfo, PagingValuesOfAnAnswer) {
  struct Case {
    const char* body;
    std::int32_t count;
    std::int32_t onPage;
    std::int32_t page;
    std::int32_t pages;
  };
  // "3/7" gives page and pages directly. A plain "3" leaves the pages to be worked out: 45 entries
  // at 20 a page make 3. onPage is capped by the count, so 5 entries at 20 a page give 5. Without
  // per_page the count stays 0 as well; with a per_page of 0 the count is kept and no division
  // takes place. Text that is no number gives 0.
  const Case cases[] = {
      {R"({"page":"3/7","count":45,"per_page":20})", 45, 20, 3, 7},
      {R"({"page":"3","count":45,"per_page":20})", 45, 20, 3, 3},
      {R"({"page":"1","count":5,"per_page":20})", 5, 5, 1, 1},
      {R"({"page":"2","count":45})", 0, 0, 2, 0},
      {R"({"count":45,"per_page":0})", 45, 0, 0, 0},
      {R"({"page":"x/y"})", 0, 0, 0, 0},
  };
  for (const Case& item : cases) {
    const JsonDocument document = parseJson(item.body);
    const PageInfo info = readPageInfo(document.root(), "https://api.example/v4");
    EXPECT_EQ(info.count, item.count) << item.body;
    EXPECT_EQ(info.onPage, item.onPage) << item.body;
    EXPECT_EQ(info.page, item.page) << item.body;
    EXPECT_EQ(info.pages, item.pages) << item.body;
  }
  const std::string base = "https://api.example/v4";
  EXPECT_EQ(withoutServicePrefix("https://api.example/v4/catalog/?page=2", base), "/catalog/?page=2");
  EXPECT_EQ(withoutServicePrefix("api.example/v4/catalog/x", base), "/catalog/x");  // the base without "https://"
  EXPECT_EQ(withoutServicePrefix("http://api.example/v4/catalog/x", base), "http://api.example/v4/catalog/x");
  // This address has 16 characters and the base has 22, so it comes back unchanged, while the 24
  // characters of "api.example/v4/catalog/x" were enough for the cut.
  EXPECT_EQ(withoutServicePrefix("api.example/v4/x", base), "api.example/v4/x");  // shorter than the base
  EXPECT_EQ(withoutServicePrefix("https://other.example/v4/x", base), "https://other.example/v4/x");
  EXPECT_EQ(withoutServicePrefix("/short", base), "/short");
}

// Checks which listing an address stands for, the id of its source and how many track ids its body
// yields. Each kind of listing keeps its tracks in a different place in the JSON.
TEST(ListingHistory, AnswersAreClassifiedByTheirUrl) {
  struct Case {
    const char* url;
    const char* body;
    std::int32_t endpoint;
    std::int64_t source;
    std::size_t tracks;
  };
  // The source id comes from the path: genre 5 in the first case, but -1 for
  // "/catalog/tracks/?genre_id=5", because the query part is not consulted. Searches give 0. The
  // entry without an id is skipped, so three results yield 2 tracks. An unlisted catalogue address
  // still gives its id and tracks, whereas "/my/playlists/" gives none although its result has an
  // id.
  const Case cases[] = {
      {"/catalog/genres/5/tracks/", R"({"results":[{"id":1},{"id":2},{"name":"x"}]})", analytics::catalog_genres, 5, 2},
      {"/catalog/tracks/?genre_id=5", R"({"results":[{"id":1}]})", analytics::catalog_tracks, -1, 1},
      {"/catalog/unknown/7/", R"({"results":[{"id":1}]})", 0, 7, 1},
      {"/curation/playlists/9/", R"({"results":[{"id":3}]})", analytics::curation_playlists, 9, 1},
      {"<@base>/search/v1/tracks", R"({"data":[{"track_id":4}]})", analytics::search_tracks, 0, 1},
      {"<@base>/search/v1/all", R"({"tracks":{"data":[{"track_id":4},{"track_id":5}]}})", analytics::search_all, 0, 2},
      {"<@base>/search/v1/releases", R"({"data":[{"tracks":[{"track_id":6}]}]})", analytics::search_releases, 0, 1},
      {"<@base>/search/v1/artists", R"({"data":[{"track_id":4}]})", 0, 0, 0},
      {"/my/playlists/", R"({"results":[{"id":1}]})", analytics::unknown, -1, 0},
  };
  for (const Case& item : cases) {
    const std::string body = item.body;
    const analytics::historyEntry entry = analytics::classify(item.url, &body);
    EXPECT_EQ(entry.endpoint, item.endpoint) << item.url;
    EXPECT_EQ(entry.sourceId, item.source) << item.url;
    EXPECT_EQ(entry.trackIds.size(), item.tracks) << item.url;
  }
  EXPECT_STREQ(analytics::endpointName(analytics::catalog_genres), "catalog_genres");
  // A number outside the known endpoints gets a name too, so a caller need not check the range
  // first.
  EXPECT_STREQ(analytics::endpointName(99), "unknown");
}

// Each test gets a fresh harness, and with it a service without routes or requests from other
// tests. Clients are locals of the test bodies and so end before the harness they refer to.
class Catalog : public ::testing::Test {
 protected:
  ServiceHarness harness;
};

TEST_F(Catalog, RequestsWhileNotOnlineAreRefusedAtOnceUnsent) {
  EventLog events;
  auto owner = harness.makeClient(events);
  AnswerLog answers;
  // Notes the current thread, so that the answer can later tell whether its callback ran on it.
  answers.markCallingThread();
  owner->query(&AnswerLog::callback, &answers, std::make_unique<request>("/catalog/genres/"));
  // A wait of 0 ms makes the test strict: the refusal has to be in the log when query returns,
  // delivered by the calling thread itself.
  auto answer = answers.next(std::chrono::milliseconds(0));
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->callingThread);
  EXPECT_EQ(answer->code, toInt(QueryStatus::LoginRequired));
  EXPECT_EQ(answer->text, "Login required.");
  SignedInClient user(harness);
  ASSERT_TRUE(user.owner().goOffline());
  AnswerLog offline;
  offline.markCallingThread();
  user.owner().query(&AnswerLog::callback, &offline, std::make_unique<request>("/catalog/genres/"));
  answer = offline.next(std::chrono::milliseconds(0));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::Offline));
  EXPECT_EQ(answer->text, "User is offline.");
  // Covers both refusals, the signed-out client's and the offline one's: neither request reached
  // the service.
  EXPECT_TRUE(harness.service().requestsTo("GET", "/v4/catalog/genres/").empty());
}

TEST_F(Catalog, AnswersMapToResultCodesWithTheirPaging) {
  SignedInClient user(harness);
  const std::string api = harness.service().apiUrl();
  // One answer of the service and what the callback must get for it. A null json means that no
  // JSON is passed on at all, which differs from an empty document.
  struct Case {
    const char* name;
    nlohmann::json answer;
    QueryStatus code;
    const char* json;
  };
  // The result code follows the HTTP status and not the body: plain text with a success status is
  // still Success, just without JSON, and a 400 passes its JSON body on. A status without a code
  // of its own, such as 418, becomes HttpError.
  const Case cases[] = {
      {"page",
       {{"json", {{"results", {{{"id", 1}}}}, {"count", 45}, {"per_page", 20}, {"page", "2/3"}, {"next", api + "/catalog/x/?page=3"}}}},
       QueryStatus::Success, R"([{"id":1}])"},
      {"object", {{"json", {{"id", 7}}}}, QueryStatus::Success, R"({"id":7})"},
      {"not json", {{"body", "plain"}}, QueryStatus::Success, nullptr},
      {"bad request", {{"status", 400}, {"json", {{"detail", "bad"}}}}, QueryStatus::BadRequest, R"({"detail":"bad"})"},
      {"forbidden", {{"status", 403}, {"body", "no"}}, QueryStatus::Forbidden, nullptr},
      {"missing", {{"status", 404}, {"body", "gone"}}, QueryStatus::NotFound, nullptr},
      {"teapot", {{"status", 418}, {"body", "tea"}}, QueryStatus::HttpError, nullptr},
  };
  for (const Case& item : cases) {
    harness.service().route("GET", "/v4/catalog/x/", item.answer);
    AnswerLog answers;
    user.owner().query(&AnswerLog::callback, &answers, std::make_unique<request>("/catalog/x/"));
    const auto answer = answers.next();
    ASSERT_TRUE(answer) << item.name;
    EXPECT_EQ(answer->code, toInt(item.code)) << item.name;
    // A request that was sent has an id other than 0.
    EXPECT_NE(answer->requestId, 0u) << item.name;
    if (item.json != nullptr) {
      EXPECT_EQ(answer->json, item.json) << item.name;
    } else {
      EXPECT_FALSE(answer->json) << item.name;
    }
    if (std::string(item.name) == "page") {
      // The service's address has been cut from the link, so the value can be passed to a new
      // request as it stands.
      EXPECT_EQ(answer->next, "/catalog/x/?page=3");
      EXPECT_FALSE(answer->previous);
      EXPECT_EQ(answer->count, 45);
      EXPECT_EQ(answer->onPage, 20);
      EXPECT_EQ(answer->page, 2);
      EXPECT_EQ(answer->pages, 3);
    }
  }
  // No answer at all: the transfer gives up.
  EventLog events;
  // The answer is held back for 2500 ms, longer than an http_timeout of "1" allows. A client of
  // its own keeps the short limit away from the cases above.
  auto impatient = harness.makeClient(events, {{"http_timeout", "1"}});
  ASSERT_TRUE(harness.signIn(*impatient, events));
  harness.service().route("GET", "/v4/catalog/slow/", {{"delayMs", 2500}, {"json", {}}});
  AnswerLog slow;
  impatient->query(&AnswerLog::callback, &slow, std::make_unique<request>("/catalog/slow/"));
  const auto answer = slow.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::CantConnect));
  EXPECT_EQ(answer->text, "Can't connect to Beatport.");
}

// An address that would take the request elsewhere must fail before anything is sent. The error is
// an exception from query itself and not an answer to the callback.
TEST_F(Catalog, PagesOffTheServiceOrOnPlainHttpAreRefusedUnsent) {
  SignedInClient user(harness);
  tessaro::testing::BeatportService other;
  AnswerLog answers;
  // The first address belongs to a running second service, so a request that slipped through would
  // show in its log. The upper-case "HTTP" checks that the scheme is compared without regard to
  // case.
  for (const std::string& url : {other.origin() + "/steal/", std::string("http://127.0.0.1:1/x"), std::string("HTTP://x/")}) {
    try {
      user.owner().query(&AnswerLog::callback, &answers, std::make_unique<request>(url));
      ADD_FAILURE() << url;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Invalid page.") << url;
    }
  }
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(answers.size(), 0u);
  // The service's own absolute addresses are fine.
  harness.service().route("GET", "/v4/catalog/abs/", {{"json", {}}});
  user.owner().query(&AnswerLog::callback, &answers, std::make_unique<request>(harness.service().apiUrl() + "/catalog/abs/"));
  ASSERT_TRUE(answers.next());
}

// All six calls share one AnswerLog, and the order of the answers is left open. The loop therefore
// checks just their codes, and the bodies are compared per method and path in the service's log.
TEST_F(Catalog, SearchAndPlaylistEditsSendTheirRequests) {
  SignedInClient user(harness);
  auto& service = harness.service();
  service.route("GET", "/search/v1/tracks", {{"json", {{"data", nlohmann::json::array()}}}});
  // The routes answer with 200, 201 and an empty 204; all of them have to come out as Success.
  service.route("POST", "/v4/my/playlists/", {{"status", 201}, {"json", {{"id", 3}}}});
  service.route("PATCH", "/v4/my/playlists/3/", {{"json", {}}});
  service.route("DELETE", "/v4/my/playlists/3/", {{"status", 204}});
  service.route("POST", "/v4/my/playlists/3/tracks/bulk/", {{"json", {}}});
  service.route("DELETE", "/v4/my/playlists/3/tracks/bulk/", {{"json", {}}});
  AnswerLog answers;
  user.owner().search(&AnswerLog::callback, &answers, 0, "deep house", 25, {{"genre_id", "5"}, {"bpm_low", "120"}});
  user.owner().createPlaylist(&AnswerLog::callback, &answers, "My \"set\"\n");
  user.owner().renamePlaylist(&AnswerLog::callback, &answers, 3, "Renamed");
  user.owner().deletePlaylist(&AnswerLog::callback, &answers, 3);
  user.owner().addPlaylistTracks(&AnswerLog::callback, &answers, 3, {11, 12});
  user.owner().removePlaylistTracks(&AnswerLog::callback, &answers, 3, {7});
  // Taking all six answers first ensures that the requests are in the service's log before at(0)
  // looks for them.
  for (int i = 0; i < 6; ++i) {
    const auto answer = answers.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, toInt(QueryStatus::Success));
  }
  // The filters go out sorted by name, bpm_low before genre_id, although the call gives them the
  // other way round. The space in the text is sent as %20.
  EXPECT_EQ(service.requestsTo("GET", "/search/v1/tracks").at(0)["rawQuery"], "?q=deep%20house&count=25&bpm_low=120&genre_id=5");
  // The quotes and the line break in the name have to be escaped, or the body would not be valid
  // JSON.
  EXPECT_EQ(service.requestsTo("POST", "/v4/my/playlists/").at(0)["body"], "{\"name\": \"My \\\"set\\\"\\n\"}");
  EXPECT_EQ(service.requestsTo("PATCH", "/v4/my/playlists/3/").at(0)["body"], R"({"name": "Renamed"})");
  EXPECT_EQ(service.requestsTo("DELETE", "/v4/my/playlists/3/").at(0)["body"], "");
  EXPECT_EQ(service.requestsTo("POST", "/v4/my/playlists/3/tracks/bulk/").at(0)["body"], R"({"track_ids": [11,12]})");
  // Removal sends its numbers as item_ids, while adding sends track_ids; the two lists are not
  // interchangeable.
  EXPECT_EQ(service.requestsTo("DELETE", "/v4/my/playlists/3/tracks/bulk/").at(0)["body"], R"({"item_ids": [7]})");
  // Kind 0 is the search for tracks used above. Kind 6 is out of range and throws at once, without
  // an answer.
  EXPECT_THROW(user.owner().search(&AnswerLog::callback, &answers, 6, "x", 1, {}), std::runtime_error);
}

// Follows a track from a listing to the report: the query's answer enters the history, and adding
// the track to a playlist looks it up there and posts where it came from.
TEST_F(Catalog, TracksAddedToAPlaylistAreReportedWithTheirListing) {
  SignedInClient user(harness);
  auto& service = harness.service();
  service.route("GET", "/v4/catalog/genres/5/tracks/", {{"json", {{"results", {{{"id", 101}}, {{"id", 102}}}}}}});
  service.route("POST", "/v4/my/playlists/3/tracks/bulk/", {{"json", {}}});
  service.route("POST", "/v4/events/add-to-playlist/", {{"status", 201}});
  AnswerLog answers;
  user.owner().query(&AnswerLog::callback, &answers, std::make_unique<request>("/catalog/genres/5/tracks/"));
  ASSERT_TRUE(answers.next());
  // The listing reaches the history on its worker's own time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Without this wait the track could be added before the history knows track 101, and there would
  // be no source to report.
  while (!user.owner().impl().historyWorker->findTrackSource(101).found && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Track 101 was in the listing and 999 in none, so one event is expected for the two tracks.
  user.owner().addPlaylistTracks(&AnswerLog::callback, &answers, 3, {101, 999});
  ASSERT_TRUE(answers.next());
  std::vector<nlohmann::json> events;
  // The event is posted separately from the playlist answer, so its arrival has to be polled for.
  while (events.empty() && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(5)) {
    events = service.requestsTo("POST", "/v4/events/add-to-playlist/");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(events.size(), 1u);
  const nlohmann::json body = nlohmann::json::parse(events[0]["body"].get<std::string>());
  EXPECT_EQ(body["source_item_type"], "catalog_genres");
  // Ids are sent as text in this body, unlike the numbers in track_ids.
  EXPECT_EQ(body["source_item_id"], "5");
  EXPECT_EQ(body["track_id"], "101");
  EXPECT_EQ(body["origin_url"], "/catalog/genres/5/tracks/");
}

TEST_F(Catalog, TheLockersTracksAreListedAndSearchedOffline) {
  SignedInClient user(harness);
  AnswerLog refused;
  EventLog events;
  auto signedOut = harness.makeClient(events);
  signedOut->getOfflineTracks(&AnswerLog::callback, &refused);
  // The size is checked without waiting, since a signed-out client refuses inside the call.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused.next()->code, toInt(QueryStatus::LoginRequired));
  user.serveTrack(1, 2000, {{"name", "Deep NIGHT"}});
  // The word looked for later is in an artist's name here and in the title of track 1, so both
  // fields are needed to find the two.
  user.serveTrack(2, 2000, {{"name", "Morning"}, {"artists", {{{"name", "Nightfall"}}}}});
  user.serveTrack(3, 2000, {{"name", "Noon"}});
  for (std::int64_t id : {1, 2, 3}) {
    testing::ReaderLog log;
    ASSERT_TRUE(user.owner().openOfflineTrackReader(id, &testing::ReaderLog::callback, &log));
    // Each download must end before its log goes out of scope, and the listing below counts on all
    // three tracks being stored.
    ASSERT_TRUE(log.final());
  }
  AnswerLog all;
  user.owner().getOfflineTracks(&AnswerLog::callback, &all);
  // The answer comes from local data and has to be there when the call returns. All tracks are
  // given as one page, so page and pages are both 1 whatever the count.
  const auto listed = all.next(std::chrono::milliseconds(0));
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->code, 0);
  EXPECT_EQ(listed->count, 3);
  EXPECT_EQ(listed->page, 1);
  EXPECT_EQ(listed->pages, 1);
  const nlohmann::json array = nlohmann::json::parse(*listed->json);
  ASSERT_EQ(array.size(), 3u);
  EXPECT_TRUE(array[0].contains("track"));
  // The download address is kept out of the stored metadata, so the listing cannot show it either.
  EXPECT_FALSE(array[0]["track"].contains("location"));
  struct Case {
    const char* text;
    std::int32_t count;
  };
  // "night" matches inside "Deep NIGHT" and "Nightfall", so neither case nor word boundaries
  // count. An empty text matches all three tracks, and a search that finds nothing still answers,
  // with a count of 0.
  for (const Case& item : {Case{"night", 2}, Case{"NOON", 1}, Case{"", 3}, Case{"absent", 0}}) {
    AnswerLog found;
    user.owner().searchOfflineTracks(&AnswerLog::callback, &found, item.text);
    const auto answer = found.next(std::chrono::milliseconds(0));
    ASSERT_TRUE(answer) << item.text;
    EXPECT_EQ(answer->count, item.count) << item.text;
  }
}

}  // namespace
}  // namespace beatport
