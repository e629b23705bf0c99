// The hosted plug-in wrapper with the real TsoGain bundle, and with in-process stand-ins for the
// shapes that bundle does not have.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/lanes/latency/latency_compensator.h"
#include "effects/lanes/plugins/plugin.h"
#include "effects/lanes/tests/fake_plugin_instance.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"

namespace {

using namespace std::chrono_literals;

// Gives each test a fresh plug-in wrapper of lane "7" and a log capture of its own. The helpers
// load the real bundle, push blocks through it and change its latency; a newly loaded plug-in is
// bypassed, so tests that want its sound call enableProcessing(true) first.
class PluginTest : public ::testing::Test {
 protected:
  // A function-local static, so the bundle is described once and the tests of the process share
  // the result.
  static const juce::PluginDescription& tsoGain() {
    static const juce::PluginDescription description = describeTestVst3("TsoGain");
    return description;
  }

  // A fatal failure in SetUp() keeps the test body from running, so a missing bundle shows up as
  // its path and not as a series of follow-up errors.
  void SetUp() override { ASSERT_EQ(tsoGain().name, "TsoGain") << "missing " << testVst3("TsoGain").getFullPathName(); }

  // Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a
  // function that gives a result.
  LoadPluginResult loadTsoGain(std::optional<juce::Uuid> id = std::nullopt) {
    LoadPluginResult result = plugin.loadPlugin(tsoGain(), id);
    EXPECT_TRUE(result.succeeded()) << result.errorMessage;
    return result;
  }

  // Processes a block through the plug-in and gives its first channel.
  std::vector<float> run(juce::AudioBuffer<float> block) {
    // The block is a copy owned by this call and is processed in place; the caller sees the result
    // only through the returned channel.
    plugin.process(block, AudioPlayhead());
    return firstChannel(block);
  }

  // The plug-in takes the value with the next block and reports its latency through its own
  // message thread and then ours.
  void setLatency(int samples) {
    // The parameter runs from 0 to 1 with 4096 samples at its top, so 512 samples are set as
    // 0.125.
    plugin.setParameter("latency", float(samples) / 4096.0f);
    run(constantBlock(0.0f));
    // The report needs this thread to dispatch messages, so the wait pumps the queue and does not
    // just sleep. It ends as soon as the latency matches and gives up after 200 rounds.
    for (int i = 0; i < 200 && plugin.getLatency() != samples; ++i) dispatchMessages(10);
    ASSERT_EQ(plugin.getLatency(), samples);
  }

