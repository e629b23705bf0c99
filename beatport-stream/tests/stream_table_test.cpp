// libtso_beatport_stream loaded by its path as the engine loads it, driven through its table against
// the scripted service, with logins saved into the data folder as the add-on's code sign-in leaves them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "beatport-addon/sign-in/tests/saved_login.h"
#include "beatport-addon/sign-in/vendor_sign_in.h"
#include "beatport-stream/tests/table_checks.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/client_harness.h"
#include "platform/os/processes/dynamic_library.h"

namespace {

using beatport::testing::ServiceHarness;
using beatport::testing::SignedInClient;
using Clock = std::chrono::steady_clock;

TsoBeatportStreamAbiFunction exportedTable() {
  // Loaded once and never unloaded: the client library keeps its log registry to the process's end.
  static const auto* library = [] {
    // Without TSO_OUT_DIR the library is looked for in the current directory.
    const char* out = std::getenv("TSO_OUT_DIR");
    return new tessaro::platform::os::DynamicLibrary(
        tessaro::platform::os::DynamicLibrary::open(std::string(out != nullptr ? out : ".") + "/libtso_beatport_stream.so"));
  }();
  return reinterpret_cast<TsoBeatportStreamAbiFunction>(library->requireSymbol("tsoBeatportStreamAbi"));
}

const BeatportStreamAbi& table() { return *exportedTable()(); }

struct Event {
  std::int32_t code = 0;
  std::string text;
};

// A client's events, as the engine's callback records them.
class Events {
 public:
  static void callback(void* user, std::int32_t code, const char* text) {
    auto* events = static_cast<Events*>(user);
    {
      std::lock_guard<std::mutex> guard(events->mutex_);
      // The text is copied into a std::string because the pointer is valid during the call only.
      events->events_.push_back({code, text});
    }
    events->wake_.notify_all();
  }
  // Hands out the events one at a time in order of arrival, and waits for the next if all were
  // taken. An empty result means that none came in time, which some tests expect.
  std::optional<Event> next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> guard(mutex_);
    if (!wake_.wait_for(guard, timeout, [this] { return events_.size() > taken_; })) return std::nullopt;
    return events_[taken_++];
  }
  // Counts every event since the start, also those next has already handed out.
  std::size_t size() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Event> events_;
  // The index of the next event to hand out; events stay in the vector, so size can still count
  // them.
  std::size_t taken_ = 0;
};

struct Report {
  BpsStream* stream = nullptr;
  std::int32_t state = 0;
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  // Lets a test tell a report made on the opening thread from one made on a download thread.
  std::thread::id thread;
};

