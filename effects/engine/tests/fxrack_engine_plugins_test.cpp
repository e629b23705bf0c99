// The engine's plug-in operations without a host and with the real plug-in host program: finding
// the plug-in to load (list, saved description, scan in the helper), loading into a lane, a quiet
// sine halved by TsoGain against a lane without plug-ins, state, the gate rules of the batch and
// the processing switch, and host starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/playback/tests/log_capture.h"
#include "testing/paths/test_folders.h"

namespace {

// Tests that start a real host need TSO_OUT_DIR to name the folder that holds the host program.
juce::File program() { return juce::File(juce::String(std::getenv("TSO_OUT_DIR"))).getChildFile("Tessaro Plugin Host"); }
juce::File bundle(const char* name) { return juce::File((test_folders::tests() / "vst3").string()).getChildFile(name); }

// The random number in the name keeps concurrent runs out of each other's folders, and the folder
// goes with everything in it when the object does.
class TempFolder {
 public:
  TempFolder()
      : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("tso-engine-plugins-" + juce::String(juce::Random::getSystemRandom().nextInt64()))) {
    file.createDirectory();
  }
  ~TempFolder() { file.deleteRecursively(); }
  const juce::File file;
};

// The plug-in list lives in a folder of the test's own.
class ScanDirectory {
 public:
  ScanDirectory() { tessaro::pluginScanDirectory().set(folder.file); }
  // The destructor body runs before the folder member is destroyed, so the setting stops naming
  // the folder before it is deleted. The setting is cleared, not put back to an earlier value.
  ~ScanDirectory() { tessaro::pluginScanDirectory().set(juce::File()); }
  TempFolder folder;
};

// The phase runs on from block to block: block 0 ends at sample 2047 and block 1 starts at 2048,
// so there is no jump at the seam. Both channels carry the same signal.
juce::AudioBuffer<float> sineBlock(int blockIndex) {
  juce::AudioBuffer<float> block(2, 2048);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 2048; ++i)
      block.setSample(c, i, 0.05f * std::sin(float(blockIndex * 2048 + i) * 0.05f));
  return block;
}

FxrackEngine::PluginHostSettings hostSettings(const juce::String& path) {
  FxrackEngine::PluginHostSettings settings;
  // Only helperPath is set, because startPluginHost copies it over the config's own host path.
  settings.helperPath = path;
  settings.config.pingIntervalMs = 50;
  settings.config.idleExitMs = 0;
  settings.config.maxLanes = 4;
  return settings;
}

TEST(FxrackEnginePlugins, WithoutAHostLoadsAreRefused) {
  const ScanDirectory scanDirectory;
  FxrackEngine engine;
  const LogCapture log;
  juce::PluginDescription wanted;
  wanted.name = "TsoGain";
  wanted.pluginFormatName = "VST3";
  // The missing host is reported before the list is searched, so the message is not the one for an
  // unknown plug-in.
  EXPECT_EQ(engine.findPluginToLoad(wanted, "", "3").errorMessage, "The plugin host is not running");
  // The lane label appears in the log line but not in errorMessage.
  EXPECT_EQ(log.count("PluginResult::error The plugin host is not running (for lane 3)"), 1);
  EXPECT_EQ(engine.loadPlugin(9, wanted, std::nullopt).errorMessage, "The plugin host is not running");
  // Only lane 9 exists: loadPlugin made it before it was refused, while findPluginToLoad took "3"
  // merely as a label.
  EXPECT_EQ(engine.getLaneCount(), 1u);
  EXPECT_EQ(engine.getParameterLayout(9, Fxrack::ProcessingType::Plugin), nullptr);
  EXPECT_NE(engine.getParameterLayout(9, Fxrack::ProcessingType::EffectBlock), nullptr);
}

TEST(FxrackEnginePlugins, BatchesAndTheProcessingSwitchKeepTheGateRules) {
  FxrackEngine engine;
  // The three entries show three outcomes within one batch: 0.5 is taken as given, the unknown
  // name is passed over without stopping the rest, and 2.0 is limited to 1.0.
  engine.setParameter(2, std::vector<FxrackEngine::ParameterChange>{
                             {"track_compressor_amount", 0.5f}, {"nothing", 1.0f}, {"effect_block_dry_wet", 2.0f}});
  EXPECT_FLOAT_EQ(engine.getParameterValue(2, juce::Uuid::null(), "track_compressor_amount"), 0.5f);
  EXPECT_FLOAT_EQ(engine.getParameterValue(2, juce::Uuid::null(), "effect_block_dry_wet"), 1.0f);

  // The batch above has made lane 2, so it has a gate to find.
  const std::shared_ptr<LaneGate> gate = engine.findLaneGate(2);
  ASSERT_TRUE(gate->beginStructuralChange());
  const LogCapture log;
  engine.setParameter(2, std::vector<FxrackEngine::ParameterChange>{{"track_compressor_amount", 0.0f}});
  // The refused batch left the value at 0.5 instead of 0.0, and the value can be read although the
  // gate is closed.
  EXPECT_FLOAT_EQ(engine.getParameterValue(2, juce::Uuid::null(), "track_compressor_amount"), 0.5f);
  // juce::Uuid() makes a new random id that no plug-in has, so this message shows that the gate is
  // checked before the plug-in is looked up.
  EXPECT_EQ(engine.enablePluginProcessing(2, juce::Uuid(), true).errorMessage,
            "The lane is busy with a structural change");
  // The one line comes from the refused processing switch; the dropped batch logs nothing.
  EXPECT_EQ(log.count("(for lane 2)"), 1);
  gate->endStructuralChange();
}

