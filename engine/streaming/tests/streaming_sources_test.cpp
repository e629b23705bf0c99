// The streaming sources over the built-in app-client table, with a fake application thread that
// answers sign-in, load and byte requests from a generated file.
#include "engine/streaming/tracks/streaming_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "engine/codec/decoding/audio_decoder.h"
#include "engine/core/threads/thread_names.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/streaming/tables/app_client_table.h"
#include "engine/streaming/bridge/stream_bridge.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/streaming/tracks/streaming_sources_impl.h"
#include "engine/streaming/tracks/streaming_states.h"
#include "engine/streaming/tests/fake_application.h"

namespace tessaro::audio_engine::streaming {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;

std::string trackUrl(std::int64_t id) { return "tso-stream://beatport/" + std::to_string(id); }

// Checks the condition before looking at the clock, so one that already holds returns at once. The
// condition runs many times on the calling thread, about every 2 ms, and must take the locks it
// needs itself.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// What the sources published.
struct Published {
  // Guards the three lists, which the sources' callbacks and the test both use. The accessors
  // return copies, so a test can inspect a list without holding up the callbacks.
  std::mutex mutex;
  std::vector<SessionStatus> statuses;
  std::vector<TrackUpdate> tracks;
  std::vector<std::pair<std::string, double>> playing;

  std::vector<SessionStatus> statusList() {
    std::lock_guard lock(mutex);
    return statuses;
  }
  // Keeps the order of arrival: tests rely on front() being the first update of the track and
  // back() the latest.
  std::vector<TrackUpdate> updatesOf(const std::string& url) {
    std::lock_guard lock(mutex);
    std::vector<TrackUpdate> found;
    for (const TrackUpdate& update : tracks) {
      if (update.path == url) found.push_back(update);
    }
    return found;
  }
};

// Closes the loop between the sources and a fake application: requests that the bridge puts into
// the application's sink reach answer(), which replies through the bridge. A test first fills in
// the script fields, then calls start() and signIn(). What the sources report back gathers in
// published.
class StreamingSourcesTest : public ::testing::Test {
 protected:
  StreamingSourcesTest() {
    // Installed in the body and not in an initializer, because answer() uses the bridge and the
    // script fields, which are declared after application and exist only by now.
    application.answerWith([this](const BridgeRequest& request) { answer(request); });
  }
  ~StreamingSourcesTest() override {
    // The sources go first, while the application can still answer what their closing asks for.
    // The application must stop before the members are destroyed, since its handler uses the
    // bridge, the files and the script mutex.
    sources.reset();
    installProviders(nullptr);
    application.stop();
  }

