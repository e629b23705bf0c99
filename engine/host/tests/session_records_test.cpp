/*
 * Drives a session with project loads and incremental record changes and checks which it accepts,
 * which it refuses, and what it remembers of them. The helpers build the messages and the expected
 * answers, and the fixture posts a batch and returns the answers in order. The tests then stop the
 * session and read its own state: the revision of each store, the keys of streamed audio, and the
 * mirror kept for exports. A thread through them is that a refused change must leave that state as
 * it was. The fake engine refuses a record with the key "bad", which is how the tests provoke a
 * refusal after the epoch and revision checks have passed.
 */
#include <gtest/gtest.h>

#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

// A load starts an epoch at the given revision, whatever came before. Its upserts and removes sit
// inside "records", while applyRecords carries them at the top level.
std::string load(std::int64_t epoch, std::int64_t rev, const json& upserts, const json& removes = json::array()) {
  return json{{"type", "loadProject"}, {"epoch", epoch}, {"rev", rev},
              {"records", {{"upserts", upserts}, {"removes", removes}}}}
      .dump();
}

// baseRev is the revision the change builds on and must equal the session's current one; rev is
// the revision it leads to.
std::string apply(std::int64_t epoch, std::int64_t baseRev, std::int64_t rev, const json& upserts,
                  const json& removes = json::array()) {
  return json{{"type", "applyRecords"}, {"epoch", epoch}, {"baseRev", baseRev}, {"rev", rev},
              {"upserts", upserts}, {"removes", removes}}
      .dump();
}

json audio(const std::string& key, const std::string& filePath) {
  return {{"table", "audio"}, {"key", key}, {"record", {{"filePath", filePath}}}};
}

// The epoch and rev are those of the refused message, not of the session: apply(2, 10, 11) against
// epoch 1 rev 10 is answered with epoch 2, rev 11.
json rejected(std::int64_t epoch, std::int64_t rev, const std::string& reason, const std::string& message) {
  return {{"type", "recordsRejected"}, {"epoch", epoch}, {"rev", rev}, {"reason", reason}, {"message", message}};
}

json applied(std::int64_t epoch, std::int64_t rev) {
  return {{"type", "recordsApplied"}, {"epoch", epoch}, {"rev", rev}, {"diagnostics", {"note"}}};
}

// The handshake is posted at once, so the ready event is the first in the log.
struct RecordsFixture : SessionFixture {
  explicit RecordsFixture(SessionOptions options = {}) : SessionFixture(std::move(options)) {
    session->post(kHello);
  }
  // The answers to the texts, after ready.
  std::vector<json> answers(const std::vector<std::string>& texts) {
    // Counts on one answer for each text. The wait counts from the start of the log, so this fits
    // one call for each fixture: a second would count the first call's answers again.
    for (const auto& text : texts) session->post(text);
    auto events = log.waitFor(texts.size() + 1);
    events.erase(events.begin());
    return events;
  }
};

// The epoch is compared before baseRev, and both before the records reach the engine. apply(2, 10,
// 11) has the right baseRev and still fails on its epoch.
TEST(SessionRecords, EpochAndRevisionChecksInOrder) {
  RecordsFixture fixture;
  const auto events = fixture.answers({
      apply(1, 0, 1, json::array()),
      load(1, 10, json::array({audio("a", "/x.wav")})),
      apply(2, 10, 11, json::array()),
      apply(1, 9, 11, json::array()),
      apply(1, 10, 11, json::array()),
      load(2, 5, json::array({audio("bad", "/x.wav")})),
      apply(1, 11, 12, json::array({audio("bad", "/y.wav")})),
      apply(1, 11, 12, json::array()),
      R"({"type":"play"})",
  });
  ASSERT_EQ(events.size(), 9u);
  EXPECT_EQ(events[0], rejected(1, 1, "epoch", "no project is loaded"));
  EXPECT_EQ(events[1], applied(1, 10));
  EXPECT_EQ(events[2], rejected(2, 11, "epoch", "the engine is at epoch 1"));
  EXPECT_EQ(events[3], rejected(1, 11, "baseRev", "baseRev 9, but the engine is at rev 10"));
  EXPECT_EQ(events[4], applied(1, 11));
  // A refused load keeps the earlier project's epoch and revision.
  EXPECT_EQ(events[5], rejected(2, 5, "invalid", "record bad is broken"));
  // The refused change leaves the session at revision 11, so the next one, again with baseRev 11,
  // is accepted.
  EXPECT_EQ(events[6], rejected(1, 12, "invalid", "record bad is broken"));
  EXPECT_EQ(events[7], applied(1, 12));
  // With a project loaded, play starts the live play.
  EXPECT_EQ(events[8], json({{"type", "stateChanged"}, {"state", "holding"}}));
  fixture.session->stop({});
  // Stores are numbered from 1 by accepted changes: the load at revision 10, then the changes to
  // 11 and 12. The refused messages take no number.
  const std::map<std::uint64_t, std::int64_t> revisions{{1, 10}, {2, 11}, {3, 12}};
  EXPECT_EQ(fixture.session->revisionsByStore(), revisions);
}

