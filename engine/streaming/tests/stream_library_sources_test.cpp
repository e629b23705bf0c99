// The streaming sources over the real stream library, loaded by its path, against the scripted
// service, with a login saved into the data folder as the add-on's sign-in leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "beatport-addon/sign-in/tests/saved_login.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/client_harness.h"
#include "engine/codec/decoding/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/streaming/tracks/streaming_sources.h"
#include "engine/streaming/tracks/streaming_states.h"

namespace tessaro::audio_engine::streaming {
namespace {

using namespace std::chrono_literals;
using beatport::testing::ServiceHarness;
using beatport::testing::SignedInClient;

// A failed load marks the test as failed but does not stop it: the unusable choice is still
// returned, and the caller goes on with it.
StreamTableChoice loadedLibrary() {
  const char* out = std::getenv("TSO_OUT_DIR");
  std::string error;
  StreamTableChoice choice = loadBeatportStreamLibrary(std::string(out != nullptr ? out : ".") + "/libtso_beatport_stream.so", error);
  EXPECT_TRUE(choice.usable) << error;
  return choice;
}

TEST(StreamLibrarySources, ASavedLoginSignsInAndTracksDownloadDecodeAndReportPositions) {
  ServiceHarness harness;
  harness.scriptSignIn(ServiceHarness::account(42), "access-42", "refresh-42");
  beatport::testing::SavedLogin login;
  login.account = ServiceHarness::account(42);
  beatport::testing::saveLogin(harness.folder(), login);

  codec::testing::TempFolder folder;
  const auto flac = codec::testing::makeTone(folder.file("track.flac"), 44100, 2, 1.0, {"-c:a", "flac"});
  auto& service = harness.service();
  // Sets up what one track's download asks for: the catalog answer, whose metadata is built with
  // this service's own origin, then HEAD and GET on the file with the same body. The body is taken
  // by value because the content type is added to it.
  const auto serve = [&](std::int64_t id, nlohmann::json body) {
    service.route("GET", "/v4/catalog/tracks/" + std::to_string(id) + "/download/",
                  {{"json", SignedInClient::metadata(id, service.origin())}});
    body["contentType"] = "audio/mp4";
    service.route("HEAD", "/files/" + std::to_string(id), body);
    service.route("GET", "/files/" + std::to_string(id), body);
  };
  serve(7, {{"file", flac.string()}});
  // A slow download whose progress reports arrive while positions of the playing track go out.
  serve(8, {{"bytes", {{"size", 400000}, {"seed", 8}}}, {"chunkBytes", 16384}, {"chunkDelayMs", 10}});

  // Guards statuses and playing, which the callbacks below share with the test. All three are
  // declared before the sources, so they are destroyed after them and the captured references stay
  // valid.
  std::mutex mutex;
  std::vector<SessionStatus> statuses;
  std::vector<std::pair<std::string, double>> playing;
  StreamingSourcesOptions options;
  options.status = [&](const SessionStatus& status) {
    // A receiver that takes its time (as one on a loaded machine does) widens the gap between a
    // status being made and it being received.
    std::this_thread::sleep_for(200ms);
    std::lock_guard lock(mutex);
    statuses.push_back(status);
  };
  // Hands out a copy made under the lock, so the test can change the list while the sources work
  // with the one they got.
  options.playingPositions = [&] {
    std::lock_guard lock(mutex);
    return playing;
  };
  options.waitLimit = 5.0;
  auto sources = std::make_shared<StreamingSources>(loadedLibrary(), options);
  StreamingSessionSettings settings;
  settings.folder = harness.folder();
  settings.redirectUri = "tessaro://signed-in";
  settings.signedIn = true;
  sources->configure(settings);
  installProviders(sources);

  const std::string track = "tso-stream://beatport/7";
  ASSERT_TRUE(sources->waitReady(track, 15.0));
  {
    // The sources' worker reports a status after it lets go of its lock, so a track can be ready
    // before the status that the deck count changed arrives: wait for it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The lock is dropped around each sleep, since the status callback needs the same mutex to add
    // the status awaited here. The loop may also end by its deadline, so the checks after it still
    // decide the result.
    std::unique_lock lock(mutex);
    while ((statuses.empty() || statuses.back().maximumDecks != 4) && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      std::this_thread::sleep_for(10ms);
      lock.lock();
    }
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().state, sessionSignedIn);
    EXPECT_EQ(statuses.back().maximumDecks, 4);
    EXPECT_NE(statuses.back().sdkVersion, "");
  }
  {
    codec::AudioDecoder streamed(track, 44100, {.codecThreads = 1});
    // The expected samples are interleaved and the streamed ones lie in a plane per channel, hence
    // the factor 2: frame 10 is compared with expected[20] on the left and expected[21] on the
    // right.
    const std::vector<float> expected = codec::testing::ffmpegDecode(flac);
    ASSERT_EQ(static_cast<std::size_t>(streamed.frames()) * 2, expected.size());
    for (std::size_t frame = 0; frame < expected.size() / 2; ++frame) {
      ASSERT_NEAR(streamed.planes()[0][frame], expected[frame * 2], 1e-6) << frame;
      ASSERT_NEAR(streamed.planes()[1][frame], expected[frame * 2 + 1], 1e-6) << frame;
    }
  }
  {
    std::lock_guard lock(mutex);
    // From here the sources are told that track 7 plays at 12.5 seconds, which must not disturb
    // the download of track 8 that follows.
    playing = {{track, 12.5}};
  }
  sources->setPriority("tso-stream://beatport/8", 1.0);
  EXPECT_TRUE(sources->waitReady("tso-stream://beatport/8", 15.0));
  std::string error;
  const auto bytes = sources->open("tso-stream://beatport/8", error);
  ASSERT_TRUE(bytes) << error;
  ASSERT_EQ(bytes->size(), 400000);
  std::string read(400000, '\0');
  std::int64_t at = 0;
  // A read may return less than was asked, so the position moves on by what arrived. With full
  // reads this takes three of 131072 bytes and a last one of 6784. The assertion on got ends the
  // test on an error or an early end, which would otherwise loop forever.
  while (at < bytes->size()) {
    const std::int64_t got = bytes->readAt(at, read.data() + at, 131072);
    ASSERT_GT(got, 0) << at;
    at += got;
  }
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 400000 bytes.
  EXPECT_TRUE(read == SignedInClient::bytesOf(8, 400000));
  // Reading exactly at the end gives 0, which is distinct from a failed read.
  EXPECT_EQ(bytes->readAt(at, read.data(), 10), 0);
  // The registry lets go of the sources before they shut down, so nothing can look them up there
  // while they close.
  installProviders(nullptr);
  sources->shutDown();
}

// The client drop of a shut-down gives up what the service is slow to answer: a token answer that
// drips (twenty seconds of it) or a download that stalls mid-body.
TEST(StreamLibrarySources, AShutDownGivesUpWhatTheServiceIsSlowToAnswer) {
  struct Case {
    const char* name;
    bool dripToken;
  };
  for (const Case& item : {Case{"token answer drips", true}, Case{"download stalls", false}}) {
    ServiceHarness harness;
    auto& service = harness.service();
    if (item.dripToken) {
      // The 40000 spaces go out 200 at a time, 100 ms apart: 200 pieces make the twenty seconds,
      // far beyond the one second allowed below.
      service.route("POST", "/o/token/", {{"body", std::string(40000, ' ')}, {"chunkBytes", 200}, {"chunkDelayMs", 100}});
    } else {
      harness.scriptSignIn(ServiceHarness::account(42), "access-42", "refresh-42");
    }
    beatport::testing::SavedLogin login;
    login.account = ServiceHarness::account(42);
    beatport::testing::saveLogin(harness.folder(), login);
    service.route("GET", "/v4/catalog/tracks/9/download/", {{"json", SignedInClient::metadata(9, service.origin())}});
    // The body stops after 100000 of 400000 bytes, so the track shows some progress but can never
    // become ready.
    const nlohmann::json file = {{"bytes", {{"size", 400000}, {"seed", 9}}}, {"stallAfterBytes", 100000}};
    service.route("HEAD", "/files/9", file);
    service.route("GET", "/files/9", file);

    std::mutex mutex;
    std::vector<TrackUpdate> updates;
    StreamingSourcesOptions options;
    options.track = [&](const TrackUpdate& update) {
      std::lock_guard lock(mutex);
      updates.push_back(update);
    };
    auto sources = std::make_shared<StreamingSources>(loadedLibrary(), options);
    StreamingSessionSettings settings;
    settings.folder = harness.folder();
    settings.redirectUri = "tessaro://signed-in";
    settings.signedIn = true;
    sources->configure(settings);
    sources->setPriority("tso-stream://beatport/9", 1.0);
    // Tells when the shut-down would meet the slow answer. With the dripping token no track can
    // make progress, so the request itself is the sign; with the stalled download it is the first
    // update that counts bytes.
    const auto waiting = [&] {
      if (item.dripToken) return !service.requestsTo("POST", "/o/token/").empty();
      std::lock_guard lock(mutex);
      return std::any_of(updates.begin(), updates.end(), [](const TrackUpdate& update) { return update.downloaded > 0; });
    };
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (!waiting() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(waiting()) << item.name;
    // Lets the slow answer get well under way, so that the shut-down interrupts a running transfer
    // and not one that has just begun.
    std::this_thread::sleep_for(300ms);
    const auto started = std::chrono::steady_clock::now();
    sources->shutDown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << item.name;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
