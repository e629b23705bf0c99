// The host's plug-in group and the operations of Plugin it relies on, with the real test bundles.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "effects/foundation/tests/path_surroundings.h"
#include "effects/foundation/text/outside_text.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/server/plugin_group.h"

namespace {

// The four bundles that process as TsoGain does, by letter.
juce::PluginDescription gainNamed(const juce::String& letter) {
  // Each letter stands for a bundle of its own, because the group refuses a second plug-in of the
  // same name.
  static const std::map<juce::String, juce::String> bundles = {
      {"A", "TsoGain"}, {"B", "TsoCrash"}, {"C", "TsoHang"}, {"D", "TsoSpare"}};
  const auto found = bundles.find(letter);
  if (found != bundles.end()) return describeTestVst3(found->second);
  // Any other letter gives TsoGain's file under a name no bundle has, such as "TsoE" for "E". It
  // serves loads that the group should answer before it opens the file.
  juce::PluginDescription unknown = describeTestVst3("TsoGain");
  unknown.name = "Tso" + letter;
  return unknown;
}

class PluginGroupTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so a missing bundle shows up as such
  // and not as a string of later failures.
  void SetUp() override { ASSERT_EQ(describeTestVst3("TsoGain").name, "TsoGain"); }

  // A failed load is recorded, but the test goes on with the null id.
  juce::Uuid load(const juce::String& name) {
    const LoadPluginResult result = group.loadPlugin(gainNamed(name), std::nullopt);
    EXPECT_TRUE(result.succeeded()) << result.errorMessage;
    return result.pluginId.value_or(juce::Uuid::null());
  }

  // One id per slot in processing order, with the null id for a free slot, so positions can be
  // compared directly.
  std::vector<juce::Uuid> order() const {
    std::vector<juce::Uuid> ids;
    for (const auto& plugin : group.getPlugins()) ids.push_back(plugin->getPluginId());
    return ids;
  }

  LogCapture log;
  // Declared before the group, which holds its address, and so destroyed after it.
  LaneGate gate;
  PluginGroup group{"4", &gate};
};

TEST_F(PluginGroupTest, ANewGroupHasFourFreeSlotsAndNothingToReport) {
  ASSERT_EQ(group.getPlugins().size(), 4u);
  for (const auto& plugin : group.getPlugins()) {
    EXPECT_FALSE(plugin->isLoaded());
    EXPECT_TRUE(plugin->getPluginId().isNull());
    // Addresses are compared: the slots must share the gate passed to the group, not have gates of
    // their own.
    EXPECT_EQ(&plugin->getGate(), &gate);
  }
  EXPECT_EQ(group.getLatency(), 0);
  EXPECT_TRUE(group.getProcessingPerformancePerPlugin().empty());
}

// The slots go from A B C - to B C - - when A is removed, and to B C D - with the next load: the
// later plug-ins move up and the free slots gather at the end.
TEST_F(PluginGroupTest, SlotsKeepTheirOrderAcrossRemovalsAndLoadsFillTheFirstFreeOne) {
  const juce::Uuid a = load("A"), b = load("B"), c = load("C");
  EXPECT_EQ(order()[0], a);
  ASSERT_TRUE(group.removePlugin(a).succeeded());
  // The instance name in the log is the plug-in's name and the first eight characters of its
  // dashed id.
  EXPECT_EQ(log.count("Plugin removed for instance id TsoGain-" + a.toDashedString().substring(0, 8) + " (for lane 4)"), 1);
  std::vector<juce::Uuid> afterRemoval = order();
  EXPECT_EQ(afterRemoval[0], b);
  EXPECT_EQ(afterRemoval[1], c);
  EXPECT_TRUE(afterRemoval[2].isNull());
  EXPECT_TRUE(afterRemoval[3].isNull());
  const juce::Uuid d = load("D");
  EXPECT_EQ(order()[2], d);
  // Three entries for four slots: the free one is not reported.
  EXPECT_EQ(group.getProcessingPerformancePerPlugin().size(), 3u);

  // juce::Uuid() makes a new random id, unlike Uuid::null(), so this asks for a plug-in that
  // nobody has loaded.
  const PluginResult unknown = group.removePlugin(juce::Uuid());
  EXPECT_TRUE(unknown.errorMessage.startsWith("No plugin found for plugin id ")) << unknown.errorMessage;
}