  // Makes the sources but leaves them signed out, so a test can look at that state or drive them
  // by hand before calling signIn().
  void start(double waitLimit = 2.0) {
    StreamingSourcesOptions options;
    options.status = [this](const SessionStatus& status) {
      std::lock_guard lock(published.mutex);
      published.statuses.push_back(status);
    };
    options.track = [this](const TrackUpdate& update) {
      std::lock_guard lock(published.mutex);
      published.tracks.push_back(update);
    };
    options.playingPositions = [this] {
      std::lock_guard lock(published.mutex);
      return published.playing;
    };
    options.waitLimit = waitLimit;
    sources = std::make_unique<StreamingSources>(appClientChoice(), options);
  }
  // Calling this again with the same generation passes equal settings, which change nothing; a
  // different generation makes the sources start a fresh client.
  void signIn(std::int64_t generation = 0) {
    StreamingSessionSettings settings;
    settings.folder = "/data";
    settings.signedIn = true;
    settings.generation = generation;
    sources->configure(settings);
  }
  // Looks at the latest status alone, so a state that came and went between two polls is missed. A
  // negative deck count accepts any number of decks.
  bool waitForState(std::int32_t state, std::int32_t decks = -1) {
    return eventually([&] {
      const auto statuses = published.statusList();
      return !statuses.empty() && statuses.back().state == state && (decks < 0 || statuses.back().maximumDecks == decks);
    });
  }
  // The application: signs in with `decks`, loads tracks as `loads` says and serves `files`.
  void answer(const BridgeRequest& request) {
    // The lock covers reading the script and is released before each call into the bridge, so no
    // answer is sent while the mutex is held.
    std::unique_lock lock(scriptMutex);
    switch (request.kind) {
      case BridgeRequest::login: {
        const auto signedIn = decks;
        lock.unlock();
        bridge.answerSignedIn(true, signedIn, "");
        break;
      }
      case BridgeRequest::open: {
        const auto found = files.find(request.track);
        // Leaving without an answer keeps the stream open with nothing reported, and the test then
        // sends the load reports itself through the bridge.
        if (found == files.end() || !loadAtOnce || (!loadAtOnceOnly.empty() && !loadAtOnceOnly.count(request.track))) break;
        const auto size = static_cast<std::int64_t>(found->second.size());
        lock.unlock();
        // Two reports as from a short download: a file of 1000 bytes is first downloading with 500
        // of them, then fully loaded with 1000.
        bridge.answerLoad(request.track, 1, size, size / 2, "");
        bridge.answerLoad(request.track, 0, size, size, "");
        break;
      }
      case BridgeRequest::read: {
        const auto found = files.find(request.track);
        if (emptyAnswers > 0) {
          // Uses up one scripted empty answer: no bytes, but with the flag that says the end was
          // reached.
          --emptyAnswers;
          lock.unlock();
          bridge.answerBytes(request.id, 0, nullptr, 0, true);
          break;
        }
        if (found == files.end()) break;
        // This reference is still used after the lock is released, so a file must not be changed
        // once its track can be read. The tests fill files before they start the sources.
        const std::vector<std::uint8_t>& bytes = found->second;
        const auto size = static_cast<std::int64_t>(bytes.size());
        // Keeps the answer inside the file. For 600000 bytes, a request for 1000 at 599500 gets
        // 500 and the end flag; an offset beyond the file gets none, also with the end flag.
        const std::int64_t start = std::min(request.offset, size);
        const std::int64_t count = std::min(request.count, size - start);
        const auto delay = readDelay;
        lock.unlock();
        // Sleeping before the answer holds the caller's read open for this long, which is how a
        // test gets a read to overlap with something else.
        std::this_thread::sleep_for(delay);
        bridge.answerBytes(request.id, 0, bytes.data() + start, static_cast<std::size_t>(count), start + count == size);
        break;
      }
      default: break;
    }
  }
  std::int64_t openRequests(std::int64_t track) {
    std::int64_t count = 0;
    for (const BridgeRequest& request : application.requestsOf(BridgeRequest::open)) count += request.track == track;
    return count;
  }

  FakeApplication application;
  // Takes the application's sink when it is built, so application has to be declared before it.
  // The sources stand last among the members for the same reason: they are destroyed before the
  // bridge they talk to.
  StreamBridge bridge{application.sink(), 0.5};
  Published published;
  std::mutex scriptMutex;
  std::int32_t decks = 4;
  bool loadAtOnce = true;
  std::set<std::int64_t> loadAtOnceOnly;  // when not empty, only these tracks load at once
  int emptyAnswers = 0;
  std::chrono::milliseconds readDelay{0};
  std::map<std::int64_t, std::vector<std::uint8_t>> files;
  std::unique_ptr<StreamingSources> sources;
};

TEST_F(StreamingSourcesTest, SignInFollowsTheSettingsAndTheClientsEvents) {
  start();
  EXPECT_EQ(sources->availability(trackUrl(1), nullptr), 2);
  sources->configure({});  // equal to the settings it starts with: nothing happens
  // That nothing is published can only be shown by waiting: the pause gives the worker time to
  // report a status if it were going to.
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(published.statusList().empty());

  signIn();
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
  const auto statuses = published.statusList();
  // Signing in may be over before the worker publishes: a status is a snapshot.
  EXPECT_TRUE(statuses.front().state == sessionSigningIn || statuses.front().state == sessionSignedIn);
  EXPECT_EQ(statuses.back().sdkVersion, "app client");
  signIn();  // the same settings again
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(published.statusList().size(), statuses.size());
  EXPECT_EQ(application.requestsOf(BridgeRequest::login).size(), 1u);

  signIn(7);  // only the generation differs: a fresh client
  // The state alone cannot show the new sign-in, as the last status already says signed in with 4
  // decks. The second login request proves that a new client was made.
  ASSERT_TRUE(application.waitFor(BridgeRequest::login, 2));
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));

  struct Event {
    std::int32_t code;
    std::string text;
    std::int32_t state;
    std::string message;
  };
  // Another device and a refusal pass their text on as the message, while the login address of
  // code 1 is left out. Codes 3 and 1 lead to the same state, so only the comparison of messages
  // tells that the second one was handled.
  for (const Event& event : {Event{4, "phone", sessionAnotherDevice, "phone"}, Event{3, "refused", sessionLoginRequired, "refused"},
                             Event{1, "https://login", sessionLoginRequired, ""}, Event{5, "", sessionSignedOut, ""}}) {
    bridge.answerEvent(event.code, event.text);
    ASSERT_TRUE(eventually([&] {
      const auto now = published.statusList();
      return now.back().state == event.state && now.back().message == event.message;
    })) << event.code;
  }
  std::string reason;
  // Event 5 left the session signed out, and a track then gives the same reason as when a login is
  // required.
  EXPECT_EQ(sources->availability(trackUrl(1), &reason), 2);
  EXPECT_EQ(reason, "loginRequired");

  // Signed in without decks: every track says so.
  bridge.answerSignedIn(true, 0, "no subscription");
  ASSERT_TRUE(eventually([&] { return published.statusList().back().message == "no subscription"; }));
  EXPECT_EQ(published.statusList().back().state, sessionSignedIn);
  // Being signed in is not enough: with no decks a track stays unavailable, and the reason differs
  // from the one for a missing login.
  EXPECT_EQ(sources->availability(trackUrl(1), &reason), 2);
  EXPECT_EQ(reason, "noDecks");

  StreamingSessionSettings off;
  off.folder = "/data";
  // The folder and generation match the last signIn(7), so signedIn, left at its default, is the
  // one setting that differs and is what signs the session out.
  off.generation = 7;
  sources->configure(off);
  ASSERT_TRUE(waitForState(sessionSignedOut));
}