  // Declared before the plug-in, so it is destroyed after it and still captures what the plug-in
  // logs on its way out.
  LogCapture log;
  Plugin plugin{"7"};
};

TEST_F(PluginTest, LoadsTsoGainWithItsParametersAsExternalOnes) {
  const LoadPluginResult result = loadTsoGain();
  ASSERT_TRUE(result.pluginId.has_value());
  EXPECT_FALSE(result.pluginId->isNull());
  EXPECT_EQ(*result.pluginId, plugin.getPluginId());
  EXPECT_EQ(result.description.fileOrIdentifier, tsoGain().fileOrIdentifier);
  ASSERT_TRUE(result.parameterLayout.has_value());
  EXPECT_TRUE(plugin.isLoaded());
  EXPECT_EQ(plugin.getNumChannels(), 2);
  // The log name is the plug-in's name and the first 8 characters of its id, which tells two
  // instances of one plug-in apart.
  EXPECT_EQ(plugin.logName(), "TsoGain-" + plugin.getPluginId().toDashedString().substring(0, 8));

  for (const auto& [name, defaultValue] : {std::pair{"gain", 0.5f}, std::pair{"latency", 0.0f}}) {
    SCOPED_TRACE(name);
    // Looks in the layout handed out with the result, which is separate from asking the plug-in
    // itself as done below.
    const Parameter* parameter = result.parameterLayout->findParameterByName(name);
    ASSERT_NE(parameter, nullptr);
    EXPECT_EQ(parameter->type, Parameter::Type::External);
    EXPECT_EQ(parameter->min, 0.0f);
    EXPECT_EQ(parameter->max, 1.0f);
    EXPECT_NEAR(parameter->getValue(), defaultValue, 1e-6);
    EXPECT_NE(parameter->pluginParameter, nullptr);
    // One lookup goes by name and the other by id, and both must give the same object, not just an
    // equal one.
    EXPECT_EQ(plugin.findParameter(name), plugin.getParameterLayout()->findParameter(parameter->id));
  }
  EXPECT_EQ(log.count("Loading plugin: "), 1);
  EXPECT_EQ(log.count("Loading plugin " + tsoGain().fileOrIdentifier + " succes (" + plugin.logName() + ") (for lane 7)"), 1);
  EXPECT_EQ(log.count("ERROR"), 0);
}

TEST_F(PluginTest, ProcessesInputTimesGainOnceEnabled) {
  loadTsoGain();
  // Bypassed after loading: the block passes (delayed by the plug-in's latency of 0).
  EXPECT_EQ(run(constantBlock(0.8f))[1000], 0.8f);
  // From here the gain applies: 0.8 times the default 0.5 is 0.4, and after the change to 0.25 it
  // is 0.2.
  plugin.enableProcessing(true);
  EXPECT_FLOAT_EQ(run(constantBlock(0.8f))[1000], 0.4f);
  plugin.setParameter("gain", 0.25f);
  // The wrapper's own parameter shows the new value at once, before a block has carried it through
  // the plug-in.
  EXPECT_FLOAT_EQ(plugin.findParameter("gain")->getValue(), 0.25f);
  EXPECT_FLOAT_EQ(run(constantBlock(0.8f))[1000], 0.2f);
  // A block shorter than the plug-in's buffer is processed as its start.
  const std::vector<float> shortBlock = run(constantBlock(0.8f, 300));
  EXPECT_EQ(shortBlock.size(), 300u);
  // Index 299 is the last frame of the short block, so the gain reached its end.
  EXPECT_FLOAT_EQ(shortBlock[299], 0.2f);
  EXPECT_GT(plugin.getProcessLoad(), 0.0);
}

TEST_F(PluginTest, ALatencyChangeIsReportedAndCompensated) {
  loadTsoGain();
  plugin.enableProcessing(true);
  setLatency(512);
  run(constantBlock(0.0f));
  // The line goes through the real-time slots, which the logger's own thread may be writing out.
  const juce::String changed = "Plugin " + plugin.logName() + " latency changed to 512 (for lane 7)";
  // Waits up to 200 times 10 ms for the line, and the exact count after the loop also catches a
  // line written twice.
  for (int i = 0; i < 200 && log.count(changed) == 0; ++i) juce::Thread::sleep(10);
  EXPECT_EQ(log.count(changed), 1);

  // Processing: the plug-in delays by its latency.
  std::vector<float> out = run(impulseBlock(100));
  // The impulse at 100 comes out at 100 + 512 = 612, scaled by the default gain of 0.5. Silence at
  // 100 shows that no dry signal is mixed in.
  EXPECT_FLOAT_EQ(out[612], 0.5f);
  EXPECT_EQ(out[100], 0.0f);

  // Bypassed: the bypass delay keeps the lane 512 samples late, unscaled.
  plugin.enableProcessing(false);
  out = run(impulseBlock(100));
  EXPECT_EQ(out[612], 1.0f);
  EXPECT_EQ(out[100], 0.0f);

  // Beside a dry lane, the compensator aligns both.
  LatencyCompensator compensator;
  // The longest latency is 512, so lane 1 gets no further delay and lane 2 gets 512 samples. The
  // latencies have to be announced before the lanes are processed.
  compensator.initializeProcessBlock({{1, plugin.getLatency()}, {2, 0}});
  auto laneWithPlugin = impulseBlock(100);
  auto dryLane = impulseBlock(100);
  plugin.process(laneWithPlugin, AudioPlayhead());
  compensator.processLane(1, laneWithPlugin);
  compensator.processLane(2, dryLane);
  // The plug-in is still bypassed here, hence 1.0 and not 0.5: its own delay puts the impulse at
  // 612.
  EXPECT_EQ(laneWithPlugin.getSample(0, 612), 1.0f);
  EXPECT_EQ(dryLane.getSample(0, 612), 1.0f);
}

TEST_F(PluginTest, BypassKeepsTheDelayAndReenablingResetsThePlugIn) {
  loadTsoGain();
  plugin.enableProcessing(true);
  // Long enough that an impulse late in one block of 2048 frames comes out in the next.
  setLatency(1000);
  run(constantBlock(0.0f));
  // The plug-in holds the impulse for 1000 samples, into the next block.
  for (float sample : run(impulseBlock(2000))) ASSERT_EQ(sample, 0.0f);
  // Bypassed, the lane stays 1000 samples late: the impulse comes out of the bypass delay.
  plugin.enableProcessing(false);
  std::vector<float> out = run(constantBlock(0.0f));
  // The impulse went in at 2000 and is due at 3000, which is 3000 - 2048 = 952 in this block. It
  // entered while the plug-in was enabled, so the bypass delay has to be fed during normal
  // processing too; otherwise switching over would leave a gap.
  EXPECT_EQ(out[952], 1.0f);
  // Enabled again, the plug-in starts from a reset: nothing of the impulse is left in it.
  plugin.enableProcessing(true);
  // The impulse went into the plug-in before the bypass, and any remainder of it would show up as
  // a sample other than 0.
  out = run(constantBlock(0.0f));
  for (float sample : out) ASSERT_EQ(sample, 0.0f);
}

TEST_F(PluginTest, BlocksOfOtherShapesPassUnchangedWithTheirErrors) {
  loadTsoGain();
  run(constantBlock(0.0f));
  // The bypass path reports even a shorter block as a wrong size, and the samples still pass
  // through unchanged.
  EXPECT_EQ(run(constantBlock(0.3f, 1024))[10], 0.3f);  // bypassed
  EXPECT_EQ(log.count("Incorrect buffer size detected 2:1024"), 1);

  plugin.enableProcessing(true);
  // 4096 frames exceed the plug-in's buffer of 2048. The block is left alone as a whole: 0.3 stays
  // 0.3 and is not halved by the gain, not even in its first part.
  EXPECT_EQ(run(constantBlock(0.3f, 4096))[10], 0.3f);
  EXPECT_EQ(log.count("Plugin::process - plugin and local buffer bufferSize does not match : 2048, 4096, " +
                      plugin.logName() + " (for lane 7)"),
            1);
  // Same rule for channels: a third one that the plug-in has no room for makes the whole block
  // pass.
  EXPECT_EQ(run(constantBlock(0.3f, 2048, 3))[10], 0.3f);
  EXPECT_EQ(log.count("Plugin::process - plugin and local buffer channels do not match : 2, 3, "), 1);
}

TEST_F(PluginTest, AFailedLoadKeepsTheLoadedPlugIn) {
  const LoadPluginResult first = loadTsoGain();
  // Enabled before the failing load, so the last check can tell that the old plug-in still works
  // and was not put back into bypass.
  plugin.enableProcessing(true);
  juce::PluginDescription missing = tsoGain();
  missing.fileOrIdentifier = "/nonexistent/Missing.vst3";
  // The error still names TsoGain with this field empty, so that text comes from elsewhere in the
  // description.
  missing.descriptiveName = "";
  const LoadPluginResult failed = plugin.loadPlugin(missing, std::nullopt);
  EXPECT_FALSE(failed.succeeded());
  EXPECT_FALSE(failed.pluginId.has_value());
  EXPECT_TRUE(failed.errorMessage.endsWith(" (TsoGain, VST3, '/nonexistent/Missing.vst3')")) << failed.errorMessage;
  EXPECT_EQ(log.count("Audio plugin format manager failed to load the plugin!"), 1);
  // The returned error can span several lines, so just its first line is looked up in the log.
  EXPECT_EQ(log.count("PluginResult::error " + failed.errorMessage.upToFirstOccurrenceOf("\n", false, false)), 1);

  EXPECT_TRUE(plugin.isLoaded());
  EXPECT_EQ(plugin.getPluginId(), *first.pluginId);
  // 0.8 times 0.5 from the very first sample: the old instance kept its gain, its enabled state
  // and its latency of 0.
  EXPECT_FLOAT_EQ(run(constantBlock(0.8f))[0], 0.4f);
}

TEST_F(PluginTest, ReloadingWithTheLoadedIdReplacesThePlugInAndKeepsTheId) {
  const juce::Uuid id = *loadTsoGain().pluginId;
  // Moves the gain away from its default, so that finding 0.5 after the reload proves a new
  // instance and not the old one kept.
  plugin.setParameter("gain", 0.1f);
  const LoadPluginResult again = loadTsoGain(id);
  EXPECT_EQ(*again.pluginId, id);
  EXPECT_NEAR(plugin.findParameter("gain")->getValue(), 0.5f, 1e-6);  // a fresh instance
  // Counted before the explicit unload() below, so the single line belongs to the reload, which
  // unloads the old instance itself.
  EXPECT_EQ(log.count("Unloading plugin: TsoGain-"), 1);
  // Unloading clears the identity as well as the instance: the id is null, the layout pointer is
  // null and the log name is empty. Pointers into the former layout must not be used past this
  // point.
  plugin.unload();
  EXPECT_FALSE(plugin.isLoaded());
  EXPECT_TRUE(plugin.getPluginId().isNull());
  EXPECT_EQ(plugin.getParameterLayout(), nullptr);
  EXPECT_EQ(plugin.getLatency(), 0);
  EXPECT_EQ(plugin.logName(), "");
}

TEST_F(PluginTest, UnloadsUnderTheGateWhileAnotherThreadProcesses) {
  loadTsoGain();
  plugin.enableProcessing(true);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    auto block = constantBlock(0.5f);
    while (!stop.load()) {
      // Taken anew for every block, so the gate is free between blocks and the unload can get in.
      // Held around the whole loop, it would never be released.
      LaneGate::ProcessingScope scope(plugin.getGate());
      // A scope that was not granted converts to false. The block is then skipped, and the loop
      // tries again without touching the plug-in.
      if (!scope) continue;
      plugin.process(block, AudioPlayhead());
      blocks.fetch_add(1);
    }
  });
  while (blocks.load() < 20) std::this_thread::yield();
  plugin.unload();
  EXPECT_FALSE(plugin.isLoaded());
  // Another 20 blocks after the unload show that the gate opened again and that process() copes
  // with no plug-in loaded.
  const int after = blocks.load();
  while (blocks.load() < after + 20) std::this_thread::yield();
  stop.store(true);
  audio.join();
  EXPECT_EQ(log.count("Cannot unload"), 0);
}