TEST_F(PluginGroupTest, LoadsThatWouldBreakTheGroupAreAnsweredWithoutLoading) {
  const juce::Uuid first = load("A");
  load("B");
  load("C");
  load("D");
  // "TsoE" is not a loaded name, so only the lack of a slot can refuse this load.
  const LoadPluginResult fifth = group.loadPlugin(gainNamed("E"), std::nullopt);
  EXPECT_EQ(fifth.errorMessage, "No free plugin slots available");
  EXPECT_EQ(log.count("PluginResult::error No free plugin slots available (for lane 4)"), 1);

  // The loaded id again: success, and the loaded plug-in is not touched.
  const LoadPluginResult again = group.loadPlugin(gainNamed("Z"), first);
  // The group is still full here, so a known id has to be answered before free slots are looked
  // for. The empty description and the absent layout show that nothing was loaded.
  EXPECT_TRUE(again.succeeded());
  EXPECT_EQ(again.pluginId, first);
  EXPECT_TRUE(again.description.name.isEmpty());
  EXPECT_FALSE(again.parameterLayout.has_value());
  EXPECT_EQ(order()[0], first);

  // Frees a slot, which leaves the name as the only ground for refusing the next load. TsoCrash is
  // still there from load("B").
  ASSERT_TRUE(group.removePlugin(first).succeeded());
  // A new id does not make the same plug-in loadable twice.
  const LoadPluginResult sameName = group.loadPlugin(describeTestVst3("TsoCrash"), juce::Uuid());
  EXPECT_EQ(sameName.errorMessage, "Plugin with same name is already loaded");
}

// An empty optional means that the answer comes later through the completion; a value is the final
// answer, and the completion is not called for it.
TEST_F(PluginGroupTest, AsynchronousLoadsReserveTheirSlotUntilTheInstanceArrives) {
  std::vector<LoadPluginResult> completed;
  auto complete = [&](LoadPluginResult result) { completed.push_back(std::move(result)); };
  EXPECT_FALSE(group.loadPluginAsync(describeTestVst3("TsoGain"), std::nullopt, complete).has_value());
  // A second load before the first instance arrived neither takes the same slot nor loads the same
  // plug-in twice.
  EXPECT_FALSE(group.loadPluginAsync(describeTestVst3("TsoCrash"), std::nullopt, complete).has_value());
  // TsoGain has no instance yet, but its name is already taken by the pending load.
  const std::optional<LoadPluginResult> twice = group.loadPluginAsync(describeTestVst3("TsoGain"), std::nullopt, complete);
  ASSERT_TRUE(twice.has_value());
  EXPECT_EQ(twice->errorMessage, "Plugin with same name is already loaded");
  // The instances arrive through the message loop, so it has to run here. The number of rounds is
  // limited so that a load that does not finish fails the test and does not hang it.
  for (int i = 0; i < 200 && completed.size() < 2; ++i) dispatchMessages(10);
  ASSERT_EQ(completed.size(), 2u);
  for (const LoadPluginResult& result : completed) EXPECT_TRUE(result.succeeded()) << result.errorMessage;
  // Slots follow the order of the requests, whichever instance arrived first.
  EXPECT_EQ(group.getPlugins()[0]->getDescription()->name, "TsoGain");
  EXPECT_EQ(group.getPlugins()[1]->getDescription()->name, "TsoCrash");

  // A slot removed before JUCE delivers its instance never calls the completion.
  EXPECT_FALSE(group.loadPluginAsync(describeTestVst3("TsoHang"), std::nullopt, complete).has_value());
  // Gives up the load while it is pending. The removal that follows uses the id the slot has after
  // that.
  group.getPlugins()[2]->unload();
  const juce::Uuid nullId = group.getPlugins()[2]->getPluginId();
  ASSERT_TRUE(group.removePlugin(nullId).succeeded());
  // Runs the loop long enough for a late instance to arrive; the count must stay at the two
  // earlier completions.
  dispatchMessages(200);
  EXPECT_EQ(completed.size(), 2u);
}

