#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

// A session after hello and a loaded project at epoch 1, revision 1.
struct RenderFixture : SessionFixture {
  RenderFixture() {
    session->post(kHello);
    session->post(json{{"type", "loadProject"},
                       {"epoch", 1},
                       {"rev", 1},
                       {"records", {{"upserts", json::array()}, {"removes", json::array()}}}}
                      .dump());
    const auto events = log.waitFor(2);
    EXPECT_EQ(events.at(1)["type"], "recordsApplied");
  }
  void render(const std::string& id, json extra = json::object()) {
    json message = {{"type", "render"}, {"id", id}, {"mode", "export"}, {"epoch", 1}, {"rev", 1}};
    message.update(extra);
    session->post(message.dump());
  }
  // The events since the last call (the first: since the handshake and the load), up to the
  // result of the render.
  std::vector<json> untilResult(const std::string& id) {
    return until([&](const json& event) { return event["type"] == "renderResult" && event["id"] == id; });
  }
  std::vector<json> until(const std::function<bool(const json&)>& predicate) {
    std::size_t index = 0;
    const auto events = log.waitUntil([&](const json& event) { return index++ >= consumed && predicate(event); });
    std::vector<json> fresh(events.begin() + static_cast<std::ptrdiff_t>(std::min(consumed, events.size())),
                            events.end());
    consumed = events.size();
    return fresh;
  }
  std::size_t consumed = 2;
  std::vector<json> ofType(const std::vector<json>& events, const std::string& type) {
    std::vector<json> found;
    for (const auto& event : events) {
      if (event["type"] == type) found.push_back(event);
    }
    return found;
  }
};

TEST(SessionRender, AStreamedRenderSendsStartedProgressBlocksAndItsResult) {
  RenderFixture fixture;
  fixture.render("r1");
  const auto events = fixture.untilResult("r1");
  std::vector<std::string> types;
  for (const auto& event : events) types.push_back(event["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"renderStarted", "renderProgress", "renderBlock", "renderProgress",
                                             "renderBlock", "renderProgress", "renderBlock", "renderResult"}));
  EXPECT_EQ(events[0], json({{"type", "renderStarted"}, {"id", "r1"}, {"sampleRate", 44100.0}, {"channels", 2},
                             {"format", "f32-interleaved"}, {"beats", 3}, {"totalMixSeconds", 1.5}}));
  EXPECT_EQ(events[1], json({{"type", "renderProgress"}, {"id", "r1"}, {"beat", 1}, {"beats", 3},
                             {"mixSeconds", 0.5}, {"totalMixSeconds", 1.5}}));
  const auto blocks = fixture.ofType(events, "renderBlock");
  const auto payloads = fixture.log.payloads();
  for (std::size_t seq = 0; seq < blocks.size(); ++seq) {
    EXPECT_EQ(blocks[seq], json({{"type", "renderBlock"}, {"id", "r1"}, {"seq", seq}, {"frames", 2048},
                                 {"beatTime", static_cast<double>(seq)}}));
  }
  std::vector<std::vector<float>> blockPayloads;
  for (const auto& payload : payloads) {
    if (!payload.empty()) blockPayloads.push_back(payload);
  }
  ASSERT_EQ(blockPayloads.size(), 3u);
  for (std::size_t seq = 0; seq < 3; ++seq) {
    EXPECT_EQ(blockPayloads[seq], std::vector<float>(4096, static_cast<float>(seq)));
  }
  const json& result = events.back();
  EXPECT_EQ(result["status"], "done");
  EXPECT_FALSE(result.contains("output"));
  EXPECT_FALSE(result.contains("error"));
  EXPECT_EQ(result["report"], json({{"sampleRate", 44100.0}, {"recordedFrames", 6144}, {"trimmedFrames", 0},
                                    {"writtenFrames", 6144}, {"coverageMisses", 0}, {"totalSeconds", 0.25},
                                    {"diagnostics", json::array()}, {"beatPlayTimes", {{0.0, 0.0}}}}));
}

TEST(SessionRender, RequestsThatDoNotMatchTheAcknowledgedProjectAreStale) {
  struct Case {
    json request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{{"epoch", 1}, {"rev", 0}}, "render epoch 1 rev 0, but the latest acked is epoch 1 rev 1"},
      {{{"epoch", 2}, {"rev", 1}}, "render epoch 2 rev 1, but the latest acked is epoch 1 rev 1"},
      {{{"epoch", -7}, {"rev", 9000000000}}, "render epoch -7 rev 9000000000, but the latest acked is epoch 1 rev 1"},
  };
  RenderFixture fixture;
  for (const auto& testCase : cases) {
    fixture.render("stale", testCase.request);
    const auto refusal = fixture.until([](const json& event) { return event["type"] == "error"; });
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0], json({{"type", "error"}, {"code", "staleRevision"}, {"message", testCase.message},
                                {"request", "render"}, {"id", "stale"}}));
    // The refusal released the slot: the next render runs.
    fixture.render("next");
    EXPECT_EQ(fixture.untilResult("next").back()["status"], "done");
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
