// The streaming sources over the built-in app-client table, with a fake application thread that
// answers sign-in, load and byte requests from a generated file.
#include "engine/streaming/streaming_sources.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <thread>

#include "engine/codec/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/streaming/app_client_table.h"
#include "engine/streaming/stream_bridge.h"
#include "engine/streaming/stream_registry.h"
#include "engine/streaming/streaming_sources_impl.h"
#include "engine/streaming/streaming_states.h"
#include "engine/streaming/tests/fake_application.h"

namespace tessaro::audio_engine::streaming {
namespace {

using namespace std::chrono_literals;
using testing::FakeApplication;

std::string trackUrl(std::int64_t id) { return "tso-stream://beatport/" + std::to_string(id); }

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
  std::mutex mutex;
  std::vector<SessionStatus> statuses;
  std::vector<TrackUpdate> tracks;
  std::vector<std::pair<std::string, double>> playing;

  std::vector<SessionStatus> statusList() {
    std::lock_guard lock(mutex);
    return statuses;
  }
  std::vector<TrackUpdate> updatesOf(const std::string& url) {
    std::lock_guard lock(mutex);
    std::vector<TrackUpdate> found;
    for (const TrackUpdate& update : tracks) {
      if (update.path == url) found.push_back(update);
    }
    return found;
  }
};

class StreamingSourcesTest : public ::testing::Test {
 protected:
  StreamingSourcesTest() {
    application.answerWith([this](const BridgeRequest& request) { answer(request); });
  }
  ~StreamingSourcesTest() override {
    sources.reset();
    installProviders(nullptr);
  }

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
  void signIn(std::int64_t generation = 0) {
    StreamingSessionSettings settings;
    settings.folder = "/data";
    settings.signedIn = true;
    settings.generation = generation;
    sources->configure(settings);
  }
  bool waitForState(std::int32_t state, std::int32_t decks = -1) {
    return eventually([&] {
      const auto statuses = published.statusList();
      return !statuses.empty() && statuses.back().state == state && (decks < 0 || statuses.back().maximumDecks == decks);
    });
  }
  // The application: signs in with `decks`, loads tracks as `loads` says and serves `files`.
  void answer(const BridgeRequest& request) {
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
        if (found == files.end() || !loadAtOnce) break;
        const auto size = static_cast<std::int64_t>(found->second.size());
        lock.unlock();
        bridge.answerLoad(request.track, 1, size, size / 2, "");
        bridge.answerLoad(request.track, 0, size, size, "");
        break;
      }
      case BridgeRequest::read: {
        const auto found = files.find(request.track);
        if (emptyAnswers > 0) {
          --emptyAnswers;
          lock.unlock();
          bridge.answerBytes(request.id, 0, nullptr, 0, true);
          break;
        }
        if (found == files.end()) break;
        const std::vector<std::uint8_t>& bytes = found->second;
        const auto size = static_cast<std::int64_t>(bytes.size());
        const std::int64_t start = std::min(request.offset, size);
        const std::int64_t count = std::min(request.count, size - start);
        const auto delay = readDelay;
        lock.unlock();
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
  StreamBridge bridge{application.sink(), 0.5};
  Published published;
  std::mutex scriptMutex;
  std::int32_t decks = 4;
  bool loadAtOnce = true;
  int emptyAnswers = 0;
  std::chrono::milliseconds readDelay{0};
  std::map<std::int64_t, std::vector<std::uint8_t>> files;
  std::unique_ptr<StreamingSources> sources;
};

TEST_F(StreamingSourcesTest, SignInFollowsTheSettingsAndTheClientsEvents) {
  start();
  EXPECT_EQ(sources->availability(trackUrl(1), nullptr), 2);
  sources->configure({});  // equal to the settings it starts with: nothing happens
  std::this_thread::sleep_for(120ms);
  EXPECT_TRUE(published.statusList().empty());

  signIn();
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
  const auto statuses = published.statusList();
  EXPECT_EQ(statuses.front().state, sessionSigningIn);
  EXPECT_EQ(statuses.back().sdkVersion, "app client");
  signIn();  // the same settings again
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(published.statusList().size(), statuses.size());
  EXPECT_EQ(application.requestsOf(BridgeRequest::login).size(), 1u);

  signIn(7);  // only the generation differs: a fresh client
  ASSERT_TRUE(application.waitFor(BridgeRequest::login, 2));
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));

