// The playlist page cache: one job per playlist, ETags, page files and the answers given from them.
#include <gtest/gtest.h>

#include <thread>

#include "beatport/client/catalog/playlist_cache.h"
#include "beatport/client/core/impl/client_impl.h"
#include "beatport/client/core/support/file_system.h"
#include "beatport/client/tests/asset_fixture.h"

namespace beatport {
namespace {

using testing::AnswerLog;
using testing::ServiceHarness;
using testing::SignedInClient;

nlohmann::json page(std::int64_t index, std::int64_t pages, const std::string& etag) {
  return {{"headers", {{"ETag", etag}}},
          {"json",
           {{"results", {{{"id", index * 10}}}}, {"page", std::to_string(index) + "/" + std::to_string(pages)}, {"count", pages * 20},
            {"per_page", 20}}}};
}

class PlaylistPages : public ::testing::Test {
 protected:
  PlaylistPages() : user(harness) {}

  // Pages 1..3 of playlist 12, each answer with its own ETag, page 2 asked first.
  void serveThreePages() {
    for (std::int64_t index : {1, 2, 3}) pages[index] = page(index, 3, "\"etag-" + std::to_string(index) + "\"");
    // The service answers by the "page" query: a route serves in order, so the job's order is scripted.
    harness.service().route("GET", "/v4/my/playlists/12/tracks/", nlohmann::json::array({pages[2], pages[1], pages[3]}));
  }
  std::vector<nlohmann::json> pageRequests() { return harness.service().requestsTo("GET", "/v4/my/playlists/12/tracks/"); }
  std::string pageFile(std::int64_t index) { return harness.userFolder(42) + "/pl/12." + std::to_string(index) + ".txt"; }

  bool waitForFile(std::int64_t index) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (isRegularFile(pageFile(index)) && pageRequests().size() >= 3) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  ServiceHarness harness;
  SignedInClient user;
  std::map<std::int64_t, nlohmann::json> pages;
};

TEST_F(PlaylistPages, APageIsAnsweredThenTheRestOfThePlaylistIsFetched) {
  serveThreePages();
  AnswerLog answers;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &answers, 12, 2);
  const auto answer = answers.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::Success));
  EXPECT_EQ(answer->json, R"([{"id":20}])");
  EXPECT_EQ(answer->page, 2);
  EXPECT_EQ(answer->pages, 3);
  ASSERT_TRUE(waitForFile(3));
  const auto sent = pageRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["query"]["page"], "2");
  EXPECT_EQ(sent[1]["query"]["page"], "1");
  EXPECT_EQ(sent[2]["query"]["page"], "3");
  for (const auto& item : sent) EXPECT_FALSE(item["headers"].contains("if-none-match"));
  EXPECT_EQ(sent[0]["query"]["per_page"], "20");
  for (std::int64_t index : {1, 2, 3}) EXPECT_TRUE(isRegularFile(pageFile(index))) << index;
}

TEST_F(PlaylistPages, UnchangedUnreachableAndOfflineReadsAreAnsweredFromThePageFiles) {
  serveThreePages();
  AnswerLog first;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &first, 12, 2);
  ASSERT_TRUE(first.next());
  ASSERT_TRUE(waitForFile(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the job ends and stores the last ETag
  harness.service().clearLog();

  // Not modified: the file of page 2 with its paging, and the last answer's ETag was sent.
  harness.service().route("GET", "/v4/my/playlists/12/tracks/", {{"status", 304}});
  AnswerLog unchanged;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &unchanged, 12, 2);
  auto answer = unchanged.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::NotModified));
  EXPECT_EQ(answer->requestId, 0u);
  EXPECT_EQ(answer->json, R"([{"id":20}])");
  EXPECT_EQ(answer->pages, 3);
  EXPECT_EQ(pageRequests().at(0)["headers"]["if-none-match"], "\"etag-3\"");

  // Unreachable: the cut connection is a transport failure; a page without a file gets CantConnect.
  harness.service().route("GET", "/v4/my/playlists/12/tracks/", {{"abortAfterBytes", 0}, {"body", "x"}});
  AnswerLog cut;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &cut, 12, 9);
  answer = cut.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::CantConnect));
  EXPECT_FALSE(answer->text);
  EXPECT_EQ(answer->count, -1);
  EXPECT_EQ(answer->pages, -1);

  // Offline: no request at all.
  harness.service().clearLog();
  ASSERT_TRUE(user.owner().goOffline());
  AnswerLog offline;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &offline, 12, 1);
  answer = offline.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::NotModified));
  EXPECT_EQ(answer->json, R"([{"id":10}])");
  AnswerLog missing;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &missing, 12, 8);
  answer = missing.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::Offline));
  EXPECT_TRUE(pageRequests().empty());
}