TEST_F(PluginTest, UnloadIsRefusedWhileABlockKeepsTheLaneBusy) {
  // The plug-in of a lane answers to the lane's gate, not its own.
  LaneGate laneGate;
  // Set before loading, so that the unload below asks the gate which the other thread is holding.
  plugin.setLaneGate(laneGate);
  EXPECT_EQ(&plugin.getGate(), &laneGate);
  loadTsoGain();
  // Two one-way signals: "inside" tells the test that the block holds the gate, "leave" lets the
  // block end. They fix the order without relying on sleeps.
  std::promise<void> inside, leave;
  std::thread block([&] {
    LaneGate::ProcessingScope scope(laneGate);
    inside.set_value();
    leave.get_future().wait();
  });
  inside.get_future().wait();
  // Has to give up by itself, because the block is released only on the next line. An unload that
  // waited without limit would hang the test here.
  plugin.unload();
  leave.set_value();
  block.join();
  EXPECT_TRUE(plugin.isLoaded());
  EXPECT_EQ(log.count("Cannot unload the plugin, the lane stays busy (" + plugin.logName() + ") (for lane 7)"), 1);
}

TEST_F(PluginTest, TheHostSideSetIgnoresChangesRightAfterThePlugInsOwn) {
  loadTsoGain();
  std::vector<std::pair<juce::Uuid, float>> reported;
  // Collects the changes that come from the plug-in. The host's own sets further down must not
  // land here, or each would echo back to its sender.
  plugin.onParameterChanged = [&](const juce::Uuid& id, const Parameter& parameter) {
    reported.emplace_back(id, parameter.getValue());
  };
  Parameter* gain = plugin.findParameter("gain");
  // The plug-in itself changes its gain (as its editor would).
  gain->pluginParameter->setValueNotifyingHost(0.75f);
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].first, plugin.getPluginId());
  EXPECT_FLOAT_EQ(reported[0].second, 0.75f);
  EXPECT_GT(gain->lastPluginChangeMs.load(), 0.0);

  // Comes right after the plug-in's own change and is dropped, so a control the user is moving in
  // the editor is not pulled back by an older value from the host.
  plugin.setParameter("gain", 0.2f);
  EXPECT_FLOAT_EQ(gain->getValue(), 0.75f);
  // The stamp is moved back in time instead of waiting. After 100 ms a set is still dropped and
  // after 300 ms it is taken, so the limit lies between the two.
  gain->lastPluginChangeMs.store(juce::Time::getMillisecondCounterHiRes() - 100.0);
  plugin.setParameter("gain", 0.2f);
  EXPECT_FLOAT_EQ(gain->getValue(), 0.75f);
  gain->lastPluginChangeMs.store(juce::Time::getMillisecondCounterHiRes() - 300.0);
  plugin.setParameter("gain", 0.2f);
  EXPECT_FLOAT_EQ(gain->getValue(), 0.2f);
  // The accepted set clears the stamp, so the next one, 0.3, is taken at once.
  EXPECT_EQ(gain->lastPluginChangeMs.load(), 0.0);
  plugin.setParameter("gain", 0.3f);
  EXPECT_FLOAT_EQ(gain->getValue(), 0.3f);
  // The value has to reach the hosted parameter as well as the wrapper's copy of it.
  EXPECT_FLOAT_EQ(gain->pluginParameter->getValue(), 0.3f);

  // Values beyond the parameter's range of 0 to 1 are clamped and not refused.
  plugin.setParameter("gain", 2.0f);
  EXPECT_EQ(gain->getValue(), 1.0f);
  plugin.setParameter("nope", 0.5f);
  EXPECT_EQ(log.count("No such parameter exists: \"nope\" (" + plugin.logName() + ") (for lane 7)"), 1);

  // Off the message thread the plug-in's own change is not taken.
  std::thread([&] { gain->pluginParameter->setValueNotifyingHost(0.1f); }).join();
  // Still the one entry from the start: neither the sets from the host nor the change on the other
  // thread called back.
  EXPECT_EQ(reported.size(), 1u);
}