  struct Event {
    std::int32_t code;
    std::string text;
    std::int32_t state;
    std::string message;
  };
  for (const Event& event : {Event{4, "phone", sessionAnotherDevice, "phone"}, Event{3, "refused", sessionLoginRequired, "refused"},
                             Event{1, "https://login", sessionLoginRequired, ""}, Event{5, "", sessionSignedOut, ""}}) {
    bridge.answerEvent(event.code, event.text);
    ASSERT_TRUE(eventually([&] {
      const auto now = published.statusList();
      return now.back().state == event.state && now.back().message == event.message;
    })) << event.code;
  }
  std::string reason;
  EXPECT_EQ(sources->availability(trackUrl(1), &reason), 2);
  EXPECT_EQ(reason, "loginRequired");

  // Signed in without decks: every track says so.
  bridge.answerSignedIn(true, 0, "no subscription");
  ASSERT_TRUE(eventually([&] { return published.statusList().back().message == "no subscription"; }));
  EXPECT_EQ(published.statusList().back().state, sessionSignedIn);
  EXPECT_EQ(sources->availability(trackUrl(1), &reason), 2);
  EXPECT_EQ(reason, "noDecks");

  StreamingSessionSettings off;
  off.folder = "/data";
  off.generation = 7;
  sources->configure(off);
  ASSERT_TRUE(waitForState(sessionSignedOut));
}

TEST_F(StreamingSourcesTest, AClientThatCannotBeMadeLeavesTheSourcesUnavailableWithItsText) {
  char error[64] = {};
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
  loadAtOnce = false;
  files[5] = std::vector<std::uint8_t>(1000, 1);
  start();
  signIn();
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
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
  EXPECT_EQ(sources->availability(trackUrl(5), nullptr), 1);
  EXPECT_TRUE(sources->impl()->tracks.empty());  // asking made no record
  sources->setPriority(trackUrl(5), 1.0);
  ASSERT_TRUE(application.waitFor(BridgeRequest::open, 1));
  bridge.answerLoad(5, 1, 1000, 200, "");
  std::string error;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sources->open(trackUrl(5), error), nullptr);
  EXPECT_EQ(error, "not downloaded yet");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  EXPECT_FALSE(sources->waitReady(trackUrl(5), 0.05));
  bridge.answerLoad(5, 0, 1000, 1000, "");
  EXPECT_TRUE(sources->waitReady(trackUrl(5), 2.0));
  EXPECT_EQ(sources->availability(trackUrl(5), nullptr), 0);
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
  installProviders(std::shared_ptr<StreamingSources>(sources.get(), [](StreamingSources*) {}));
  ASSERT_TRUE(waitForState(sessionSignedIn, 4));
  ASSERT_TRUE(currentProviders()->waitReady(trackUrl(31), 5.0));
  codec::AudioDecoder streamed(trackUrl(31), 44100, {});
  const std::vector<float> expected = codec::testing::ffmpegDecode(path);
  ASSERT_EQ(streamed.channels(), 2);
  ASSERT_EQ(static_cast<std::size_t>(streamed.frames()) * 2, expected.size());
  for (std::size_t frame = 0; frame < expected.size() / 2; ++frame) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      ASSERT_NEAR(streamed.planes()[channel][frame], expected[frame * 2 + channel], 1e-6) << frame;
    }
  }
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
  auto reading = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> buffer(1000);
    return bytes->readAt(0, buffer.data(), 1000);
  });
  ASSERT_TRUE(application.waitFor(BridgeRequest::read, 1));
  sources->shutDown();
  EXPECT_EQ(reading.get(), 1000);  // answered, not failed by the client's destruction
  std::vector<std::uint8_t> buffer(10);
  EXPECT_EQ(bytes->readAt(0, buffer.data(), 10), -1);
  EXPECT_EQ(sources->open(trackUrl(8), error), nullptr);
  EXPECT_EQ(error, "the streaming sources are closed");
  std::string reason;
  EXPECT_EQ(sources->availability(trackUrl(8), &reason), 2);
  EXPECT_EQ(reason, "unavailable");
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