TEST(FxrackEnginePlugins, AFailedHostStartKeepsNoHostAndALaterStartAttachesEveryLane) {
  FxrackEngine engine;
  engine.prepareLanes({0, 1});
  {
    const LogCapture log;
    // No program exists at this path, so the start must return an error text.
    EXPECT_NE(engine.startPluginHost(hostSettings("/nowhere/Tessaro Plugin Host")), "");
    EXPECT_EQ(log.count("The plugin host did not start: "), 1);
  }
  EXPECT_EQ(engine.getPluginHost(), nullptr);
  EXPECT_EQ(engine.getPluginScanHelper(), nullptr);
  ASSERT_EQ(engine.startPluginHost(hostSettings(program().getFullPathName())), "");
  EXPECT_TRUE(engine.getOrCreateFxrackInstance(0)->hasHostConnection());
  EXPECT_TRUE(engine.getOrCreateFxrackInstance(1)->hasHostConnection());
  // Lanes 0 and 1 were there before the start and were attached by it; lane 2 is made by this call
  // and has to receive the running host as it is made.
  EXPECT_TRUE(engine.getOrCreateFxrackInstance(2)->hasHostConnection());
  const std::shared_ptr<tessaro::PluginHost> host = engine.getPluginHost();
  // The path is of no account here: with a host running, the call returns before it reads the
  // settings, and the host stays the same object.
  EXPECT_EQ(engine.startPluginHost(hostSettings("/other")), "");
  EXPECT_EQ(engine.getPluginHost(), host);
  ASSERT_NE(engine.getPluginScanHelper(), nullptr);
  EXPECT_EQ(engine.getPluginScanHelper()->timeout, 60000);
}

TEST(FxrackEnginePlugins, FindsScansLoadsAndProcessesARealPlugin) {
  const ScanDirectory scanDirectory;
  FxrackEngine engine;
  ASSERT_EQ(engine.startPluginHost(hostSettings(program().getFullPathName())), "");
  juce::PluginDescription wanted;
  wanted.name = "TsoGain";
  wanted.pluginFormatName = "VST3";
  EXPECT_EQ(engine.findPluginToLoad(wanted, "", "0").errorMessage,
            "Cannot find plugin with name 'TsoGain' and format 'VST3'");
  // Saved text that is not XML ends in the same error as no saved text.
  EXPECT_EQ(engine.findPluginToLoad(wanted, "<not xml", "0").errorMessage,
            "Cannot find plugin with name 'TsoGain' and format 'VST3'");

  // Not listed: the saved description, completed by a scan in the helper program.
  juce::PluginDescription saved = wanted;
  // The saved description has a path but no unique id, so the id checked below can only come from
  // the scan.
  saved.fileOrIdentifier = bundle("TsoGain.vst3").getFullPathName();
  const LogCapture log;
  const LoadPluginResult found = engine.findPluginToLoad(wanted, saved.createXml()->toString(), "0");
  ASSERT_EQ(found.errorMessage, "");
  EXPECT_EQ(log.count("Plugin not in the scan list, loading it from its saved description: "), 1);
  EXPECT_NE(found.description.uniqueId, 0);
  // Finding a plug-in does not load it, so there is no instance id yet.
  EXPECT_FALSE(found.pluginId.has_value());
  // Now listed: found without the saved description.
  EXPECT_EQ(engine.findPluginToLoad(wanted, "", "0").description.uniqueId, found.description.uniqueId);

  const LoadPluginResult loaded = engine.loadPlugin(0, found.description, std::nullopt);
  ASSERT_EQ(loaded.errorMessage, "");
  ASSERT_TRUE(loaded.pluginId.has_value());
  ASSERT_TRUE(engine.enablePluginProcessing(0, *loaded.pluginId, true).succeeded());

  // Offline, so that each block comes back from the host before processAudio returns.
  engine.setOfflineRender(true);
  // Lane 1 gets the same input and has no plug-in, so the comparison leaves out whatever the lanes
  // themselves do to the sound. A step of 61 checks 34 samples of each block.
  for (int index = 0; index < 3; ++index) {
    juce::AudioBuffer<float> withPlugin = sineBlock(index);
    juce::AudioBuffer<float> without = sineBlock(index);
    engine.processAudio(0, withPlugin, AudioPlayhead());
    engine.processAudio(1, without, AudioPlayhead());
    for (int i = 0; i < 2048; i += 61)
      ASSERT_NEAR(withPlugin.getSample(0, i), 0.5f * without.getSample(0, i), 1e-5f) << index << " " << i;
  }

  const GetPluginStateResult state = engine.getPluginState(0, *loaded.pluginId);
  ASSERT_EQ(state.errorMessage, "");
  // The state just read is written back unchanged, which must be accepted.
  EXPECT_TRUE(engine.setPluginState(0, *loaded.pluginId, state.state).succeeded());
  EXPECT_TRUE(engine.removePlugin(0, *loaded.pluginId).succeeded());
  // The first removal took the id out of the lane, so the second finds nothing to remove.
  EXPECT_FALSE(engine.removePlugin(0, *loaded.pluginId).succeeded());
}

}  // namespace
