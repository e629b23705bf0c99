// The engine's Loopcloud slot on a virtual display: found by name in the VST3 folders of a HOME of
// the test's own, loaded into this process, switched on and shown on every open, run on blocks with
// the output gain after it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/engine/fxrack_engine.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/playback/plugin_editor_windows.h"
#include "effects/playback/tests/log_capture.h"
#include "effects/pluginhost/pluginlist/plugin_list.h"
#include "effects/pluginhost/pluginlist/tests/plugin_list_test_support.h"
#include "effects/pluginhost/vst3/vst3_factory_check.h"
#include "testing/paths/test_folders.h"

namespace {

// Makes a folder with a random name on construction and deletes it with its contents on
// destruction, so parallel or repeated runs do not meet each other's files.
class TempFolder {
 public:
  TempFolder()
      : file(juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getChildFile("tso-loopcloud-" + juce::String(juce::Random::getSystemRandom().nextInt64()))) {
    file.createDirectory();
  }
  ~TempFolder() { file.deleteRecursively(); }
  const juce::File file;
};

class LoopcloudSlot : public ::testing::Test {
 protected:
  // Runs before the test's body, so an engine built there already sees this test's HOME and
  // plug-in list folder.
  void SetUp() override {
    ::setenv("HOME", home.file.getFullPathName().toRawUTF8(), 1);
    tessaro::pluginScanDirectory().set(scanDirectory.file);
    PluginEditorWindows::setHidden(false);
  }
  // gtest calls this before it destroys the fixture, so the setting lets go of the scan folder
  // before that folder is deleted.
  void TearDown() override { tessaro::pluginScanDirectory().set(juce::File()); }

  // Called only by the test that needs the real bundle; the others start with an empty HOME. A
  // failing ASSERT leaves this helper, not the test that called it.
  void installLoopcloud() {
    home.file.getChildFile(".vst3").createDirectory();
    ASSERT_TRUE(juce::File((test_folders::tests() / "vst3").string())
                    .getChildFile("Loopcloud.vst3")
                    .createSymbolicLink(home.file.getChildFile(".vst3/Loopcloud.vst3"), true));
  }

  // With every input sample at 1, an output sample reads directly as the gain that was applied.
  static juce::AudioBuffer<float> ones() {
    juce::AudioBuffer<float> block(2, 2048);
    for (int c = 0; c < 2; ++c) juce::FloatVectorOperations::fill(block.getWritePointer(c), 1.0f, 2048);
    return block;
  }