TEST(PluginLoad, RefusesInstrumentsExceptLoopcloud) {
  LogCapture log;
  // An empty lane name leaves out the "(for lane ...)" suffix, which the last check of this test
  // confirms.
  Plugin plugin("");
  juce::PluginDescription instrument;
  instrument.isInstrument = true;
  instrument.descriptiveName = "Big Synth";
  instrument.pluginFormatName = "VST3";
  // The exception goes by the exact name, so lower-case "loopcloud" is refused like any other
  // instrument.
  for (const auto& [name, refused] : {std::pair{"Loopcloud", false}, std::pair{"loopcloud", true}, std::pair{"Synth", true}}) {
    SCOPED_TRACE(name);
    instrument.name = name;
    const LoadPluginResult result = plugin.prepareLoadResult(instrument, juce::Uuid());
    EXPECT_EQ(result.succeeded(), !refused);
    if (refused) {
      EXPECT_EQ(result.errorMessage,
                "Plugin format not supported. Tessaro does not support instruments, only audio effects.\nBig Synth (VST3)");
    }
  }
  instrument.name = "Synth";
  // The full load applies the same refusal. Only the first line is compared because details about
  // the plug-in follow it.
  EXPECT_EQ(plugin.loadPlugin(instrument, std::nullopt).errorMessage.upToFirstOccurrenceOf("\n", false, false),
            "Plugin format not supported. Tessaro does not support instruments, only audio effects.");
  EXPECT_EQ(log.count("(for lane"), 0);
}