TEST_F(PluginGroupTest, BlocksPassThroughTheSlotsInOrderWithTheirLatencies) {
  const juce::Uuid a = load("A");
  const juce::Uuid b = load("B");
  // A plug-in passes audio through its bypass until it is enabled, so without these two calls the
  // gains would not show in the samples.
  ASSERT_TRUE(group.enablePluginProcessing(a, true).succeeded());
  ASSERT_TRUE(group.enablePluginProcessing(b, true).succeeded());
  group.setParameter(b, "gain", 0.25f);
  std::vector<std::pair<Plugin*, int>> calls;
  // The hook gets its state through the user pointer, so the lambda captures nothing and the list
  // is passed beside it.
  group.setProcessHook(
      [](void* user, Plugin* plugin, int phase) {
        static_cast<std::vector<std::pair<Plugin*, int>>*>(user)->push_back({plugin, phase});
      },
      &calls);
  AudioPlayheadDelay delay;
  delay.push(AudioPlayhead());
  auto block = constantBlock(1.0f);
  group.process(block, delay);
  // The list is local to this test while the group lives until the fixture ends, so the hook must
  // not keep its address.
  group.setProcessHook(nullptr, nullptr);
  // The input of 1.0 leaves A at its initial gain as 0.5, and B's 0.25 brings it to 0.125.
  EXPECT_FLOAT_EQ(block.getSample(0, 100), 0.5f * 0.25f);
  // Four slots with two calls each, phase 1 and then phase 0, so slot n has calls 2n and 2n + 1.
  // Free slots are reported too: call 7 is the second one of slot 3.
  ASSERT_EQ(calls.size(), 8u);
  EXPECT_EQ(calls[0], std::make_pair(group.getPlugins()[0].get(), 1));
  EXPECT_EQ(calls[1], std::make_pair(group.getPlugins()[0].get(), 0));
  EXPECT_EQ(calls[7], std::make_pair(group.getPlugins()[3].get(), 0));

  const PluginResult missing = group.enablePluginProcessing(juce::Uuid(), true);
  EXPECT_TRUE(missing.errorMessage.startsWith("No plugin found for plugin id "));
  // Setting a parameter gives no result to check, so an unknown id shows only in the log.
  group.setParameter(juce::Uuid(), "gain", 0.1f);
  EXPECT_EQ(log.count("Cannot find plugin for ("), 1);
}

TEST_F(PluginGroupTest, StatesAndParametersTravelThroughThePlugIn) {
  const juce::Uuid a = load("A");
  group.setParameter(a, "gain", 0.75f);
  EXPECT_FLOAT_EQ(group.getParameterValue(a, "gain"), 0.75f);
  EXPECT_TRUE(group.getParameterValueAsText(a, "gain").endsWith(" ")) << group.getParameterValueAsText(a, "gain");
  // An unknown parameter gives an empty text and one line in the log.
  EXPECT_EQ(group.getParameterValueAsText(a, "nothing"), "");
  EXPECT_EQ(log.count("No such parameter exists: \"nothing\""), 1);

  const GetPluginStateResult state = group.getPluginState(a);
  ASSERT_TRUE(state.succeeded()) << state.errorMessage;
  EXPECT_FALSE(state.pluginId.has_value());
  EXPECT_GT(state.state.getSize(), 0u);
  // Moves the gain away from the saved 0.75, so the value read at the end can only have come from
  // the state.
  group.setParameter(a, "gain", 0.1f);
  ASSERT_TRUE(group.setPluginState(a, state.state).succeeded());
  EXPECT_FLOAT_EQ(group.getParameterValue(a, "gain"), 0.75f);

  const GetPluginStateResult none = group.getPluginState(juce::Uuid());
  EXPECT_TRUE(none.errorMessage.startsWith("No plugin found for plugin id "));
  EXPECT_EQ(none.state.getSize(), 0u);
  // A plug-in outside any group and with nothing loaded, to reach the errors of Plugin itself,
  // which the group's lookup by id would answer first.
  Plugin free{"4"};
  EXPECT_EQ(free.readState().errorMessage, "tried to get plugin state but no plugin is loaded");
  EXPECT_EQ(free.setState(state.state).errorMessage, "setState : tried to set state but no plugin is loaded");
  EXPECT_EQ(free.getGuiVisibility().errorMessage, "cannot retreive plugin visibility if no plugin is loaded");
}

