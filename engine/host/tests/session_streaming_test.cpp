// The session's streaming sources over the application's stream bridge: the positions of the
// streamed tracks that the engine's heard play names reach the application as position requests in
// milliseconds; the play's other sources are no streams and stay out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <memory>
#include <thread>
#include <vector>

#include "engine/host/tests/session_test_support.h"
#include "engine/streaming/bridge/bridge_request.h"
#include "engine/streaming/registry/stream_registry.h"
#include "engine/streaming/bridge/stream_bridge.h"
#include "engine/streaming/tests/fake_application.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using namespace std::chrono_literals;
using streaming::BridgeRequest;

TEST(SessionStreaming, TheHeardPlaysStreamPositionsReachTheApplicationInMilliseconds) {
  const std::vector<std::uint8_t> track(4096, 7);
  streaming::testing::FakeApplication application;
  auto bridge = std::make_shared<streaming::StreamBridge>(application.sink(), 2.0);
  application.answerWith([&track, raw = bridge.get()](const BridgeRequest& request) {
    const auto size = static_cast<std::int64_t>(track.size());
    if (request.kind == BridgeRequest::login) raw->answerSignedIn(true, 4, "");
    if (request.kind == BridgeRequest::open) raw->answerLoad(request.track, 0, size, size, "");
    if (request.kind == BridgeRequest::read) {
      const std::int64_t count = std::max<std::int64_t>(0, std::min(request.count, size - request.offset));
      raw->answerBytes(request.id, count, track.data() + request.offset, static_cast<std::size_t>(count),
                       request.offset + count >= size);
    }
  });
  {
    SessionOptions options;
    options.streamBridge = bridge;
    SessionFixture fixture(std::move(options));
    {
      std::lock_guard lock(fixture.engine->mutex);
      fixture.engine->sourcePositions = {{"/music/local.flac", 12.0}, {"tso-stream://beatport/7", 3600.0},
                                         {"tso-stream://beatport/9", 0.25}};
    }
    fixture.session->post(kHello);
    fixture.session->post(R"({"type":"streamingSession","provider":"beatport","environment":"production",)"
                          R"("folder":"/tmp","signedIn":true,"generation":1})");
    ASSERT_TRUE(application.waitFor(BridgeRequest::login, 1));
    // As the audio cache asks for the tracks of a loaded project.
    const std::shared_ptr<codec::StreamProvider> providers = streaming::currentProviders();
    ASSERT_NE(providers, nullptr);
    for (const char* url : {"tso-stream://beatport/7", "tso-stream://beatport/9"}) providers->setPriority(url, 1.0);
    ASSERT_TRUE(application.waitFor(BridgeRequest::position, 4, 20s));
    std::map<std::int64_t, std::set<std::int32_t>> milliseconds;
    for (const BridgeRequest& request : application.requestsOf(BridgeRequest::position)) {
      milliseconds[request.track].insert(request.milliseconds);
    }
    EXPECT_EQ(milliseconds, (std::map<std::int64_t, std::set<std::int32_t>>{{7, {3600000}}, {9, {250}}}));

    // Nothing is heard: no more positions.
    {
      std::lock_guard lock(fixture.engine->mutex);
      fixture.engine->sourcePositions.clear();
    }
    // A position read just before may still be on its way.
    std::this_thread::sleep_for(500ms);
    const std::size_t before = application.requestsOf(BridgeRequest::position).size();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(application.requestsOf(BridgeRequest::position).size(), before);
  }
  application.stop();
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