TEST(StreamingSourcesWithoutTable, StayUnavailableOnTheirNamedWorker) {
  std::atomic<int> statuses{0};
  StreamingSourcesOptions options;
  options.status = [&](const SessionStatus&) { ++statuses; };
  // A choice without a table stands for a library that did not load. The sources must still be
  // constructed, take settings and answer every call below with a failure instead of using the
  // null table.
  StreamingSources sources(StreamTableChoice{nullptr, "/missing/libtso_beatport_stream.so", false}, options);
  StreamingSessionSettings settings;
  settings.signedIn = true;
  sources.configure(settings);
  std::string reason;
  EXPECT_EQ(sources.availability(trackUrl(1), &reason), 2);
  EXPECT_EQ(reason, "unavailable");
  EXPECT_FALSE(sources.waitReady(trackUrl(1), 0.1));
  std::string error;
  EXPECT_EQ(sources.open(trackUrl(1), error), nullptr);
  EXPECT_EQ(error, "unavailable");
  // Even a request to sign in publishes no status here.
  EXPECT_EQ(statuses.load(), 0);
  // The worker names itself when it starts, which may be after the calls above.
  EXPECT_TRUE(eventually([] {
    const auto threads = core::namedThreads();
    return std::any_of(threads.begin(), threads.end(), [](const auto& thread) { return thread.name == "tso.streaming"; });
  }));
}

TEST_F(StreamingSourcesTest, AClientThatCannotBeMadeLeavesTheSourcesUnavailableWithItsText) {
  char error[64] = {};
  // Occupies the single place for a client that the bridge has, so the one the sources try to make
  // is refused. Its error text must then arrive as the status message.
  TsoBpsClient* other = appClientTable()->bpsCreateClient(1, "", "", nullptr, nullptr, error, sizeof error);
  ASSERT_NE(other, nullptr);
  start();
  signIn();
  ASSERT_TRUE(eventually([&] {
    const auto statuses = published.statusList();
    return !statuses.empty() && statuses.back().state == sessionUnavailable;
  }));
  EXPECT_EQ(published.statusList().back().message, "the stream bridge serves one client at a time");
  appClientTable()->bpsDestroyClient(other);
}