TEST(PluginLoad, AnEmptyDescriptionFailsItsChecks) {
  LogCapture log;
  Plugin plugin("2");
  const std::int64_t before = tessaro::failedCheckCount();
  // Carries an error but no description, as after a failed load. The message is kept and gets the
  // empty name, format and path appended: "(, , '')".
  LoadPluginResult pending;
  pending.errorMessage = "no format";
  EXPECT_EQ(plugin.finalizeLoadPlugin(pending, nullptr).errorMessage, "no format (, , '')");
  // One failure for the empty description and one for the empty file or identifier.
  EXPECT_EQ(tessaro::failedCheckCount() - before, 2);
  EXPECT_EQ(log.count("Plugin description is empty: "), 1);
  EXPECT_EQ(log.count("File or identifier is empty: "), 1);

  LoadPluginResult offThread;
  // A plain thread is not the message thread, so the valid instance is refused for that reason
  // alone. The join comes before the result is read, as the thread writes it by reference.
  std::thread([&] { offThread = plugin.finalizeLoadPlugin(LoadPluginResult(), FakePluginInstance::stereo()); }).join();
  EXPECT_EQ(offThread.errorMessage, "not called from the main thread");
  EXPECT_EQ(log.count("PluginResult::error not called from the main thread (for lane 2)"), 1);
}