TEST(SessionRecords, StreamedAudioKeysFollowUpsertsRemovesAndRefusals) {
  RecordsFixture fixture;
  const auto stream = "tso-stream://beatport/1";
  // The record scan keeps each record's own text: one that names the scheme in any field counts.
  auto other = audio("o", "/local.wav");
  other["record"]["note"] = "was tso-stream://beatport/9";
  // "j" names the stream too but is in another table, and "l" has a local path, so neither key is
  // kept.
  fixture.answers({load(1, 1, json::array({audio("s", stream), audio("l", "/local.wav"), other,
                                           {{"table", "jingles"}, {"key", "j"}, {"record", {{"filePath", stream}}}}}))});
  fixture.session->stop({});
  EXPECT_EQ(fixture.session->streamedAudioKeys(), (std::set<std::string>{"o", "s"}));

  RecordsFixture edits;
  // Three ways for a key to be absent at the end: "s" is replaced by a local record, "t" is
  // removed, and "u" arrives in a change that is refused as a whole because of "bad".
  edits.answers({
      load(1, 1, json::array({audio("s", stream), audio("t", stream)})),
      apply(1, 1, 2, json::array({audio("s", "/now/local.wav")}), json::array({{{"table", "audio"}, {"key", "t"}}})),
      apply(1, 2, 3, json::array({audio("u", stream), audio("bad", stream)})),
  });
  edits.session->stop({});
  EXPECT_TRUE(edits.session->streamedAudioKeys().empty());
}

TEST(SessionRecords, TheExportMirrorIsKeptOnlyWithAnExportHelper) {
  SessionOptions options;
  options.exportHelper = "/helper";
  RecordsFixture fixture(std::move(options));
  // The load gives a and b, the change adds c and drops a, and the refused change alters neither
  // records nor revision. What remains is b and c at revision 2.
  fixture.answers({
      load(4, 1, json::array({audio("a", "/a.wav"), audio("b", "/b.wav")})),
      apply(4, 1, 2, json::array({audio("c", "/c.wav")}), json::array({{{"table", "audio"}, {"key", "a"}}})),
      apply(4, 2, 3, json::array({audio("bad", "/c.wav")})),
  });
  fixture.session->stop({});
  const auto mirror = fixture.session->exportRecords();
  EXPECT_EQ(mirror.epoch, 4);
  EXPECT_EQ(mirror.rev, 2);
  ASSERT_EQ(mirror.records.size(), 2u);
  // The mirror holds a record's own JSON text, without its table and key.
  EXPECT_EQ(*mirror.records.at({7, "b"}), R"({"filePath":"/b.wav"})");
  EXPECT_EQ(*mirror.records.at({7, "c"}), R"({"filePath":"/c.wav"})");

  RecordsFixture none;
  none.answers({load(1, 1, json::array({audio("a", "/a.wav")}))});
  none.session->stop({});
  EXPECT_TRUE(none.session->exportRecords().records.empty());
}

TEST(SessionRecords, OnlyThe256LargestStoreRevisionsAreKept) {
  RecordsFixture fixture;
  // One load and 300 changes make 301 stores. Keeping the 256 largest leaves 46 to 301, since 301
  // - 256 + 1 = 46, and store 301 belongs to revision 300.
  std::vector<std::string> texts{load(1, 0, json::array())};
  for (int rev = 1; rev <= 300; ++rev) texts.push_back(apply(1, rev - 1, rev, json::array()));
  fixture.answers(texts);
  fixture.session->stop({});
  const auto revisions = fixture.session->revisionsByStore();
  ASSERT_EQ(revisions.size(), 256u);
  EXPECT_EQ(revisions.begin()->first, 46u);
  EXPECT_EQ(revisions.rbegin()->second, 300);
}

TEST(SessionRecords, AcceptedChangesPrepareTheLiveEffectsOnlyWithADeviceOutputAndEffects) {
  struct Case {
    bool device;
    bool effects;
    std::vector<std::string> calls;
  };
  // withLiveEffects follows the first load and the last change, the two accepted ones. The refused
  // change and the refused load reach the engine but prepare nothing.
  const std::vector<std::string> prepared = {"load 1 0", "withLiveEffects", "apply 1 0", "load 1 0",
                                             "apply 0 0", "withLiveEffects"};
  const std::vector<std::string> unprepared = {"load 1 0", "apply 1 0", "load 1 0", "apply 0 0"};
  const std::vector<Case> cases = {
      {true, true, prepared}, {true, false, unprepared}, {false, true, unprepared}, {false, false, unprepared}};
  for (const auto& testCase : cases) {
    SessionOptions options;
    if (testCase.device) options.device = DeviceSettings{"", true, 0.0};
    if (testCase.effects) {
      options.effects = EffectsSettings{"/no/such/libfxrack_c.so", "/no", {}, {}};
      options.messageThread = kCallerThread;
    }
    RecordsFixture fixture(std::move(options));
    const auto events = fixture.answers({
        load(1, 1, json::array({audio("a", "/x.wav")})),
        apply(1, 1, 2, json::array({audio("bad", "/y.wav")})),
        load(1, 3, json::array({audio("bad", "/y.wav")})),
        apply(1, 1, 4, json::array()),
    });
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3], applied(1, 4));
    fixture.session->stop({});
    auto calls = fixture.engine->snapshot();
    calls.pop_back();  // the stop
    EXPECT_EQ(calls, testCase.calls) << "device " << testCase.device << ", effects " << testCase.effects;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