TEST_F(StreamingSourcesTest, TrackUrlsAndWhatTheyAnswerBeforeTheyAreDownloaded) {
  // The application stays silent on open requests, so the track moves on only when the test
  // reports progress.
  loadAtOnce = false;
  files[5] = std::vector<std::uint8_t>(1000, 1);
  start();
  signIn();
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
  // Zero, a negative number, trailing text, no number, one too large for 64 bits and a different
  // host: each must be refused as a whole, not read as far as it makes sense.
  for (const std::string url : {"tso-stream://beatport/0", "tso-stream://beatport/-5", "tso-stream://beatport/12x",
                                "tso-stream://beatport/", "tso-stream://beatport/99999999999999999999",
                                "tso-stream://beatport-preview/5"}) {
    std::string reason;
    EXPECT_EQ(sources->availability(url, &reason), 2) << url;
    EXPECT_EQ(reason, "unknownTrack") << url;
    EXPECT_FALSE(sources->waitReady(url, 0.01)) << url;
    std::string error;
    EXPECT_EQ(sources->open(url, error), nullptr);
    EXPECT_EQ(error, "not a Beatport track: " + url);
  }
  // A valid track that is not downloaded answers 1, between the 2 of a track that cannot be had
  // and the 0 of a ready one further down.
  EXPECT_EQ(sources->availability(trackUrl(5), nullptr), 1);
  EXPECT_TRUE(sources->impl()->tracks.empty());  // asking made no record
  // A priority, unlike a question about availability, makes the record and leads the worker to
  // open the stream.
  sources->setPriority(trackUrl(5), 1.0);
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 1));
  bridge.answerLoad(5, 1, 1000, 200, "");
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sources->open(trackUrl(5), error), nullptr);
  EXPECT_EQ(error, "not downloaded yet");
  // Opening must fail right away instead of waiting for the download: the bound of 500 ms is well
  // below the wait limit of 2 seconds given to start().
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_FALSE(sources->waitReady(trackUrl(5), 0.05));
  bridge.answerLoad(5, 0, 1000, 1000, "");
  EXPECT_TRUE(sources->waitReady(trackUrl(5), 2.0));
  EXPECT_EQ(sources->availability(trackUrl(5), nullptr), 0);
  // The track can be ready for waitReady before its update has reached the callback, so the update
  // is waited for separately.
  ASSERT_TRUE(eventually([&] {
    const auto updates = published.updatesOf(trackUrl(5));
    return !updates.empty() && updates.back().status == trackReady;
  }));
  const auto updates = published.updatesOf(trackUrl(5));
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates.front().status, trackDownloading);
  EXPECT_EQ(updates.front().downloaded, 200);
  EXPECT_EQ(updates.back().status, trackReady);
  EXPECT_EQ(updates.back().total, 1000);
}

TEST_F(StreamingSourcesTest, AStreamedFlacDecodesAsTheCommandLineDecodesTheFile) {
  codec::testing::TempFolder folder;
  const auto path = codec::testing::makeTone(folder.file("track.flac"), 44100, 2, 1.5, {"-c:a", "flac"});
  std::ifstream in(path, std::ios::binary);
  files[31] = {std::istreambuf_iterator<char>(in), {}};
  emptyAnswers = 3;  // short empty answers that claim the end: not yet, asked again
  start();
  signIn();
  // The empty deleter lends the sources to the registry while the fixture keeps owning them. The
  // registry must therefore be emptied before the fixture destroys them, which the end of this
  // test does.
  installProviders(std::shared_ptr<StreamingSources>(sources.get(), [](StreamingSources*) {}));
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
  ASSERT_TRUE(currentProviders()->waitReady(trackUrl(31), 5.0));
  codec::AudioDecoder streamed(trackUrl(31), 44100, {.codecThreads = 1});
  const std::vector<float> expected = codec::testing::ffmpegDecode(path);
  ASSERT_EQ(streamed.channels(), 2);
  ASSERT_EQ(static_cast<std::size_t>(streamed.frames()) * 2, expected.size());
  for (std::size_t frame = 0; frame < expected.size() / 2; ++frame) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      // The expected samples are interleaved: frame 3 of channel 1 is compared with expected[7].
      ASSERT_NEAR(streamed.planes()[channel][frame], expected[frame * 2 + channel], 1e-6) << frame;
    }
  }
  // Shows that the three empty answers were really given, so the decode above did get past them.
  EXPECT_EQ(emptyAnswers, 0);
  installProviders(nullptr);
}

