// The plugin message over the fake engine: its checks, the engine calls it makes, and the failures
// of operations that find no live effects host.
#include <gtest/gtest.h>

#include "engine/host/tests/session_test_support.h"

namespace tessaro::audio_engine::host::testing {
namespace {

using nlohmann::json;

// Builds the whole error event, so comparing with it also catches an extra or missing field.
// "request" is fixed to "plugin", and the id is the one the message carried.
json error(const std::string& code, const std::string& message, const std::string& id) {
  return {{"type", "error"}, {"code", code}, {"message", message}, {"request", "plugin"}, {"id", id}};
}

// Effects are configured here, but the library path does not exist. That sets two failures apart:
// without effects settings a request is "unsupported", with these settings it gets past that check
// and ends as "internal" because the library did not load.
SessionOptions withEffects() {
  SessionOptions options;
  options.effects = EffectsSettings{"/nonexistent/libfxrack_c.so", {}, {}, {}};
  return options;
}

const char* kEnd = R"({"type":"crossfader","value":0})";  // answered "unsupported": marks the end

// Both requests are well formed, and channel 0 is a valid lane, so the refusal comes from the
// absent effects settings alone. The empty call list shows that neither request got as far as the
// engine.
TEST(SessionPlugins, WithoutTheEffectsLibraryEveryRequestIsUnsupported) {
  SessionFixture fixture;
  fixture.session->post(kHello);
  fixture.session->post(R"({"type":"plugin","id":"a","op":"getPluginHostStatus"})");
  fixture.session->post(R"({"type":"plugin","id":"b","op":"setParameters","channel":0,"parameterChanges":[]})");
  const auto events = fixture.log.waitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], error("unsupported", "plugins need the effects library", "a"));
  EXPECT_EQ(events[2], error("unsupported", "plugins need the effects library", "b"));
  EXPECT_TRUE(fixture.engine->snapshot().empty());
}

// The channels probe both edges of the lane range: -1 and 64 are refused as "badMessage", while 0
// and 63 pass and fail later, at the library. The two kinds of refusal arise at different stages,
// yet their answers must keep the order of the messages.
TEST(SessionPlugins, ChecksAndFailuresAnswerInMessageOrder) {
  SessionFixture fixture(withEffects());
  fixture.session->post(kHello);
  // The message checks refuse missing fields and fields of other types before the session sees them.
  const std::vector<std::pair<std::string, json>> cases = {
      {R"({"type":"plugin","id":"1","op":"getPluginState","channel":64,"pluginId":"p"})",
       error("badMessage", "lane 64 is not a synth channel", "1")},
      {R"({"type":"plugin","id":"2","op":"setParameters","channel":-1,"parameterChanges":[]})",
       error("badMessage", "lane -1 is not a synth channel", "2")},
      {R"({"type":"plugin","id":"3","op":"getPluginState","channel":0,"pluginId":"p"})",
       error("internal", "the effects library did not load", "3")},
      {R"({"type":"plugin","id":"4","op":"hideAllPluginGuis"})",
       error("internal", "the effects library did not load", "4")},
      {R"({"type":"plugin","id":"5","op":"loadPlugin","channel":63,"pluginName":"x","pluginFormat":"VST3"})",
       error("internal", "the effects library did not load", "5")},
  };
  // The messages are posted in one go, before any answer is awaited, so a late failure could
  // overtake an early refusal if the order were not kept.
  for (const auto& entry : cases) fixture.session->post(entry.first);
  const auto events = fixture.log.waitFor(cases.size() + 1);
  ASSERT_EQ(events.size(), cases.size() + 1);
  // events[0] is the ready event, so case i is answered by events[i + 1].
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(events[i + 1], cases[i].second) << cases[i].first;
  // A refused message reaches no engine operation.
  for (const auto& call : fixture.engine->snapshot()) EXPECT_EQ(call.rfind("pluginOp", 0), std::string::npos) << call;
}

// Parameter changes are grouped by runs of the same plugin, not by plugin. The changes p gain, p
// mix, q gain, p pan become three calls, p with two values, q with one and p with one, so a later
// change to p cannot move ahead of the one to q.
TEST(SessionPlugins, OperationsReachTheEngineInOrder) {
  SessionFixture fixture(withEffects());
  fixture.session->post(kHello);
  for (const char* text : {
           R"({"type":"plugin","id":"a","op":"setParameters","channel":3,"parameterChanges":[)"
           R"({"pluginId":"p","parameterId":"gain","value":0.5},{"pluginId":"p","parameterId":"mix","value":1},)"
           R"({"pluginId":"q","parameterId":"gain","value":0.25},{"pluginId":"p","parameterId":"pan","value":0}]})",
           R"({"type":"plugin","id":"b","op":"enablePluginProcessing","channel":63,"pluginId":"p","enabled":true})",
           R"({"type":"plugin","id":"d","op":"setLoopcloudVolume","volume":0.5})",
           R"({"type":"plugin","id":"e","op":"loadPlugin","channel":2,"pluginId":"p","pluginName":"x",)"
           R"("pluginFormat":"VST3"})",
           R"({"type":"plugin","id":"f","op":"togglePluginGuiVisibility","channel":2,"pluginId":"p"})",
           R"({"type":"plugin","id":"g","op":"getPluginHostStatus"})",
       }) {
    fixture.session->post(text);
  }
  // The parameter, processing and volume messages answer nothing when they succeed, so the count
  // of events alone would not show that the last message was handled. The marker gives the wait
  // its end: 1 ready, 3 failures and 1 marker reply make 5.
  fixture.session->post(kEnd);
  // ready, the three failures of the tasks (no live host here) and the end marker's reply.
  fixture.log.waitFor(5);
  // The volume message names no channel and no plugin, which shows as channel 0 and an empty id
  // between two spaces.
  EXPECT_EQ(fixture.engine->snapshot(), (std::vector<std::string>{
                                            "pluginOp 0 3 p 0 0.000000 gain=0.500000 mix=1.000000",
                                            "pluginOp 0 3 q 0 0.000000 gain=0.250000",
                                            "pluginOp 0 3 p 0 0.000000 pan=0.000000",
                                            "pluginOp 1 63 p 1 0.000000",
                                            "pluginOp 2 0  0 0.500000",
                                            "withLiveEffects",
                                            "withLivePlugin 2 p",
                                            "withLiveEffects",
                                        }));
}

}  // namespace
}  // namespace tessaro::audio_engine::host::testing
