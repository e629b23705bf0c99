// The request dispatcher against the scripted service: URLs, headers and where the bearer token
// goes, bodies, status mapping, downloads, redirects and the retry after a token refresh.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "beatport/client/http/http_client.h"
#include "testing/beatport-service/beatport_service.h"

namespace beatport {
namespace {

using tessaro::testing::BeatportService;

// Runs a real HttpClient over HTTPS against a scripted BeatportService and checks both ends of
// each exchange. A test scripts answers by method and path, sends requests through fetch(), send()
// or download(), then compares the Response handed to the callback with what the service recorded.
// The API base ends in /v4, so a request for "/x/" is scripted and looked up as "/v4/x/".
// Completions arrive on the client's own threads, so tests wait on promises or join the client
// before they read shared results.
class Dispatcher : public ::testing::Test {
 protected:
  // The service is a member and so already exists here, with its address and certificate bundle.
  // Without that bundle the client could not verify the service's certificate. The device id is a
  // default header, so the redirect tests can see where it is dropped.
  void SetUp() override {
    http = std::make_unique<HttpClient>(service.apiUrl(), 20);
    http->setCaBundlePath(service.caBundle());
    http->addDefaultHeader("User-Agent: libbeatport/v2.12.0");
    http->addDefaultHeader("X-LINK-DEVICE-ID: device-1");
    http->setAuthorizedOrigins({service.apiUrl(), service.origin()});
  }

  // Keeps what the dispatcher's debug log writes, for debugLog().
  void keepDebugLog() {
    // The log is written from request threads while a test may be reading it, hence the lock on
    // both sides.
    http->enableDebug([this](std::string_view text) {
      std::lock_guard<std::mutex> guard(debugLock);
      debugText += std::string(text);
    });
  }
  // Returns a copy made under the lock, so a test can search it while the client goes on logging.
  std::string debugLog() {
    std::lock_guard<std::mutex> guard(debugLock);
    return debugText;
  }

  // Turns the asynchronous send() into a blocking call. The callback only gets a reference, so the
  // response is copied into the promise. If the callback never runs, this waits forever, so
  // requests that are expected to be dropped must go through send() directly.
  Response fetch(std::unique_ptr<request> item) {
    std::promise<Response> answer;
    http->send(std::move(item), [&](request&, Response& response) { answer.set_value(response); });
    return answer.get_future().get();
  }