TEST_F(StreamingSourcesTest, ShutDownWaitsForAReadInsideTheTable) {
  files[8] = std::vector<std::uint8_t>(600000, 3);
  readDelay = 300ms;
  start();
  signIn();
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
  ASSERT_TRUE(sources->waitReady(trackUrl(8), 5.0));
  std::string error;
  const auto bytes = sources->open(trackUrl(8), error);
  ASSERT_TRUE(bytes) << error;
  EXPECT_EQ(bytes->size(), 600000);
  // Reads on a second thread, so that this one can shut the sources down while the read is held
  // back by readDelay.
  auto reading = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> buffer(1000);
    return bytes->readAt(0, buffer.data(), 1000);
  });
  // Once the application has seen the request, the read is inside the table. Without this wait the
  // shut-down could come first and the read would simply be refused.
  ASSERT_TRUE(application.waitFor(BridgeRequest::read, 1));
  sources->shutDown();
  EXPECT_EQ(reading.get(), 1000);  // answered, not failed by the client's destruction
  std::vector<std::uint8_t> buffer(10);
  // The byte source may outlive the shut-down. Its reads then fail with -1, which a caller can
  // tell from the 0 of a normal end.
  EXPECT_EQ(bytes->readAt(0, buffer.data(), 10), -1);
  EXPECT_EQ(sources->open(trackUrl(8), error), nullptr);
  EXPECT_EQ(error, "the streaming sources are closed");
  std::string reason;
  EXPECT_EQ(sources->availability(trackUrl(8), &reason), 2);
  EXPECT_EQ(reason, "unavailable");
}

// Progress reports of the table drive one track's state, its back-off and the updates it queues.
// The sources stay signed out, so the worker neither opens nor closes streams meanwhile.
TEST_F(StreamingSourcesTest, ProgressReportsSetStatesAndBackOffs) {
  start();
  // One load report and what the track must look like right after it. The reports of a case go to
  // the same track in order, so each result depends on those before it.
  struct Report {
    std::int32_t loadState;
    std::int32_t state;
    std::int64_t retryMs;  // expected retryAt - now; -1 when not checked
    bool downloaded;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  // Failed connections double the wait from 1 second: 1, 2, 4, 8, 16, and then 30 because 32 is
  // over the limit. Download errors wait 500 ms, then 1 second, and the third gives up.
  const std::vector<Case> cases = {
      {"cannot connect backs off to 30 s",
       {{4, trackCantConnect, 1000, false}, {4, trackCantConnect, 2000, false}, {4, trackCantConnect, 4000, false},
        {4, trackCantConnect, 8000, false}, {4, trackCantConnect, 16000, false}, {4, trackCantConnect, 30000, false},
        {4, trackCantConnect, 30000, false}}},
      {"progress resets the connect failures",
       {{4, trackCantConnect, 1000, false}, {1, trackDownloading, -1, false}, {4, trackCantConnect, 1000, false}}},
      {"two download errors wait, the third is final",
       {{11, trackWaiting, 500, false}, {11, trackWaiting, 1000, false}, {11, trackDownloadError, -1, false}}},
      {"progress after the full load keeps it ready",
       {{1, trackDownloading, -1, false}, {0, trackReady, -1, true}, {1, trackReady, -1, true}}},
      {"an unknown load state retries after a second", {{3, trackWaiting, 1000, false}}},
      {"too many tracks retries after two seconds", {{6, trackTooManyTracks, 2000, false}}},
      {"final states", {{10, trackUnknownTrack, -1, false}}},
      {"locker full", {{12, trackLockerFull, -1, false}}},
      {"disk error", {{9, trackDiskError, -1, false}}},
      {"out of memory", {{5, trackOutOfMemory, -1, false}}},
      {"another device", {{13, trackAnotherDevice, -1, false}}},
      {"no report yet changes nothing", {{100, trackWaiting, -1, false}}},
  };
  StreamingSources::Impl& impl = *sources->impl();
  std::int64_t id = 100;
  for (const Case& item : cases) {
    // The number is raised before use, so the first case gets track 101 and the fourth, about
    // progress after the full load, gets 104. The end of the test looks up 104, so adding or
    // moving cases before it breaks that check.
    const std::string url = trackUrl(++id);
    sources->setPriority(url, 1.0);
    StreamedTrack* track = nullptr;
    {
      std::lock_guard lock(impl.mutex);
      // The plain pointer is used after the lock is released and relies on the record staying in
      // tracks.
      track = impl.tracks.at(url).get();
    }
    for (std::size_t index = 0; index < item.reports.size(); ++index) {
      const Report& report = item.reports[index];
      // Calls the progress callback directly, with the track as its context and 400 of 1000 bytes
      // loaded. The mutex is not held during the call and is taken afterwards to read the result.
      StreamingSources::Impl::onProgress(track, nullptr, report.loadState, 1000, 400);
      std::lock_guard lock(impl.mutex);
      EXPECT_EQ(track->state, report.state) << item.name << " " << index;
      EXPECT_EQ(track->downloaded, report.downloaded) << item.name << " " << index;
      if (report.retryMs >= 0) {
        // Both times are in nanoseconds, so this gives milliseconds. Some time passes between the
        // report and this check, so a wait of 1000 may read as 801 to 1000 but never as more.
        const std::int64_t ahead = (track->retryAt - StreamingSources::Impl::now()) / 1'000'000;
        EXPECT_LE(ahead, report.retryMs) << item.name << " " << index;
        EXPECT_GT(ahead, report.retryMs - 200) << item.name << " " << index;
      }
    }
  }
  // The table's login refusal of a stream signs the session out to "loginRequired".
  sources->setPriority(trackUrl(1), 1.0);
  StreamedTrack* track = nullptr;
  {
    std::lock_guard lock(impl.mutex);
    track = impl.tracks.at(trackUrl(1)).get();
  }
  StreamingSources::Impl::onProgress(track, nullptr, 2, 0, 0);
  {
    std::lock_guard lock(impl.mutex);
    EXPECT_EQ(track->state, trackLoginRequired);
    // A refusal reported for a single stream changes the whole session and not just that track.
    EXPECT_EQ(impl.state, sessionLoginRequired);
  }
  // A progress report after the full load queued no update of its own: downloading, its percent,
  // ready.
  const std::string ready = trackUrl(104);
  EXPECT_TRUE(eventually([&] { return published.updatesOf(ready).size() >= 3; }));
  // Three updates are there by now; the pause gives a surplus fourth one time to appear before the
  // exact count is checked.
  std::this_thread::sleep_for(100ms);
  const auto updates = published.updatesOf(ready);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[1].downloaded, 400);
  EXPECT_EQ(updates[2].status, trackReady);
  // The report of the full load also said 400 bytes, yet the ready update counts the whole 1000.
  EXPECT_EQ(updates[2].downloaded, 1000);
}