// The progress reports of the streams that share it.
class Progress {
 public:
  static void callback(void* user, BpsStream* stream, std::int32_t state, std::int64_t total, std::int64_t downloaded) {
    auto* progress = static_cast<Progress*>(user);
    {
      std::lock_guard<std::mutex> guard(progress->mutex_);
      progress->reports_.push_back({stream, state, total, downloaded, std::this_thread::get_id()});
    }
    progress->wake_.notify_all();
  }
  // The first report of the stream in a state other than DownloadProgress.
  std::optional<Report> final(BpsStream* stream, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> guard(mutex_);
    std::optional<Report> found;
    // Each wake scans from the first report, so one that came before this call is found too. The
    // wait's result is not needed: on a timeout found is still empty.
    wake_.wait_for(guard, timeout, [&] {
      for (const Report& report : reports_) {
        if (report.stream == stream && report.state != 1) {
          found = report;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Returns a copy, so a test can look at it while further reports arrive.
  std::vector<Report> of(BpsStream* stream) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<Report> found;
    for (const Report& report : reports_) {
      if (report.stream == stream) found.push_back(report);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Report> reports_;
};

// Clients made here hold pointers to events, and their streams to progress, so a test must destroy
// its client before the fixture goes. The helpers build on each other: signInWithCode leaves a
// login in the harness's folder, makeClient opens a table client on that folder, and
// signedInClient does both and signs in.
class StreamTable : public ::testing::Test {
 protected:
  TsoBpsClient* makeClient() {
    char error[256] = {};
    TsoBpsClient* client =
        table().bpsCreateClient(1, harness.folder().c_str(), "tessaro://signed-in", &Events::callback, &events, error, sizeof error);
    EXPECT_NE(client, nullptr) << error;
    return client;
  }
  // Signs user 42 in through a client of the client library, as the add-on's code login does.
  void signInWithCode(const nlohmann::json& account) {
    // The tokens named here come back later: a table client that signs in from the saved login
    // sends refresh-42.
    harness.scriptSignIn(account, "access-42", "refresh-42");
    PartnerEvents slot;
    // A local struct may have a static method, which gives the plain function pointer the client
    // needs. The result of offer is dropped, so events the sign-in does not take go nowhere.
    struct Adapter {
      static void onEvent(beatport::client*, void* user, std::int32_t event, const char* text) {
        static_cast<PartnerEvents*>(user)->offer(event, text != nullptr ? text : "");
      }
    };
    beatport::ClientOptions options{{}, beatport::testing::shortTimings()};
    // This client lives only until the method returns, so it is gone before a table client opens
    // the same folder.
    beatport::client addOn(1, "test-client", "test-secret", nullptr, 0, &Adapter::onEvent, &slot, "tessaro://signed-in",
                           harness.folder().c_str(), options);
    const SignInResult result =
        VendorSignIn::withCode(addOn, slot, harness.folder(), "the-code", "", [] { return false; }, SignInTimeouts{});
    // ASSERT_EQ needs a method returning void, and it leaves only this helper; the calling test
    // goes on.
    ASSERT_EQ(result.event, 0) << result.message;
  }
  // A signed-in client of the table.
  TsoBpsClient* signedInClient(const nlohmann::json& account = ServiceHarness::account(42)) {
    // The login must be in the folder before bpsSignIn, which otherwise answers with event 1.
    signInWithCode(account);
    TsoBpsClient* client = makeClient();
    table().bpsSignIn(client);
    // Takes the sign-in event out of the queue, so the test's own next call sees only later ones.
    const auto signedIn = events.next();
    EXPECT_TRUE(signedIn && signedIn->code == 0) << (signedIn ? signedIn->text : "no event");
    return client;
  }
  // Scripts the two steps of a download: the metadata answer for the track, then the file itself
  // under HEAD and GET. extra changes the metadata, file changes the file's answer, and
  // metadataDelayMs holds back the metadata only.
  void serveTrack(std::int64_t id, std::size_t size, nlohmann::json extra = nlohmann::json::object(),
                  nlohmann::json file = nlohmann::json::object(), std::int64_t metadataDelayMs = 0) {
    auto& service = harness.service();
    const nlohmann::json answer = SignedInClient::metadata(id, service.origin(), std::move(extra));
    service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/download/",
                  {{"json", answer}, {"delayMs", metadataDelayMs}});
    // The track's id seeds the bytes, so SignedInClient::bytesOf(id, size) gives the content to
    // expect.
    nlohmann::json body = {{"bytes", {{"size", size}, {"seed", id}}}, {"contentType", "audio/mp4"}};
    // A merge patch adds or replaces single keys, so passing chunkBytes keeps the size and seed
    // set above.
    if (file.is_object()) body.merge_patch(file);
    const std::string path = "/files/" + std::to_string(id);
    service.route("HEAD", path, body);
    service.route("GET", path, body);
  }
  // Reads from the number of bytes collected so far until the end is reported, while the download
  // may still be running. Any answer other than bytes or -2 fails the test, a 0 included, and so
  // does a stream that takes longer than 20 s.
  std::string readAll(BpsStream* stream, std::int64_t piece = 65536) {
    std::string bytes;
    std::string buffer(static_cast<std::size_t>(piece), '\0');
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
      // A value no read reports, so the end test below can only pass if the call wrote it.
      std::int32_t end = 7;
      const std::int64_t got = table().bpsReadStream(stream, static_cast<std::int64_t>(bytes.size()), buffer.data(), piece, &end);
      if (got > 0) {
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
        continue;
      }
      // -2 has two meanings that only end tells apart: with 1 the whole stream was read, with 0
      // the next bytes have yet to arrive.
      if (got == -2 && end == 1) return bytes;
      if (got != -2) {
        ADD_FAILURE() << "read failed with " << got << " at " << bytes.size();
        return bytes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the stream did not arrive";
    return bytes;
  }

  ServiceHarness harness;
  Events events;
  Progress progress;
};

// The table is checked by code compiled as C, which gives 0 when it finds nothing wrong.
TEST_F(StreamTable, AsACallerInCSeesIt) { EXPECT_EQ(tsoCheckTableInC(exportedTable()), 0); }

TEST_F(StreamTable, AClientThatCannotBeMadeSaysWhy) {
  // The value is kept and put back right after the call, because the environment is shared with
  // the tests that run later in this process.
  const std::string saved = std::getenv("TSO_BEATPORT_CLIENT_ID");
  ::unsetenv("TSO_BEATPORT_CLIENT_ID");
  char error[128] = {};
  TsoBpsClient* client = table().bpsCreateClient(1, harness.folder().c_str(), "tessaro://signed-in", nullptr, nullptr, error, sizeof error);
  ::setenv("TSO_BEATPORT_CLIENT_ID", saved.c_str(), 1);
  EXPECT_EQ(client, nullptr);
  // The text of the exception thrown below createClient reaches the caller's buffer through
  // copyText.
  EXPECT_STREQ(error, "No Beatport client id is configured (TSO_BEATPORT_CLIENT_ID).");
}

// Opening without a user still gives a valid handle; the refusal comes as a report of state 2. The
// test then takes that handle through each stream call, a double close and two sign-ins.
TEST_F(StreamTable, ASignedOutClientRefusesStreamsAtOnce) {
  TsoBpsClient* client = makeClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(table().bpsUserState(client), 0);
  EXPECT_EQ(table().bpsMaximumDecks(client), 0);
  EXPECT_EQ(table().bpsClientFlag(client), 0);
  EXPECT_EQ(table().bpsTrackStreamQuality(client, 7), 0);

  BpsStream* stream = table().bpsOpenStream(client, 7, &Progress::callback, &progress);
  ASSERT_NE(stream, nullptr);
  // Reported on the calling thread before the open returned.
  const auto reports = progress.of(stream);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].state, 2);
  // The library's -1 for an unknown size is passed on unchanged, in the report and in the status.
  EXPECT_EQ(reports[0].total, -1);
  EXPECT_EQ(reports[0].downloaded, -1);
  EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  EXPECT_EQ(table().bpsStreamStatus(stream, &total, &downloaded), 2);
  EXPECT_EQ(total, -1);
  EXPECT_EQ(downloaded, -1);

  char buffer[16];
  struct Read {
    std::int64_t offset;
    std::int64_t length;
  };
  // The first read has a valid range and fails for want of a reader; the other three fail on their
  // range, the last being one above the largest offset 2147483647. Each must also reset end from 5
  // to 0.
  for (const Read read : {Read{0, 16}, Read{-1, 16}, Read{0, -1}, Read{2147483648LL, 16}}) {
    std::int32_t end = 5;
    EXPECT_EQ(table().bpsReadStream(stream, read.offset, buffer, read.length, &end), -1) << read.offset << " " << read.length;
    EXPECT_EQ(end, 0);
  }
  EXPECT_EQ(table().bpsStreamText(stream, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
  // Without a reader this does nothing; the test only needs it to return.
  table().bpsReportPosition(stream, 1000);

  table().bpsCloseStream(stream);
  EXPECT_EQ(table().bpsStreamStatus(stream, nullptr, nullptr), 14);
  table().bpsCloseStream(stream);
  EXPECT_EQ(table().bpsStreamStatus(stream, nullptr, nullptr), 14);
  // The count is still 1 because a close sets state 14 without making a report.
  EXPECT_EQ(progress.of(stream).size(), 1u);

  // Without a saved login each sign-in asks for one; a finished sign-in's thread makes way for the next.
  for (int attempt = 0; attempt < 2; ++attempt) {
    table().bpsSignIn(client);
    const auto event = events.next();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->code, 1);
    EXPECT_NE(event->text.find("/o/authorize/?"), std::string::npos);
    // The event arrives before the sign-in thread clears signingIn, and a bpsSignIn in that gap
    // would return without doing anything. The pause lets the thread finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  table().bpsDestroyClient(client);
}

TEST_F(StreamTable, ACodeSignInOfTheAddOnIsFoundAndItsStreamsReadToTheEnd) {
  const std::size_t size = 300000;
  // The 300 ms before the metadata leave time to see the stream with no report. Chunks of 65536
  // bytes, 20 ms apart, cut the file into five, so reads can run ahead of the download.
  serveTrack(7, size, nlohmann::json::object(), {{"chunkBytes", 65536}, {"chunkDelayMs", 20}}, 300);
  TsoBpsClient* client = signedInClient();
  EXPECT_EQ(table().bpsUserState(client), 2);
  EXPECT_EQ(table().bpsMaximumDecks(client), 4);
  EXPECT_EQ(table().bpsClientFlag(client), 1);
  const auto grants = harness.service().requestsTo("POST", "/o/token/");
  // One grant for the code sign-in and one for the table's client, which must have used the
  // refresh token saved in the folder.
  ASSERT_EQ(grants.size(), 2u);
  EXPECT_NE(grants[1]["body"].get<std::string>().find("refresh_token=refresh-42"), std::string::npos);

  BpsStream* stream = table().bpsOpenStream(client, 7, &Progress::callback, &progress);
  ASSERT_NE(stream, nullptr);
  char byte = 0;
  // The metadata is still on its way: no report yet, try again.
  std::int32_t end = 3;
  EXPECT_EQ(table().bpsStreamStatus(stream, nullptr, nullptr), TSO_BPS_STATE_NO_REPORT);
  EXPECT_EQ(table().bpsReadStream(stream, 0, &byte, 1, &end), -2);
  EXPECT_EQ(end, 0);

  const std::string bytes = readAll(stream);
  EXPECT_EQ(bytes.size(), size);
  // Compared inside EXPECT_TRUE, so a mismatch does not print 300000 bytes.
  EXPECT_TRUE(bytes == SignedInClient::bytesOf(7, size));
  const auto done = progress.final(stream);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->state, 0);
  std::int64_t total = 0;
  std::int64_t downloaded = 0;
  EXPECT_EQ(table().bpsStreamStatus(stream, &total, &downloaded), 0);
  EXPECT_EQ(total, static_cast<std::int64_t>(size));
  EXPECT_EQ(downloaded, static_cast<std::int64_t>(size));
  // A read of length 0 inside the stream answers 0, not -2.
  EXPECT_EQ(table().bpsReadStream(stream, 1000, &byte, 0, &end), 0);
  // Only one byte is left at offset 299999, so a request for five gets one.
  EXPECT_EQ(table().bpsReadStream(stream, static_cast<std::int64_t>(size) - 1, &byte, 5, &end), 1);
  EXPECT_EQ(byte, bytes.back());
  // Exactly at the end there is nothing to copy: the answer is -2, and end is 1 to show that no
  // more will come.
  EXPECT_EQ(table().bpsReadStream(stream, static_cast<std::int64_t>(size), &byte, 5, &end), -2);
  EXPECT_EQ(end, 1);

  char text[5] = {'x', 'x', 'x', 'x', 'x'};
  // With size 0 the buffer stays untouched, yet the full length of 10 is returned.
  const std::size_t length = table().bpsStreamText(stream, text, 0);
  EXPECT_EQ(length, std::string("Downloaded").size());
  EXPECT_EQ(text[0], 'x');
  // Five bytes hold "Down" and the NUL; the result is still 10.
  EXPECT_EQ(table().bpsStreamText(stream, text, sizeof text), length);
  EXPECT_STREQ(text, "Down");
  table().bpsReportPosition(stream, 1500);
  EXPECT_EQ(table().bpsTrackStreamQuality(client, 7), 1);

  table().bpsCloseStream(stream);
  EXPECT_EQ(table().bpsStreamStatus(stream, nullptr, nullptr), 14);
  // The bytes were all there a moment ago, but a closed stream answers -1, not -2, so a caller
  // does not keep trying.
  EXPECT_EQ(table().bpsReadStream(stream, 0, &byte, 1, &end), -1);
  EXPECT_EQ(table().bpsStreamText(stream, text, sizeof text), 0u);
  table().bpsDestroyClient(client);
}

TEST_F(StreamTable, StreamQualityClassesFollowTheStoredText) {
  struct Case {
    std::int64_t id;
    const char* quality;
    std::int32_t expected;
  };
  // Track 12 holds two markers and must give 1, so .128k. is preferred over .256k.; track 14 shows
  // that case matters.
  const std::vector<Case> cases = {
      {11, ".256k.aac", 2}, {12, "x.128k.y.256k.", 1}, {13, ".flac", 3}, {14, ".FLAC", 0}, {15, ".mp3", 0},
  };
  for (const Case& item : cases) serveTrack(item.id, 2000, {{"stream_quality", item.quality}});
  TsoBpsClient* client = signedInClient();
  for (const Case& item : cases) {
    BpsStream* stream = table().bpsOpenStream(client, item.id, &Progress::callback, &progress);
    const auto done = progress.final(stream);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state, 0) << item.quality;
    table().bpsCloseStream(stream);
    // Asked after the close, so the stored quality text must outlast the stream it came with.
    EXPECT_EQ(table().bpsTrackStreamQuality(client, item.id), item.expected) << item.quality;
  }
  // Track 99 was never opened and has no stored text, which gives 0.
  EXPECT_EQ(table().bpsTrackStreamQuality(client, 99), 0);
  table().bpsDestroyClient(client);
}

TEST_F(StreamTable, AFailedDownloadLosesItsReaderAndItsCloseGivesTheDeckBack) {
  // The file breaks off after 50000 of its 200000 bytes, so the download starts and then fails.
  serveTrack(21, 200000, nlohmann::json::object(), {{"chunkBytes", 16384}, {"chunkDelayMs", 10}, {"abortAfterBytes", 50000}});
  serveTrack(22, 3000);
  // An account with one deck, so a single stream that is not given back blocks the next.
  TsoBpsClient* client = signedInClient(ServiceHarness::account(42, 1));
  ASSERT_EQ(table().bpsMaximumDecks(client), 1);

  BpsStream* failed = table().bpsOpenStream(client, 21, &Progress::callback, &progress);
  const auto failure = progress.final(failed);
  ASSERT_TRUE(failure);
  // Which failure state is reported is left open; it only must not be 0.
  EXPECT_NE(failure->state, 0);
  char buffer[64];
  std::int32_t end = 0;
  // Even offset 0 is refused, although the start of the file was sent: the failure report took the
  // reader away from reads.
  EXPECT_EQ(table().bpsReadStream(failed, 0, buffer, sizeof buffer, &end), -1);
  EXPECT_EQ(table().bpsStreamText(failed, buffer, sizeof buffer), 0u);

  // The failed stream still holds the account's one deck until it is closed.
  BpsStream* refused = table().bpsOpenStream(client, 22, &Progress::callback, &progress);
  const auto tooMany = progress.final(refused);
  ASSERT_TRUE(tooMany);
  EXPECT_EQ(tooMany->state, 6);
  table().bpsCloseStream(refused);
  // Releases the reader kept in opened, since reader was cleared by the failure; without that the
  // open below would get state 6 again.
  table().bpsCloseStream(failed);

  BpsStream* next = table().bpsOpenStream(client, 22, &Progress::callback, &progress);
  const auto loaded = progress.final(next);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->state, 0);
  EXPECT_TRUE(readAll(next) == SignedInClient::bytesOf(22, 3000));
  table().bpsDestroyClient(client);
}

// A progress callback that, on a failure report, waits a little and then asks for the stream's text,
// as the engine does; a close of the stream may come meanwhile.
struct SlowFailureListener {
  static void callback(void* user, BpsStream* stream, std::int32_t state, std::int64_t, std::int64_t) {
    auto* listener = static_cast<SlowFailureListener*>(user);
    if (state == 0 || state == 1 || state == TSO_BPS_STATE_NO_REPORT) return;
    // A promise can be set only once, so this listener suits a stream that reports a single
    // failure.
    listener->failing.set_value();
    // Keeps the report running long enough for the test to start its close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char text[64];
    // Takes the stream's readLock, which a close also holds, so the two meet here.
    table().bpsStreamText(stream, text, sizeof text);
    listener->answered.set_value();
  }
  std::promise<void> failing;
  std::promise<void> answered;
};

TEST_F(StreamTable, ACloseDuringAFailureReportThatReadsTheStreamEnds) {
  // The delay of 300 ms lets bpsOpenStream return before the 404 answer leads to the failure
  // report.
  harness.service().route("GET", "/v4/catalog/tracks/23/download/", {{"status", 404}, {"json", {{"detail", "Not found."}}}, {"delayMs", 300}});
  TsoBpsClient* client = signedInClient();
  SlowFailureListener listener;
  BpsStream* stream = table().bpsOpenStream(client, 23, &SlowFailureListener::callback, &listener);
  // From here the callback is known to be running, so the close below falls inside it.
  ASSERT_EQ(listener.failing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Closed on another thread, so this one can give up waiting. The future from std::async waits in
  // its destructor, so a plain test failure would hang here.
  auto closed = std::async(std::launch::async, [stream] { table().bpsCloseStream(stream); });
  const bool ended = closed.wait_for(std::chrono::seconds(5)) == std::future_status::ready &&
                     listener.answered.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!ended) {
    // A deadlock cannot be undone: end the program rather than hang the suite.
    std::fputs("the close and the failure report wait for each other\n", stderr);
    std::_Exit(1);
  }
  // State 14 stands: the failure report that was still running did not write over it.
  EXPECT_EQ(table().bpsStreamStatus(stream, nullptr, nullptr), 14);
  table().bpsDestroyClient(client);
}

TEST_F(StreamTable, AnUnknownSignInFailureIsHeldBackWhileTheSavedLoginSignsInOffline) {
  // A folder of an older library: the online attempt deletes the saved login before its grant fails.
  beatport::testing::SavedLogin login;
  login.version = "v2.9.0";
  beatport::testing::saveLogin(harness.folder(), login);
  // The online grant fails with a 500, so only the offline sign-in can lead to event 0.
  harness.service().route("POST", "/o/token/", {{"status", 500}, {"body", "down"}});
  TsoBpsClient* client = makeClient();
  table().bpsSignIn(client);
  const auto signedIn = events.next();
  ASSERT_TRUE(signedIn);
  EXPECT_EQ(signedIn->code, 0);
  // 3 is offline; the deck count of 4 is available without the service.
  EXPECT_EQ(table().bpsUserState(client), 3);
  EXPECT_EQ(table().bpsMaximumDecks(client), 4);
  // A failure that was held back must not follow the success either, so the test listens a little
  // longer.
  EXPECT_FALSE(events.next(std::chrono::milliseconds(200)));
  table().bpsDestroyClient(client);
}

TEST_F(StreamTable, DestroyingAClientStopsItsWaitingSignInAndItsEvents) {
  beatport::testing::saveLogin(harness.folder(), {});
  // The answer takes longer than the one second allowed below, so a destroy that waited for it
  // would fail the test.
  harness.service().route("POST", "/o/token/", {{"status", 500}, {"body", "late"}, {"delayMs", 1500}});
  TsoBpsClient* client = makeClient();
  table().bpsSignIn(client);
  // Comes while the first sign-in is running and is ignored; the single request counted at the end
  // shows it.
  table().bpsSignIn(client);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Waits until the token request has reached the service, so the destroy meets a sign-in that is
  // waiting for its answer.
  while (harness.service().requestsTo("POST", "/o/token/").empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(table().bpsUserState(client), 1);
  const auto started = Clock::now();
  table().bpsDestroyClient(client);
  // The sign-in would wait 20 s for its answer, and the answer is 1.5 s away: both are given up.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
  // One sign-in ran, and its late failure reached no one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(harness.service().requestsTo("POST", "/o/token/").size(), 1u);
  // events belongs to the fixture and outlives the client, so a late callback would be counted
  // here.
  EXPECT_EQ(events.size(), 0u);
}

TEST_F(StreamTable, DestroyingAClientGivesUpATokenAnswerThatDrips) {
  beatport::testing::saveLogin(harness.folder(), {});
  // 40 KB at 2000 B/s: twenty seconds of answer.
  harness.service().route("POST", "/o/token/", {{"body", std::string(40000, ' ')}, {"chunkBytes", 200}, {"chunkDelayMs", 100}});
  TsoBpsClient* client = makeClient();
  table().bpsSignIn(client);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (harness.service().requestsTo("POST", "/o/token/").empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // By now some chunks have arrived, one each 100 ms, so the destroy interrupts an answer being
  // received and not, as in the test before, one that has yet to begin.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = Clock::now();
  table().bpsDestroyClient(client);
  // About twenty seconds of answer remain, so only a sign-in that tests for the cancel between
  // pieces ends within the second.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(events.size(), 0u);
}

}  // namespace