// Layout rules of the stand-ins.
bool symmetricStereoOnly(const juce::AudioProcessor::BusesLayout& layout) {
  // Looks at the main buses only, so a side chain of any width neither helps nor hurts.
  return layout.getMainInputChannelSet() == juce::AudioChannelSet::stereo() &&
         layout.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}
bool monoOnly(const juce::AudioProcessor::BusesLayout& layout) {
  return layout.getMainInputChannelSet() == juce::AudioChannelSet::mono() &&
         layout.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
}

// An empty error means the plug-in must load. The mono cases separate what a plug-in starts with
// from what it can do: one that starts as 1:1 but agrees to stereo is switched over and accepted,
// one that insists on mono is refused. The numbers in brackets are the input and output channels,
// so an effect without input reads [0:2].
TEST(PluginLoad, AcceptsOnlyWhatRunsAsAStereoEffect) {
  using Buses = FakePluginInstance::Buses;
  const auto mono = juce::AudioChannelSet::mono();
  const auto stereo = juce::AudioChannelSet::stereo();
  struct Case {
    const char* label;
    Buses buses;
    FakePluginInstance::LayoutRule rule;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"stereo with a side chain", Buses().withInput("In", stereo).withInput("Side", stereo).withOutput("Out", stereo),
       [](const auto&) { return true; }, ""},
      {"stereo input only with a stereo output", Buses().withInput("In", mono).withOutput("Out", mono),
       symmetricStereoOnly, ""},
      {"the same with a side chain", Buses().withInput("In", mono).withInput("Side", mono).withOutput("Out", mono),
       symmetricStereoOnly, ""},
      {"mono only", Buses().withInput("In", mono).withOutput("Out", mono), monoOnly,
       "Plugin does not support stereo. Tessaro only supports stereo effect plugins.\nFake (Fake) [1:1]"},
      {"mono only with a side chain", Buses().withInput("In", mono).withInput("Side", mono).withOutput("Out", mono),
       monoOnly, "Plugin does not support stereo. Tessaro only supports stereo effect plugins.\nFake (Fake) [1:1]"},
      {"no input", Buses().withOutput("Out", stereo), [](const auto&) { return true; },
       "Plugin does not support stereo. Tessaro only supports stereo effect plugins.\nFake (Fake) [0:2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture log;
    Plugin plugin("1");
    const juce::String expected(c.error);
    LoadPluginResult pending;
    pending.description = FakePluginInstance::describe();
    const LoadPluginResult result =
        plugin.finalizeLoadPlugin(pending, std::make_unique<FakePluginInstance>(c.buses, c.rule));
    EXPECT_EQ(result.errorMessage, expected);
    EXPECT_EQ(plugin.isLoaded(), expected.isEmpty());
    if (!plugin.isLoaded()) {
      // A refusal also writes the bus arrangement to the log, so the reason can be read there.
      EXPECT_GT(log.count("Output Bus 0\t: "), 0);
    }
  }
}