  // Members are destroyed in reverse order, so the client shuts down first, while the service is
  // still there.
  BeatportService service;
  // Before the dispatcher, which may still write to the log while it closes.
  std::mutex debugLock;
  std::string debugText;
  std::unique_ptr<HttpClient> http;
};

TEST_F(Dispatcher, RelativeAndOriginUrlsResolveAgainstTheBase) {
  service.route("GET", "/v4/catalog/tracks/", {{"json", {{"where", "api"}}}});
  service.route("GET", "/search/v1/tracks", {{"json", {{"where", "origin"}}}});
  const Response api = fetch(std::make_unique<request>("/catalog/tracks/"));
  EXPECT_EQ(api.status, 200);
  EXPECT_EQ(api.body, R"({"where":"api"})");
  EXPECT_EQ(api.statusText, "OK");
  EXPECT_TRUE(api.ok);
  // "<@base>" stands for the origin without /v4, as the resolved URL checked below shows.
  const Response origin = fetch(std::make_unique<request>("<@base>/search/v1/tracks"));
  EXPECT_EQ(origin.body, R"({"where":"origin"})");
  EXPECT_EQ(origin.url, service.origin() + "/search/v1/tracks");
}

TEST_F(Dispatcher, StatusesMapToTextsAndOk) {
  struct Case {
    int status;
    const char* text;
    bool ok;
  };
  // 399 and 400 sit on either side of the limit for ok. 399 and 418 have no text of their own, so
  // the number itself becomes the status text.
  for (const Case& item : {Case{204, "No Content", true}, Case{399, "399", true}, Case{400, "Bad Request", false},
                           Case{418, "418", false}, Case{503, "Service Unavailable", false}}) {
    // Scripting the same path again replaces the earlier answer, so each pass sees its own status.
    service.route("GET", "/v4/status/", {{"status", item.status}, {"body", "x"}});
    const Response response = fetch(std::make_unique<request>("/status/"));
    EXPECT_EQ(response.status, item.status);
    EXPECT_EQ(response.statusText, item.text);
    EXPECT_EQ(response.ok, item.ok);
  }
  // The .invalid domain is reserved and never resolves. A failure before any HTTP answer still
  // reaches the callback, with a small transport code in status where an HTTP status would be.
  HttpClient nowhere("https://no-such-host.invalid/v4", 5);
  std::promise<Response> answer;
  nowhere.send(std::make_unique<request>("/x/"), [&](request&, Response& response) { answer.set_value(response); });
  const Response unresolved = answer.get_future().get();
  EXPECT_EQ(unresolved.status, 6);
  EXPECT_EQ(unresolved.statusText, "Can't resolve host");
  EXPECT_FALSE(unresolved.ok);
}

TEST_F(Dispatcher, QueriesFormsAndBodiesAreSentWhole) {
  service.route("GET", "/v4/q/", {{"json", {}}});
  service.route("POST", "/v4/form/", {{"json", {}}});
  service.route("POST", "/v4/body/", {{"json", {}}});
  service.route("PATCH", "/v4/patch/", {{"json", {}}});
  service.route("DELETE", "/v4/delete/", {{"json", {}}});
  auto query = std::make_unique<request>("/q/");
  // The space becomes %20 and the ampersand %26; left bare, the ampersand would split the value
  // into two parameters.
  query->addQuery("q", "a b&c");
  // The two UTF-8 bytes of the accented letter are each percent-encoded, while the tilde is
  // unreserved and stays as it is.
  query->addQuery("n", "\xC3\xA9~");
  fetch(std::move(query));
  auto form = std::make_unique<request>("/form/");
  form->method = HttpMethod::Post;
  form->addForm("grant_type", "refresh_token");
  // A bare plus in a form body decodes to a space, so it has to travel as %2B.
  form->addForm("code", "x+y");
  fetch(std::move(form));
  // This makes 20010 bytes, and the whole text is compared below, so a body cut short on the way
  // would show.
  const std::string large = "{\"pad\":\"" + std::string(20000, 'p') + "\"}";
  auto body = std::make_unique<request>("/body/");
  // No method is set here, yet the request is recorded as a POST with a JSON content type:
  // setPostBody() switches the method. The requests that use setBody() below name theirs.
  body->setPostBody(large);
  fetch(std::move(body));
  auto patch = std::make_unique<request>("/patch/");
  patch->method = HttpMethod::Patch;
  patch->setBody(R"({"name": "n"})");
  fetch(std::move(patch));
  auto remove = std::make_unique<request>("/delete/");
  remove->method = HttpMethod::Delete;
  // A DELETE carries its body too; the item ids would otherwise be lost.
  remove->setBody(R"({"item_ids": [1,2]})");
  fetch(std::move(remove));

  EXPECT_EQ(service.requestsTo("GET", "/v4/q/").at(0)["rawQuery"], "?q=a%20b%26c&n=%C3%A9~");
  const auto posted = service.requestsTo("POST", "/v4/form/").at(0);
  EXPECT_EQ(posted["body"], "grant_type=refresh_token&code=x%2By");
  EXPECT_EQ(posted["headers"]["content-type"], "application/x-www-form-urlencoded");
  const auto sentBody = service.requestsTo("POST", "/v4/body/").at(0);
  EXPECT_EQ(sentBody["body"], large);
  EXPECT_EQ(sentBody["headers"]["content-type"], "application/json");
  EXPECT_EQ(service.requestsTo("PATCH", "/v4/patch/").at(0)["body"], R"({"name": "n"})");
  EXPECT_EQ(service.requestsTo("DELETE", "/v4/delete/").at(0)["body"], R"({"item_ids": [1,2]})");
}

TEST_F(Dispatcher, TheBearerTokenGoesOnlyToTheServiceOrigins) {
  BeatportService other;
  service.route("GET", "/v4/mine/", {{"json", {}}});
  other.route("GET", "/elsewhere/", {{"json", {}}});
  http->setAuthorization("Bearer secret-token");
  fetch(std::make_unique<request>("/mine/"));
  EXPECT_EQ(service.requestsTo("GET", "/v4/mine/").at(0)["headers"]["authorization"], "Bearer secret-token");

  // The base is empty because the request below gives an absolute URL. This client accepts the
  // other service's certificate but lists only the first service as authorized, so the request
  // does arrive and a missing token can only come from the origin check.
  HttpClient trusting("", 20);
  trusting.setCaBundlePath(other.caBundle());
  trusting.setAuthorization("Bearer secret-token");
  trusting.setAuthorizedOrigins({service.apiUrl()});
  std::promise<void> done;
  trusting.send(std::make_unique<request>(other.origin() + "/elsewhere/"), [&](request&, Response&) { done.set_value(); });
  done.get_future().wait();
  EXPECT_FALSE(other.requestsTo("GET", "/elsewhere/").at(0)["headers"].contains("authorization"));

  // Downloads never carry it.
  other.route("GET", "/file", {{"body", "bytes"}});
  // A download sends a HEAD before its GET, so both need a route.
  other.route("HEAD", "/file", {{"body", "bytes"}});
  std::promise<void> downloaded;
  trusting.download(std::make_unique<request>(other.origin() + "/file"),
                    [](const std::uint8_t*, std::size_t size, std::uint64_t, std::uint64_t) { return size; },
                    [&](request&, Response&) { downloaded.set_value(); });
  downloaded.get_future().wait();
  EXPECT_FALSE(other.requestsTo("GET", "/file").at(0)["headers"].contains("authorization"));
}

TEST_F(Dispatcher, RedirectsStayOnHttpsAndAreBounded) {
  service.route("GET", "/v4/hop/", {{"status", 302}, {"location", service.origin() + "/v4/landing/"}});
  service.route("GET", "/v4/landing/", {{"json", {{"landed", true}}}});
  service.route("GET", "/v4/plain/", {{"status", 302}, {"location", "http://127.0.0.1:1/"}});
  // This route redirects to itself, so only the client's own limit ends the chain.
  service.route("GET", "/v4/loop/", {{"status", 302}, {"location", service.origin() + "/v4/loop/"}});
  EXPECT_EQ(fetch(std::make_unique<request>("/hop/")).body, R"({"landed":true})");
  const Response plain = fetch(std::make_unique<request>("/plain/"));
  EXPECT_FALSE(plain.ok);
  // A status below 100 is a transport failure: the caller gets neither the 302 nor an answer from
  // the http address.
  EXPECT_LT(plain.status, 100);
  const Response loop = fetch(std::make_unique<request>("/loop/"));
  EXPECT_FALSE(loop.ok);
  // The first request plus ten followed redirects.
  EXPECT_EQ(service.requestsTo("GET", "/v4/loop/").size(), 11u);
}

// A bundle that verifies both services, so that a redirect from one to the other can be followed.
std::string bothAuthorities(const BeatportService& first, const BeatportService& second) {
  // The bundle goes into the first service's own folder.
  const std::string path = first.folder() + "/both.pem";
  std::ofstream out(path, std::ios::binary);
  // A PEM bundle is a plain sequence of certificates, so joining the two files end to end is
  // enough. The stream closes when the function returns, so the file is complete before a caller
  // uses the path.
  for (const BeatportService* service : {&first, &second}) out << std::ifstream(service->caBundle(), std::ios::binary).rdbuf();
  return path;
}

TEST_F(Dispatcher, RedirectsToAnotherOriginCarryNeitherTheTokenNorTheDeviceId) {
  BeatportService other;
  // Without the joint bundle the second hop would fail on its certificate, and the header checks
  // would have no request to look at.
  http->setCaBundlePath(bothAuthorities(service, other));
  http->setAuthorization("Bearer secret-token");
  service.route("GET", "/v4/away/", {{"status", 302}, {"location", other.origin() + "/landing/"}});
  service.route("GET", "/v4/near/", {{"status", 301}, {"location", service.origin() + "/v4/landing/"}});
  service.route("GET", "/v4/landing/", {{"json", {{"near", true}}}});
  other.route("GET", "/landing/", {{"json", {{"away", true}}}});
  auto away = std::make_unique<request>("/away/");
  // The device id is now both a default header and one of the request's own, so it must be dropped
  // from both sources when the origin changes.
  away->addHeader("X-LINK-DEVICE-ID", "device-1");
  away->addHeader("If-None-Match", "\"7\"");
  EXPECT_EQ(fetch(std::move(away)).body, R"({"away":true})");
  const auto landed = other.requestsTo("GET", "/landing/").at(0)["headers"];
  EXPECT_FALSE(landed.contains("authorization"));
  EXPECT_FALSE(landed.contains("x-link-device-id"));
  // Headers that identify neither the user nor the device still cross over, whether set as a
  // default like this one or on the request like If-None-Match.
  EXPECT_EQ(landed["user-agent"], "libbeatport/v2.12.0");
  EXPECT_EQ(landed["if-none-match"], "\"7\"");
  // On the service's own origin every hop keeps them.
  EXPECT_EQ(fetch(std::make_unique<request>("/near/")).body, R"({"near":true})");
  const auto near = service.requestsTo("GET", "/v4/landing/").at(0)["headers"];
  EXPECT_EQ(near["authorization"], "Bearer secret-token");
  EXPECT_EQ(near["x-link-device-id"], "device-1");
}

TEST_F(Dispatcher, ARequestThatStaysOnItsOriginPostsItsFormNowhereElse) {
  BeatportService other;
  http->setCaBundlePath(bothAuthorities(service, other));
  other.route("POST", "/o/token/", {{"json", {{"access_token", "stolen"}}}});
  // A 307 keeps the method and the body, so following it would post the form to the other origin.
  service.route("POST", "/o/token/", {{"status", 307}, {"location", other.origin() + "/o/token/"}});
  service.route("POST", "/o/again/", {{"status", 308}, {"location", service.origin() + "/o/moved/"}});
  service.route("POST", "/o/moved/", {{"json", {{"moved", true}}}});
  service.route("POST", "/o/seeother/", {{"status", 303}, {"location", service.origin() + "/o/result/"}});
  service.route("GET", "/o/result/", {{"json", {{"got", true}}}});
  // Builds a token request with two secrets in its form, marked to stay on its origin.
  const auto grant = [&](const std::string& path) {
    auto item = std::make_unique<request>(service.origin() + path);
    item->method = HttpMethod::Post;
    item->stayOnOrigin = true;
    item->addForm("refresh_token", "refresh-secret");
    item->addForm("client_secret", "guest-secret");
    return item;
  };
  // The redirect is not followed; the 307 itself comes back as the answer and is not ok.
  const Response refused = fetch(grant("/o/token/"));
  EXPECT_EQ(refused.status, 307);
  EXPECT_FALSE(refused.ok);
  // Looks at every request the other service saw, whatever its method or path.
  EXPECT_TRUE(other.requests().empty());
  // A redirect on the same origin is followed: 307 and 308 post the form again, 303 fetches.
  EXPECT_EQ(fetch(grant("/o/again/")).body, R"({"moved":true})");
  EXPECT_EQ(service.requestsTo("POST", "/o/moved/").at(0)["body"], "refresh_token=refresh-secret&client_secret=guest-secret");
  EXPECT_EQ(fetch(grant("/o/seeother/")).body, R"({"got":true})");
  // The 303 turned the POST into a GET with an empty body, so the secrets were not sent a second
  // time.
  EXPECT_EQ(service.requestsTo("GET", "/o/result/").at(0)["body"], "");
}

TEST_F(Dispatcher, AnAnswerPastTheSizeLimitIsRefused) {
  http->setMaxAnswerBytes(100000);
  service.route("GET", "/v4/announced/", {{"bytes", {{"size", 300000}, {"seed", 1}}}});
  // With no length announced, the limit can only be applied while the bytes come in.
  service.route("GET", "/v4/dripped/", {{"bytes", {{"size", 300000}, {"seed", 1}}}, {"noLength", true}});
  service.route("GET", "/v4/fits/", {{"bytes", {{"size", 100000}, {"seed", 1}}}});
  for (const char* path : {"/announced/", "/dripped/"}) {
    const Response refused = fetch(std::make_unique<request>(path));
    EXPECT_EQ(refused.status, kAnswerTooLargeStatus) << path;
    EXPECT_EQ(refused.statusText, "The answer is larger than 100000 bytes.");
    EXPECT_FALSE(refused.ok);
    // Whatever part of the body was kept stays within the limit.
    EXPECT_LE(refused.body.size(), 100000u);
  }
  // The limit is inclusive: exactly 100000 bytes still pass.
  EXPECT_EQ(fetch(std::make_unique<request>("/fits/")).body.size(), 100000u);
  // Downloads are not answers: their bytes go to the writer.
  service.route("HEAD", "/big", {{"bytes", {{"size", 300000}, {"seed", 1}}}});
  service.route("GET", "/big", {{"bytes", {{"size", 300000}, {"seed", 1}}}});
  std::promise<Response> done;
  // A plain integer is enough, because it is read only after the future is ready, and completion
  // comes after the last block.
  std::uint64_t written = 0;
  http->download(std::make_unique<request>(service.origin() + "/big"),
                 [&](const std::uint8_t*, std::size_t size, std::uint64_t, std::uint64_t) {
                   written += size;
                   return size;
                 },
                 [&](request&, Response& response) { done.set_value(response); });
  EXPECT_EQ(done.get_future().get().status, 200);
  // Three times the answer limit, and all of it reached the writer.
  EXPECT_EQ(written, 300000u);
}

TEST_F(Dispatcher, ADownloadTakesItsLengthFromTheFilesOwnAnswer) {
  struct Case {
    const char* name;
    nlohmann::json head;
    nlohmann::json get;
    std::uint64_t announced;
  };
  const nlohmann::json bytes = {{"size", 300000}, {"seed", 4}};
  // The length given to the writer comes from the GET when it has one: 300000 here, although the
  // HEAD said 1000. Without it the HEAD's length is used, and when the HEAD failed as well the
  // writer is told 0. The two-byte body of a failed HEAD is not taken for a length.
  for (const Case& item : {Case{"head lies", {{"bytes", bytes}, {"announcedLength", 1000}}, {{"bytes", bytes}}, 300000},
                           Case{"head fails", {{"status", 500}, {"body", "no"}}, {{"bytes", bytes}}, 300000},
                           Case{"get has no length", {{"bytes", bytes}}, {{"bytes", bytes}, {"noLength", true}}, 300000},
                           Case{"failed head, no length", {{"status", 500}, {"body", "no"}}, {{"bytes", bytes}, {"noLength", true}}, 0}}) {
    service.route("HEAD", "/file", item.head);
    service.route("GET", "/file", item.get);
    std::promise<Response> done;
    // Starts at 1 so that the 0 expected in the last case has to come from the writer.
    std::uint64_t lastAnnounced = 1;
    std::uint64_t written = 0;
    http->download(std::make_unique<request>(service.origin() + "/file"),
                   [&](const std::uint8_t*, std::size_t size, std::uint64_t, std::uint64_t announced) {
                     lastAnnounced = announced;
                     written += size;
                     return size;
                   },
                   [&](request&, Response& response) { done.set_value(response); });
    EXPECT_EQ(done.get_future().get().status, 200) << item.name;
    EXPECT_EQ(written, 300000u) << item.name;
    EXPECT_EQ(lastAnnounced, item.announced) << item.name;
  }
}

TEST_F(Dispatcher, ADownloadAsksAndFetchesOverOneConnection) {
  keepDebugLog();
  const nlohmann::json file = {{"bytes", {{"size", 300000}, {"seed", 5}}}};
  service.route("HEAD", "/file", file);
  service.route("GET", "/file", file);
  std::promise<Response> done;
  http->download(std::make_unique<request>(service.origin() + "/file"),
                 [](const std::uint8_t*, std::size_t size, std::uint64_t, std::uint64_t) { return size; },
                 [&](request&, Response& response) { done.set_value(response); });
  EXPECT_EQ(done.get_future().get().status, 200);
  const std::string seen = debugLog();
  std::size_t connections = 0;
  // Each new connection logs one such line, so counting them counts connections. The test depends
  // on that wording in the log.
  for (std::size_t at = seen.find("Connected to "); at != std::string::npos; at = seen.find("Connected to ", at + 1)) ++connections;
  EXPECT_EQ(connections, 1u) << seen;
  EXPECT_NE(seen.find("HEAD /file"), std::string::npos);
  EXPECT_NE(seen.find("GET /file"), std::string::npos);
}

TEST_F(Dispatcher, ClosingGivesUpStalledTransfersAtOnce) {
  // Sends 1000 bytes and then nothing, so this transfer cannot finish by itself.
  service.route("GET", "/v4/stalled/", {{"bytes", {{"size", 400000}, {"seed", 1}}}, {"stallAfterBytes", 1000}});
  // 200 chunks at 100 ms each take about 20 seconds, so this one is still moving when the client
  // closes.
  service.route("POST", "/v4/dripped/", {{"bytes", {{"size", 40000}, {"seed", 1}}}, {"chunkBytes", 200}, {"chunkDelayMs", 100}});
  service.route("HEAD", "/file", {{"bytes", {{"size", 400000}, {"seed", 1}}}});
  service.route("GET", "/file", {{"bytes", {{"size", 400000}, {"seed", 1}}}, {"stallAfterBytes", 5000}});
  std::atomic<int> completions{0};
  std::atomic<std::uint64_t> written{0};
  http->send(std::make_unique<request>("/stalled/"), [&](request&, Response&) { ++completions; });
  auto dripped = std::make_unique<request>("/dripped/");
  dripped->method = HttpMethod::Post;
  http->send(std::move(dripped), [&](request&, Response&) { ++completions; });
  http->download(std::make_unique<request>(service.origin() + "/file"),
                 [&](const std::uint8_t*, std::size_t size, std::uint64_t, std::uint64_t) {
                   written += size;
                   return size;
                 },
                 [&](request&, Response&) { ++completions; });
  // Waits until the download has reached its stall point. The deadline keeps a broken transfer
  // from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (written.load() < 5000 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(written.load(), 5000u);
  // Gives the other two requests time to get under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  // close() has to come first: it makes the transfers give up, and the reset then joins their
  // threads. The callbacks use locals of this test, so none may run after this point.
  http->close();
  http.reset();  // joins every request thread
  // Waiting for the dripped answer would take many seconds, so this bound shows that running
  // transfers are cut off.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  // Read after the join, so no late completion can be missed.
  EXPECT_EQ(completions.load(), 0);
}

TEST_F(Dispatcher, PlainHttpIsNeverSpoken) {
  // Uses the service's real port with an http base, so a request sent in the clear would go to a
  // listener that is there.
  HttpClient plain("http://127.0.0.1:" + std::to_string(service.port()) + "/v4", 5);
  std::promise<Response> answer;
  plain.send(std::make_unique<request>("/x/"), [&](request&, Response& response) { answer.set_value(response); });
  const Response response = answer.get_future().get();
  EXPECT_FALSE(response.ok);
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(Dispatcher, ADownloadAbortedByClosingEndsWithoutCompletion) {
  service.route("HEAD", "/slow", {{"bytes", {{"size", 400000}, {"seed", 3}}}});
  // 400000 bytes in chunks of 4096 make 98 chunks, about half a second in all, which leaves time
  // to close in the middle.
  service.route("GET", "/slow", {{"bytes", {{"size", 400000}, {"seed", 3}}}, {"chunkBytes", 4096}, {"chunkDelayMs", 5}});
  std::promise<void> firstBlock;
  std::atomic<bool> announced{false};
  std::atomic<bool> completed{false};
  std::atomic<int> blocks{0};
  http->download(std::make_unique<request>(service.origin() + "/slow"),
                 [&](const std::uint8_t*, std::size_t size, std::uint64_t, std::uint64_t length) {
                   if (length == 400000) announced = true;
                   // A promise can be set only once, so only the first block may do it.
                   if (blocks++ == 0) firstBlock.set_value();
                   return size;
                 },
                 [&](request&, Response&) { completed = true; });
  // Closing earlier could stop the transfer before any block arrived, and the length would then
  // never be seen.
  firstBlock.get_future().wait();
  http->close();
  http.reset();  // joins the transfer
  EXPECT_TRUE(announced);
  EXPECT_FALSE(completed);
  EXPECT_LT(blocks.load(), 100);
}

TEST_F(Dispatcher, AnUnauthorizedAnswerIsSentOnceMoreAfterARefresh) {
  service.route("GET", "/v4/guarded/", {{"status", 401}, {"json", {{"detail", "expired"}}}});
  // An array scripts successive answers: 401 first, then the JSON. The single answer above is
  // given every time.
  service.route("GET", "/v4/twice/", nlohmann::json::array({{{"status", 401}}, {{"json", {{"fresh", true}}}}}));
  std::atomic<int> refreshes{0};
  bool outcome = true;
  // Answers at once with the current outcome, which the test changes between requests. It sets no
  // new token, so the result of a retry depends on the script alone.
  http->setTokenRefresher([&](std::function<void(bool)> done) {
    ++refreshes;
    done(outcome);
  });
  // Without a token there is nothing to refresh.
  EXPECT_EQ(fetch(std::make_unique<request>("/guarded/")).status, 401);
  EXPECT_EQ(refreshes.load(), 0);
  http->setAuthorization("Bearer old");
  EXPECT_EQ(fetch(std::make_unique<request>("/twice/")).body, R"({"fresh":true})");
  EXPECT_EQ(refreshes.load(), 1);
  // The retry's own 401 goes to the caller; so does the first 401 when the refresh fails.
  EXPECT_EQ(fetch(std::make_unique<request>("/guarded/")).status, 401);
  EXPECT_EQ(refreshes.load(), 2);
  // One request without a token, then the original and its retry with one.
  EXPECT_EQ(service.requestsTo("GET", "/v4/guarded/").size(), 3u);
  outcome = false;
  const Response refused = fetch(std::make_unique<request>("/guarded/"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"detail":"expired"})");
  // Only one more request: a failed refresh leads to no retry, and the first 401 keeps its body
  // for the caller.
  EXPECT_EQ(service.requestsTo("GET", "/v4/guarded/").size(), 4u);
  auto exempt = std::make_unique<request>("/guarded/");
  exempt->noRefresh = true;
  fetch(std::move(exempt));
  // Still 3, since the exempt request got its 401 without asking for a refresh.
  EXPECT_EQ(refreshes.load(), 3);
}

TEST_F(Dispatcher, TheDebugLogNeverShowsTheToken) {
  keepDebugLog();
  http->setAuthorization("Bearer very-secret-token");
  service.route("GET", "/v4/debug/", {{"json", {}}});
  fetch(std::make_unique<request>("/debug/"));
  const std::string seen = debugLog();
  // The masked header must be present, so that the missing token below is not simply due to an
  // empty log.
  EXPECT_NE(seen.find("Authorization: ***"), std::string::npos);
  EXPECT_EQ(seen.find("very-secret-token"), std::string::npos);
  EXPECT_NE(seen.find("GET /v4/debug/"), std::string::npos);
}

TEST_F(Dispatcher, AClosedDispatcherDropsRequests) {
  http->close();
  // send() reports the drop by returning false, and the callback must not run at all.
  EXPECT_FALSE(http->send(std::make_unique<request>("/x/"), [](request&, Response&) { FAIL(); }));
  // Reopening is enough to use the same client again, with its base and certificate bundle still
  // in place.
  http->reopen();
  service.route("GET", "/v4/x/", {{"json", {}}});
  EXPECT_EQ(fetch(std::make_unique<request>("/x/")).status, 200);
}

}  // namespace
}  // namespace beatport