TEST_F(StreamingSourcesTest, NeedsKeepTheSmallestTimeWhileFresh) {
  start();
  sources->needBy(trackUrl(3), 9.0);
  sources->needBy(trackUrl(3), 4.0);
  sources->needBy(trackUrl(3), 6.0);
  StreamingSources::Impl& impl = *sources->impl();
  {
    std::lock_guard lock(impl.mutex);
    StreamedTrack& track = *impl.tracks.at(trackUrl(3));
    // Of 9, 4 and 6 the smallest stays, whatever the order: the later 6 does not replace the 4.
    EXPECT_EQ(track.needAt, 4.0);
    EXPECT_EQ(track.priority, 9.0);  // the first need made it wanted
    track.needStamp -= 31'000'000'000;  // the last need is older than 30 s now
  }
  // With the earlier need out of date, 7 replaces the 4 although it is larger.
  sources->needBy(trackUrl(3), 7.0);
  {
    std::lock_guard lock(impl.mutex);
    EXPECT_EQ(impl.tracks.at(trackUrl(3))->needAt, 7.0);
  }
  sources->clearNeeds();
  std::lock_guard lock(impl.mutex);
  // Infinity stands for no need at all; the record of the track itself remains.
  EXPECT_TRUE(std::isinf(impl.tracks.at(trackUrl(3))->needAt));
}