  TempFolder home;
  TempFolder scanDirectory;
};

TEST_F(LoopcloudSlot, OutputIsSilentUntilAVolumeOrAResetAndTheVolumeActsAtOnce) {
  FxrackEngine engine;
  juce::AudioBuffer<float> block = ones();
  engine.processLoopcloudAudio(block, AudioPlayhead());
  EXPECT_EQ(block.getMagnitude(0, 2048), 0.0f);
  engine.reset();
  // Processing works in place, so the block is filled with ones again before each call.
  block = ones();
  engine.processLoopcloudAudio(block, AudioPlayhead());
  // The very first sample is already at full level after the reset, so the gain does not ramp up
  // from silence.
  EXPECT_EQ(block.getSample(1, 0), 1.0f);
  engine.setLoopcloudVolume(0.5f);
  block = ones();
  engine.processLoopcloudAudio(block, AudioPlayhead());
  EXPECT_EQ(block.getSample(0, 0), 0.5f);
  // The first sample of one channel and the last of the other are both 0.5: the new volume holds
  // for the whole block on both.
  EXPECT_EQ(block.getSample(1, 2047), 0.5f);
}

TEST_F(LoopcloudSlot, AMissingPluginFailsAfterTheListIsRewritten) {
  FxrackEngine engine;
  const LogCapture log;
  EXPECT_EQ(engine.openLoopcloud().errorMessage, "Loopcloud plugin not found");
  EXPECT_EQ(log.count("PluginResult::error Loopcloud plugin not found"), 1);
  EXPECT_TRUE(scanDirectory.file.getChildFile("pluginlist.xml").existsAsFile());
}

TEST_F(LoopcloudSlot, OpensFromTheDefaultFolderRunsAndShowsItsEditorOnEveryOpen) {
  // Has to come before openLoopcloud(), which looks for the bundle in the folders of HOME.
  installLoopcloud();
  FxrackEngine engine;
  const LoadPluginResult opened = engine.openLoopcloud();
  // Comparing the message first prints the reason when the load fails, and ASSERT stops the test
  // before the id and the plug-in are used.
  ASSERT_EQ(opened.errorMessage, "");
  ASSERT_TRUE(opened.pluginId.has_value());
  EXPECT_TRUE(engine.getLoopcloudPlugin().isProcessingEnabled());
  EXPECT_EQ(engine.getLoopcloudPlugin().getVisibility(), PluginVisibility::Visible);

  engine.setLoopcloudVolume(0.5f);
  juce::AudioBuffer<float> block = ones();
  engine.processLoopcloudAudio(block, AudioPlayhead());
  // The first block's result is thrown away; only the second is checked, as 1 * 0.5 * 0.5 = 0.25.
  block = ones();
  engine.processLoopcloudAudio(block, AudioPlayhead());
  EXPECT_FLOAT_EQ(block.getSample(0, 1000), 0.25f);  // the plug-in's 0.5, then the volume's

  // Hiding the editor first makes the next open prove that it shows it again; the unchanged id
  // proves that the loaded plug-in was kept.
  engine.getLoopcloudPlugin().setGuiVisibility(PluginVisibility::Hidden);
  const LoadPluginResult again = engine.openLoopcloud();
  EXPECT_EQ(again.pluginId, opened.pluginId);
  EXPECT_EQ(engine.getLoopcloudPlugin().getVisibility(), PluginVisibility::Visible);
  engine.reset();
  EXPECT_FALSE(engine.getLoopcloudPlugin().isLoaded());
}

// A plug-in that an earlier scan listed is not scanned again; its module may have changed since. One
// whose factory vendor is now overlong UTF-8 is refused before JUCE makes a text of it.
TEST_F(LoopcloudSlot, AListedModuleWhoseFactoryTextsAreNotUtf8IsRefused) {
  const juce::File bundle = home.file.getChildFile(".vst3/Loopcloud.vst3");
  const juce::File module = tessaro::vst3ModuleFile(bundle.getFullPathName());
  // The bundle is built by hand: its name and path are Loopcloud's, but the module inside links to
  // the test bundle with the overlong vendor.
  ASSERT_TRUE(module.getParentDirectory().createDirectory());
  ASSERT_TRUE(tessaro::vst3ModuleFile(pluginlist_test::testBundle("TsoOverlongVendor.vst3").getFullPathName())
                  .createSymbolicLink(module, true));
  {
    // The list is saved and closed before the engine exists, so the engine finds the entry as if
    // from an earlier scan. The entry's path must be the bundle's own.
    PluginList list(scanDirectory.file);
    juce::PluginDescription listed = pluginlist_test::describe("Loopcloud", bundle.getFullPathName(), 7);
    listed.isInstrument = true;
    list.getList().addType(listed);
    list.savePluginList();
  }

  FxrackEngine engine;
  const LoadPluginResult opened = engine.openLoopcloud();
  // The message spells the offending bytes as escapes. A two-byte form that begins with 0xc1
  // encodes a value below 0x80, which one byte must hold, so it is overlong.
  EXPECT_EQ(opened.errorMessage, "Cannot load " + bundle.getFullPathName() +
                                     ": The VST3 factory's vendor \"Tessaro \\xc1\\xb4ests\" is not UTF-8 text");
  EXPECT_FALSE(opened.pluginId.has_value());
  EXPECT_FALSE(engine.getLoopcloudPlugin().isLoaded());
}

}  // namespace