// The null id and an unknown id are different errors: the first is refused as empty, the second is
// looked up and not found.
TEST_F(PluginGroupTest, VisibilityQueriesNeedAnId) {
  for (const PluginVisibilityResult& result :
       {group.getPluginGuiVisibility(juce::Uuid::null()), group.togglePluginGuiVisibility(juce::Uuid::null())})
    EXPECT_EQ(result.errorMessage, "Cannot retreive plugin visibility with an empty plugin instance id");
  const juce::Uuid a = load("A");
  const PluginVisibilityResult hidden = group.getPluginGuiVisibility(a);
  EXPECT_TRUE(hidden.succeeded());
  EXPECT_EQ(hidden.visibility, PluginVisibility::Hidden);
  EXPECT_TRUE(group.getPluginGuiVisibility(juce::Uuid()).errorMessage.startsWith("No plugin found for plugin id "));
}

// Bundles whose factory texts JUCE cannot take as they are: refused before JUCE's format reads the
// factory, by either kind of load, and no slot is taken.
TEST_F(PluginGroupTest, FactoryTextsThatAreNotUtf8AreRefusedBeforeLoading) {
  struct RefusedCase {
    const char* bundle;
    const char* error;
    bool async;
  };
  // The doubled backslashes are meant: the message must show a bad byte as the four characters
  // \xe9, not contain the byte itself.
  const RefusedCase cases[] = {
      {"TsoLatin1Name", "The VST3 class 0's name \"Caf\\xe9 Gain\" is not UTF-8 text", false},
      {"TsoUnendedCategory", "The VST3 class 0's category has no end inside its 32 bytes", false},
      {"TsoOverlongVendor", "The VST3 factory's vendor \"Tessaro \\xc1\\xb4ests\" is not UTF-8 text", true},
      {"TsoOverlongVersion", "The VST3 class 0's version \"1\\xc0\\xae0\" is not UTF-8 text", true},
  };
  for (const RefusedCase& refusedCase : cases) {
    SCOPED_TRACE(refusedCase.bundle);
    juce::PluginDescription refused = describeTestVst3("TsoGain");
    refused.name = refused.descriptiveName = refusedCase.bundle;
    refused.fileOrIdentifier = testVst3(refusedCase.bundle).getFullPathName();
    const juce::String expected = "Cannot load " + refused.fileOrIdentifier + ": " + refusedCase.error;
    // A refusal must come back as the direct result for the asynchronous load as well, so its
    // completion fails the test if it is called.
    const std::optional<LoadPluginResult> result =
        refusedCase.async ? group.loadPluginAsync(refused, std::nullopt, [](LoadPluginResult) { FAIL(); })
                          : std::optional(group.loadPlugin(refused, std::nullopt));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->errorMessage, expected);
    EXPECT_EQ(log.count("PluginResult::error " + expected + " (for lane 4)"), 1);
    // Gives a load that had been started after all the chance to show itself before the slots are
    // checked.
    dispatchMessages(20);
    for (const auto& plugin : group.getPlugins()) EXPECT_FALSE(plugin->isLoaded() || plugin->isLoadPending());
  }
  // The refusals leave the group usable: an ordinary load still succeeds.
  EXPECT_NE(load("A"), juce::Uuid::null());
}

// A relative VST3 path is checked as JUCE's format opens it, from the working folder: its factory
// texts are refused as an absolute path's are, and from a working folder not named in UTF-8 (which
// JUCE would fill in as given) it is refused before anything opens it.
TEST_F(PluginGroupTest, RelativePathsAreCheckedFromTheWorkingFolder) {
  const tessaro::testing::LinkedFolders folders(
      "tso-group-relative", {{"TsoGain.vst3", testVst3("TsoGain").getFullPathName().toStdString()},
                             {"TsoLatin1Name.vst3", testVst3("TsoLatin1Name").getFullPathName().toStdString()}});
  juce::PluginDescription gain = describeTestVst3("TsoGain");
  // With only a file name, what is opened depends on the working folder, which the test changes
  // below.
  gain.fileOrIdentifier = "TsoGain.vst3";
  juce::PluginDescription latin1 = gain;
  latin1.name = latin1.descriptiveName = "TsoLatin1Name";
  latin1.fileOrIdentifier = "TsoLatin1Name.vst3";

  // The working folder belongs to the whole process, so it also applies to the paths JUCE
  // resolves.
  std::filesystem::current_path(folders.plain());
  EXPECT_EQ(group.loadPlugin(latin1, std::nullopt).errorMessage,
            "Cannot load TsoLatin1Name.vst3: The VST3 class 0's name \"Caf\\xe9 Gain\" is not UTF-8 text");
  const LoadPluginResult loaded = group.loadPlugin(gain, std::nullopt);
  EXPECT_TRUE(loaded.succeeded()) << loaded.errorMessage;

  std::filesystem::current_path(folders.overlong());
  juce::PluginDescription second = gain;
  // TsoGain is loaded by now, so without another name this load would be refused for its name and
  // not for its path.
  second.name = second.descriptiveName = "TsoSecondGain";
  EXPECT_EQ(group.loadPlugin(second, std::nullopt).errorMessage,
            "Cannot load TsoGain.vst3: the path does not resolve: the working folder \"" +
                tessaro::loggableText(folders.overlong().string()) + "\" is not UTF-8 text");
  // Only the load from the plain folder holds a slot; neither refusal left one behind.
  int loadedSlots = 0;
  for (const auto& plugin : group.getPlugins()) loadedSlots += plugin->isLoaded() ? 1 : 0;
  EXPECT_EQ(loadedSlots, 1);
}