TEST_F(PlaylistPages, TheListOfPlaylistsIsCachedWithoutETags) {
  harness.service().route("GET", "/v4/my/playlists/", {page(1, 1, "\"list\"")});
  AnswerLog answers;
  user.owner().getPlaylists(&AnswerLog::callback, &answers, 1);
  ASSERT_TRUE(answers.next());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  harness.service().route("GET", "/v4/my/playlists/", {page(1, 1, "\"list\"")});
  AnswerLog again;
  user.owner().getPlaylists(&AnswerLog::callback, &again, 1);
  ASSERT_TRUE(again.next());
  for (const auto& item : harness.service().requestsTo("GET", "/v4/my/playlists/")) {
    EXPECT_FALSE(item["headers"].contains("if-none-match"));
  }
  EXPECT_TRUE(isRegularFile(harness.userFolder(42) + "/pl/0.1.txt"));
}

TEST_F(PlaylistPages, EveryReaderOfAPageIsAnsweredAndFailuresEndTheJob) {
  // Two reads of one page while its job runs: both answered.
  harness.service().route("GET", "/v4/my/playlists/12/tracks/", {{"delayMs", 300}, {"json", {{"results", nlohmann::json::array()}, {"page", "1/1"}}}});
  AnswerLog first;
  AnswerLog second;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &first, 12, 1);
  user.owner().getPlaylistTracks(&AnswerLog::callback, &second, 12, 1);
  ASSERT_TRUE(first.next());
  ASSERT_TRUE(second.next());

  // A page beyond the last one: every waiter gets NotFound with the answer.
  harness.service().route("GET", "/v4/my/playlists/13/tracks/", {{"status", 404}, {"json", {{"detail", "Invalid page."}}}});
  AnswerLog beyond;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &beyond, 13, 5);
  auto answer = beyond.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::NotFound));
  EXPECT_EQ(answer->text, R"({"detail":"Invalid page."})");

  // A page that keeps arriving as something else than JSON is asked three times, then HttpError.
  harness.service().route("GET", "/v4/my/playlists/14/tracks/", {{"body", "<html>maintenance</html>"}});
  AnswerLog garbled;
  user.owner().getPlaylistTracks(&AnswerLog::callback, &garbled, 14, 1);
  answer = garbled.next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->code, toInt(QueryStatus::HttpError));
  EXPECT_EQ(answer->text, "<html>maintenance</html>");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(harness.service().requestsTo("GET", "/v4/my/playlists/14/tracks/").size(), 3u);
}

TEST(PlaylistETags, TheETagOfAnAnswerIsItsHeaderValue) {
  EXPECT_EQ(etagOf({"HTTP/1.1 200 OK\r\n", "ETag: \"abc\"\r\n", "\r\n"}), "\"abc\"");
  EXPECT_EQ(etagOf({"etag: W/\"x\"\r\n"}), "");  // the name is compared with its case
  EXPECT_EQ(etagOf({"ETag:   v1.2 ;\r\n"}), "v1.2");
  EXPECT_EQ(etagOf({"ETag: \r\n"}), "");
}

}  // namespace
}  // namespace beatport