// Eight parameters go in and five come out: "Internal", the MIDI CC one and the second "level" id
// are dropped. "internal" in lower case stays, since that filter minds the case.
TEST(PluginLoad, BuildsTheLayoutFromTheUsableParameters) {
  LogCapture log;
  auto fake = FakePluginInstance::stereo();
  using juce::ParameterID;
  fake->add(std::make_unique<juce::AudioParameterFloat>(ParameterID{"level", 1}, "level", 0, 1, 0.3f));
  fake->add(std::make_unique<juce::AudioParameterFloat>(ParameterID{"internal", 1}, "Internal", 0, 1, 0));
  fake->add(std::make_unique<juce::AudioParameterFloat>(ParameterID{"cc", 1}, "MIDI CC 12", 0, 1, 0));
  fake->add(std::make_unique<juce::AudioParameterFloat>(ParameterID{"lower", 1}, "internal", 0, 1, 0));
  juce::StringArray manyChoices;
  for (int i = 0; i < 20000; ++i) manyChoices.add(juce::String(i));
  fake->add(std::make_unique<juce::AudioParameterChoice>(ParameterID{"big", 1}, "big", manyChoices, 0));
  fake->add(std::make_unique<juce::AudioParameterBool>(ParameterID{"on", 1}, "on", true));
  fake->add(std::make_unique<juce::AudioParameterChoice>(ParameterID{"mode", 1}, "mode", juce::StringArray{"A", "B", "C"}, 1));
  fake->add(std::make_unique<juce::AudioParameterFloat>(ParameterID{"level", 1}, "level again", 0, 1, 0.9f));

  const ParameterLayout layout = Plugin::buildParameterLayout(*fake);
  ASSERT_EQ(layout.size(), 5u);
  EXPECT_EQ(layout.getParameter(0)->id, "level");
  EXPECT_EQ(layout.getParameter(0)->name, "level");
  EXPECT_FLOAT_EQ(layout.getParameter(0)->defaultValue, 0.3f);
  EXPECT_FALSE(layout.getParameter(0)->numSteps.has_value());
  // Dropped parameters leave no gap, so the fourth one added has index 1.
  EXPECT_EQ(layout.getParameter(1)->name, "internal");
  // A huge number of steps is logged but does not cost the parameter its place or its step count.
  EXPECT_EQ(layout.findParameter("big")->numSteps, 20000);
  EXPECT_EQ(layout.findParameter("on")->numSteps, 2);
  // A switch has two steps but no option texts; those come with the choice parameter only.
  EXPECT_TRUE(layout.findParameter("on")->options.isEmpty());
  EXPECT_EQ(layout.findParameter("mode")->numSteps, 3);
  EXPECT_EQ(layout.findParameter("mode")->options, juce::StringArray({"A", "B", "C"}));
  EXPECT_EQ(layout.findParameter("Internal"), nullptr);
  EXPECT_EQ(log.count("Parameter has an invalid number of steps: 20000 (big), isDiscrete=1,  isBoolean=0,  isChoice=1,  "
                      "isMetaParameter=0,  isAutomatable=1"),
            1);
  EXPECT_EQ(log.count("attempting to add a duplicate parameter to the parameter layout (level)"), 1);
}

TEST(PluginSlowBlocks, TheFirstIsReportedAtOnceAndLaterOnesCountedForTheNextReport) {
  LogCapture log;
  Plugin plugin("3");
  auto fake = FakePluginInstance::stereo();
  // Ownership moves into the plug-in below. This pointer stays usable because the plug-in keeps
  // the instance for the rest of the test.
  FakePluginInstance* slow = fake.get();
  LoadPluginResult pending;
  pending.description = FakePluginInstance::describe();
  ASSERT_TRUE(plugin.finalizeLoadPlugin(pending, std::move(fake)).succeeded());
  plugin.enableProcessing(true);
  // Half of 46 ms is 23 ms, so a pause of 30 ms makes each block slow whatever the machine's
  // speed.
  slow->pause = 30ms;  // more than half of the 46 ms that 2048 frames last at 44100 Hz
  auto block = constantBlock(0.1f);
  for (int i = 0; i < 3; ++i) plugin.process(block, AudioPlayhead());
  // Being slow does not bypass the plug-in; all three blocks reached it.
  EXPECT_EQ(slow->blocks, 3);
  // The report goes out with the first slow block, hence "1 block(s)" although three follow one
  // another.
  EXPECT_EQ(log.count("[Plugin::process] A single plugin spent more than half of the available audio processing time "
                      "in 1 block(s), the slowest "),
            1);
  EXPECT_EQ(log.count("us: " + plugin.logName() + " (for lane 3)"), 1);
  // Matches the report whatever its block count, so blocks two and three have written no line of
  // their own.
  EXPECT_EQ(log.count("A single plugin spent"), 1);
}

}  // namespace