TEST(LanePlayhead, ATransportRecordBecomesThePositionsItKnows) {
  tessaro::TransportRecord stopped;
  stopped.valid = 1;
  stopped.bpm = 120.0;
  stopped.timeInSamples = 44100;
  stopped.ppqPosition = 2.0;
  // The offset of 2048 samples has no effect while the transport is stopped: the time stays at
  // 44100.
  const AudioPlayhead still(stopped, 2048);
  EXPECT_FALSE(still.position.getIsPlaying());
  EXPECT_EQ(*still.position.getTimeInSamples(), 44100);
  EXPECT_DOUBLE_EQ(*still.position.getPpqPosition(), 2.0);
  EXPECT_DOUBLE_EQ(*still.position.getBpm(), 120.0);

  tessaro::TransportRecord playing = stopped;
  playing.isPlaying = 1;
  // While playing, the offset moves both positions. 441 samples at 44100 Hz are 0.01 s, which at
  // 120 bpm is 0.02 quarter notes, so the time becomes 44541 and the position 2.02.
  const AudioPlayhead moving(playing, 441);
  EXPECT_TRUE(moving.position.getIsPlaying());
  EXPECT_EQ(*moving.position.getTimeInSamples(), 44541);
  EXPECT_DOUBLE_EQ(*moving.position.getPpqPosition(), 2.0 + 441.0 * 120.0 / 60.0 / 44100.0);

  // A record whose valid field is not set gives no positions at all, rather than zeros that would
  // look like the start of the song.
  const AudioPlayhead unknown(tessaro::TransportRecord{}, 0);
  EXPECT_FALSE(unknown.position.getBpm().hasValue());
  EXPECT_FALSE(unknown.position.getTimeInSamples().hasValue());
  EXPECT_FALSE(unknown.position.getPpqPosition().hasValue());
  EXPECT_FALSE(unknown.position.getIsPlaying());
}

// A jump in block numbers is filled with one entry per block, the new one included: from block 5
// to 15 gives 10. The last case shows the limit, where a gap of 1000 gives only 217 entries.
TEST(LanePlayhead, SkippedBlocksGetPositionsCountedBackFromTheNextOne) {
  tessaro::TransportRecord transport;
  transport.valid = 1;
  transport.isPlaying = 1;
  transport.bpm = 60.0;
  transport.timeInSamples = 10 * 2048;
  struct Case {
    int gap;
    unsigned pushed;
  };
  for (const Case& c : {Case{1, 1}, Case{10, 10}, Case{1000, 217}}) {
    SCOPED_TRACE(c.gap);
    AudioPlayheadDelay delay;
    delay.pushBlock(transport, 5);
    // Empties the list but keeps the last block number, so the count below is the gap alone,
    // without the entry for block 5.
    delay.reset();
    tessaro::TransportRecord next = transport;
    // The time moves on by 2048 samples per block, in step with the block number.
    next.timeInSamples += c.gap * 2048;
    delay.pushBlock(next, 5 + c.gap);
    EXPECT_EQ(delay.getCount(), c.pushed);
    // Entry 0 is the newest block and entry 1 the one before it, 2048 samples earlier.
    EXPECT_EQ(*delay.entry(0).position.getTimeInSamples(), next.timeInSamples);
    if (c.pushed > 1) {
      EXPECT_EQ(*delay.entry(1).position.getTimeInSamples(), next.timeInSamples - 2048);
    }
    EXPECT_EQ(delay.getLatency(), 0);
  }
}

}  // namespace
