// The streaming sources over the real stream library, loaded by its path, against the scripted
// service, with a login saved into the data folder as the add-on's sign-in leaves it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "beatport-addon/sign-in/tests/saved_login.h"
#include "beatport/client/tests/asset_fixture.h"
#include "beatport/client/tests/client_harness.h"
#include "engine/codec/audio_decoder.h"
#include "engine/codec/tests/audio_fixtures.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/streaming/streaming_sources.h"
#include "engine/streaming/streaming_states.h"

namespace tessaro::audio_engine::streaming {
namespace {

using namespace std::chrono_literals;
using beatport::testing::ServiceHarness;
using beatport::testing::SignedInClient;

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

  std::mutex mutex;
  std::vector<SessionStatus> statuses;
  std::vector<std::pair<std::string, double>> playing;
  StreamingSourcesOptions options;
  options.status = [&](const SessionStatus& status) {
    std::lock_guard lock(mutex);
    statuses.push_back(status);
  };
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
    std::lock_guard lock(mutex);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().state, sessionSignedIn);
    EXPECT_EQ(statuses.back().maximumDecks, 4);
    EXPECT_NE(statuses.back().sdkVersion, "");
  }
  {
    codec::AudioDecoder streamed(track, 44100, {.codecThreads = 1});
    const std::vector<float> expected = codec::testing::ffmpegDecode(flac);
    ASSERT_EQ(static_cast<std::size_t>(streamed.frames()) * 2, expected.size());
    for (std::size_t frame = 0; frame < expected.size() / 2; ++frame) {
      ASSERT_NEAR(streamed.planes()[0][frame], expected[frame * 2], 1e-6) << frame;
      ASSERT_NEAR(streamed.planes()[1][frame], expected[frame * 2 + 1], 1e-6) << frame;
    }
  }
  {
    std::lock_guard lock(mutex);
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
  while (at < bytes->size()) {
    const std::int64_t got = bytes->readAt(at, read.data() + at, 131072);
    ASSERT_GT(got, 0) << at;
    at += got;
  }
  EXPECT_TRUE(read == SignedInClient::bytesOf(8, 400000));
  EXPECT_EQ(bytes->readAt(at, read.data(), 10), 0);
  installProviders(nullptr);
  sources->shutDown();
}

}  // namespace
}  // namespace tessaro::audio_engine::streaming
