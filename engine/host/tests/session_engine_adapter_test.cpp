// The session over the real engine: what its live play hears through a null device depends on the
// anchor the engine names for the play, and on nothing a fake engine would decide.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/host/session/session.h"
#include "engine/host/tests/event_log.h"
#include "engine/model/store/table.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

const char* kHelloMessage = R"({"type":"hello","protocol":{"min":2,"max":2},"appVersion":"1.0"})";

std::string loadProjectMessage(const timeline::fixtures::ProjectRecords& records) {
  json upserts = json::array();
  for (const auto& upsert : records.changeSet().upserts) {
    upserts.push_back({{"table", std::string(model::tableName(upsert.table))},
                       {"key", upsert.key},
                       {"record", upsert.recordText.empty() ? upsert.record : json::parse(upsert.recordText)}});
  }
  return json({{"type", "loadProject"}, {"epoch", 1}, {"rev", 1},
               {"records", {{"upserts", upserts}, {"removes", json::array()}}}})
      .dump();
}

bool ofType(const json& event, const char* type) { return event.value("type", "") == type; }

// A 16-second tone of 32 beats at 120 bpm, played as one mix track.
struct EnginePlayFixture {
  codec::testing::TempFolder folder;
  EventLog log;
  std::unique_ptr<Session> session;

  EnginePlayFixture() {
    const auto source =
        codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 16.0, {"-c:a", "pcm_s16le"});
    timeline::fixtures::ProjectRecords records;
    timeline::fixtures::AudioShape shape;
    shape.beats = 32;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
    SessionOptions options;
    options.device = DeviceSettings{"", true, 30.0};
    session = std::make_unique<Session>(std::move(options), log.callback());
    session->post(kHelloMessage);
    session->post(loadProjectMessage(records));
  }
  // Every event up to the first one after `from` that satisfies the predicate (waits up to 20 s).
  template <typename Predicate>
  std::vector<json> until(std::size_t from, Predicate predicate) {
    std::vector<json> events;
    for (int round = 0; round < 4; ++round) {
      std::size_t index = 0;
      events = log.waitUntil([&](const json& event) { return index++ >= from && predicate(event); });
      if (events.size() > from && predicate(events.back())) break;
    }
    return events;
  }
};

TEST(SessionEngineAdapter, ANullDevicePlayIsHeardFromItsFirstSegmentThroughASeekToItsEnd) {
  EnginePlayFixture fixture;
  const auto loaded = fixture.until(0, [](const json& event) { return ofType(event, "recordsApplied"); });
  ASSERT_TRUE(ofType(loaded.back(), "recordsApplied")) << loaded.back().dump();

  fixture.session->post(R"({"type":"play"})");
  const auto started = fixture.until(loaded.size(), [](const json& event) { return ofType(event, "playHeard"); });
  ASSERT_TRUE(ofType(started.back(), "playHeard")) << started.back().dump();
  const auto playAnchor = started.back()["anchorId"].get<std::uint64_t>();
  EXPECT_GT(playAnchor, 0u);

  fixture.session->post(R"({"type":"seek","beat":28})");
  const auto sought = fixture.until(started.size(), [](const json& event) { return ofType(event, "seekHeard"); });
  ASSERT_TRUE(ofType(sought.back(), "seekHeard")) << sought.back().dump();
  EXPECT_GT(sought.back()["anchorId"].get<std::uint64_t>(), playAnchor) << "the seek's own segment";

  const auto stopped = fixture.until(sought.size(), [](const json& event) {
    return ofType(event, "stateChanged") && event["state"] == "stopped";
  });
  ASSERT_TRUE(ofType(stopped.back(), "stateChanged")) << stopped.back().dump();
  ASSERT_GE(stopped.size(), 2u);
  const json& ended = stopped[stopped.size() - 2];
  ASSERT_TRUE(ofType(ended, "ended")) << ended.dump();
  // The track's end: the last block's end less what the graph delays.
  EXPECT_NEAR(ended["mixTime"].get<double>(), 16.0, 0.05);
  EXPECT_EQ(std::count_if(stopped.begin(), stopped.end(), [](const json& event) { return ofType(event, "error"); }),
            0);
}

TEST(SessionEngineAdapter, ASecondPlayIsHeardUnderItsOwnFirstSegment) {
  EnginePlayFixture fixture;
  const auto loaded = fixture.until(0, [](const json& event) { return ofType(event, "recordsApplied"); });
  ASSERT_TRUE(ofType(loaded.back(), "recordsApplied")) << loaded.back().dump();
  fixture.session->post(R"({"type":"play","beat":4})");
  const auto first = fixture.until(loaded.size(), [](const json& event) { return ofType(event, "playHeard"); });
  ASSERT_TRUE(ofType(first.back(), "playHeard")) << first.back().dump();
  // The first play's blocks are still queued when the second starts: none of them may be heard as
  // the second's, whose first heard block is its own start.
  fixture.session->post(R"({"type":"play","beat":12})");
  const auto second = fixture.until(first.size(), [](const json& event) { return ofType(event, "playHeard"); });
  ASSERT_TRUE(ofType(second.back(), "playHeard")) << second.back().dump();
  EXPECT_GT(second.back()["anchorId"].get<std::uint64_t>(), first.back()["anchorId"].get<std::uint64_t>());
  EXPECT_NEAR(second.back()["beat"].get<double>(), 12.0, 0.5) << second.back().dump();
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