// Decks, download order, eviction and play positions with a signed-in app client.
TEST_F(StreamingSourcesTest, DownloadsFollowNeedsThenPrioritiesWithinTheDecks) {
  // With two decks, two downloaded tracks already fill the limit, so a third has to push one out.
  decks = 2;
  loadAtOnce = false;
  for (std::int64_t id : {1, 2, 3, 4}) files[id] = std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(id));
  start();
  signIn();
  ASSERT_TRUE(waitForState(sessionSignedIn, 2));
  // The need first: the worker may schedule between these calls, and a track with a better
  // priority wanted before the need came would rightly go first.
  sources->needBy(trackUrl(3), 10.0);
  // The smaller number goes first: track 2 with 1.0 is opened before track 1 with 5.0, although
  // track 1 was asked for earlier.
  sources->setPriority(trackUrl(1), 5.0);
  sources->setPriority(trackUrl(2), 1.0);
  // One download at a time (two decks, nothing playing), the needed track first.
  const auto opened = [&] { return application.requestsOf(BridgeRequest::open); };
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 1));
  // Leaves time for a second open request that must not come while the first download is
  // unfinished.
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened()[0].track, 3);
  bridge.answerLoad(3, 0, 1000, 1000, "");
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 2));
  EXPECT_EQ(opened()[1].track, 2);
  bridge.answerLoad(2, 0, 1000, 1000, "");
  // Both decks hold downloaded tracks now; the oldest idle one makes room after 250 ms.
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 3));
  EXPECT_EQ(opened()[2].track, 1);
  ASSERT_TRUE(application.waitFor(BridgeRequest::release, 1));
  // Track 3 was the first to finish and is not playing, so it is the one given up.
  EXPECT_EQ(application.requestsOf(BridgeRequest::release)[0].track, 3);
  bridge.answerLoad(1, 0, 1000, 1000, "");

  // Track 2 plays: its positions go out, clamped, and it is never evicted while it plays.
  {
    std::lock_guard lock(published.mutex);
    // The second entry names a track that was never requested. It must be passed over without a
    // record being made, which the last check of this test confirms.
    published.playing = {{trackUrl(2), 3600.0}, {"tso-stream://beatport/404", 1.0}};
  }
  ASSERT_TRUE(application.waitFor(BridgeRequest::position, 1));
  EXPECT_EQ(application.requestsOf(BridgeRequest::position)[0].milliseconds, 3600000);
  {
    std::lock_guard lock(published.mutex);
    published.playing = {{trackUrl(2), -7200.0}};
  }
  // Seconds go out as milliseconds, so -7200 would be -7200000 but stops at one hour before the
  // start. Reports of the earlier position may still be arriving, hence the wait for the latest
  // one.
  ASSERT_TRUE(eventually([&] { return application.requestsOf(BridgeRequest::position).back().milliseconds == -3600000; }));
  EXPECT_EQ(application.requestsOf(BridgeRequest::position).back().track, 2);
  sources->setPriority(trackUrl(4), 0.5);
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 4));
  EXPECT_EQ(opened()[3].track, 4);
  const auto released = application.requestsOf(BridgeRequest::release);
  ASSERT_EQ(released.size(), 2u);
  // Tracks 2 and 1 hold the decks when track 4 needs one. Track 2 finished earlier and would be
  // next to go by age, but it is playing, so track 1 goes.
  EXPECT_EQ(released[1].track, 1);  // not the playing track 2
  StreamingSources::Impl& impl = *sources->impl();
  std::lock_guard lock(impl.mutex);
  EXPECT_TRUE(impl.tracks.count("tso-stream://beatport/404") == 0);
}

TEST_F(StreamingSourcesTest, TooManyTracksOpenLowersTheDeckLimit) {
  loadAtOnce = false;
  for (std::int64_t id : {1, 2, 3}) files[id] = std::vector<std::uint8_t>(1000, 1);
  start();
  signIn();
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
  for (std::int64_t id : {1, 2, 3}) sources->setPriority(trackUrl(id), static_cast<double>(id));
  // Four decks let all three downloads run at once, unlike the single one with two decks. The
  // refusal below needs them all open.
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 3));
  bridge.answerLoad(1, 6, 0, 0, "");
  StreamingSources::Impl& impl = *sources->impl();
  std::lock_guard lock(impl.mutex);
  // With three streams open and one refused, the limit falls to two, while the number of decks
  // reported by the sign-in is kept. Nothing waits here, so the report must have taken effect by
  // the time answerLoad returns.
  EXPECT_EQ(impl.deckLimit, 2);
  EXPECT_EQ(impl.reportedDecks, 4);
  EXPECT_EQ(impl.tracks.at(trackUrl(1))->state, trackTooManyTracks);
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
