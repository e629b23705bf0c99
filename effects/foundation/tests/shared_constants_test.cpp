#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "effects/foundation/realtime/audio_thread_priority.h"
#include "effects/foundation/realtime/audio_workgroup.h"
#include "effects/foundation/settings/application_data_directory.h"
#include "effects/foundation/settings/path_setting.h"
#include "effects/foundation/text/canonical_utf8.h"
#include "effects/foundation/vocabulary/block_parameter_ids.h"
#include "effects/foundation/vocabulary/parameter_layout_keys.h"
#include "effects/foundation/vocabulary/plugin_error_texts.h"
#include "effects/foundation/vocabulary/plugin_host_channel_ids.h"
#include "effects/foundation/vocabulary/plugin_host_options.h"

namespace tessaro {
namespace testing {
juce::Identifier laneIdFromAnotherFile();
const juce::Identifier* laneIdAddressInAnotherFile();
}  // namespace testing

namespace {

// A listener added while the program loads, before main: the registry must work then, whichever of
// the program's load-time objects is built first.
struct LoadTimeListener {
  int id = 0;
  std::vector<void*> heard;
};

LoadTimeListener& loadTimeListener() {
  static LoadTimeListener listener;
  return listener;
}

[[maybe_unused]] const bool listenerAddedAtLoad = [] {
  LoadTimeListener& listener = loadTimeListener();
  listener.id = addAudioWorkgroupListener([&listener](void* workgroup) { listener.heard.push_back(workgroup); });
  return true;
}();

TEST(SharedConstants, IdentifierCopiesFromDifferentFilesCompareEqual) {
  EXPECT_NE(testing::laneIdAddressInAnotherFile(), &channel::laneId);
  EXPECT_EQ(testing::laneIdFromAnotherFile(), channel::laneId);
  EXPECT_EQ(channel::laneId.toString(), "laneId");
  EXPECT_NE(juce::Identifier("laneid"), channel::laneId);
  EXPECT_EQ(channel::getProcessCpuPerformancePerPlugin.toString(), "getProcessCpuPerformancePerPlugin");
  EXPECT_EQ(channel::requestToken.toString(), "requestToken");
}

TEST(SharedConstants, TextsAreTheWireFormats) {
  EXPECT_EQ(block_params::effect_block_dry_wet, "effect_block_dry_wet");
  EXPECT_EQ(block_params::production_effects_limiter_envelope_mode, "production_effects_limiter_envelope_mode");
  EXPECT_EQ(block_params::transition_effect_delay_time, "transition_effect_delay_time");
  EXPECT_EQ(layout_keys::ParameterLayout, "ParameterLayout");
  EXPECT_EQ(layout_keys::centerValue, "centerValue");
  EXPECT_EQ(layout_keys::optionsSeparator, "|");
  EXPECT_EQ(host_options::pluginHostRegion, "--plugin-host-region=");
  EXPECT_EQ(host_options::scanOutput, "--scan-output=");
  EXPECT_EQ(plugin_errors::hostUnreachable, "Could not reach out of process plugin host");
  EXPECT_EQ(plugin_errors::thirdPartyBypassed, "Third-party plugins are bypassed: the plugin host crashed repeatedly");
}

TEST(PathSetting, StartsEmptyAndIsSafeAcrossThreads) {
  EXPECT_EQ(multiEffectLibraryPath().get(), juce::File());
  PathSetting setting;
  const juce::File a("/tmp/a/library.so");
  const juce::File b("/tmp/b/other/library.so");
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) setting.set(i % 2 ? a : b);
  });
  for (int i = 0; i < 20000; ++i) {
    const juce::File seen = setting.get();
    ASSERT_TRUE(seen == a || seen == b || seen == juce::File());
  }
  writer.join();
}

class ApplicationDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = juce::File::getSpecialLocation(juce::File::tempDirectory)
               .getChildFile("tso-appdata-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    root.createDirectory();
    const char* home = std::getenv("HOME");
    savedHome = home != nullptr ? home : "";
    ::setenv("HOME", root.getFullPathName().toRawUTF8(), 1);
    config = root.getChildFile(".config");
  }
  void TearDown() override {
    ::setenv("HOME", savedHome.c_str(), 1);
    root.deleteRecursively();
  }
  juce::File root;
  juce::File config;
  std::string savedHome;
};

TEST_F(ApplicationDataFolder, IsCreatedButItsPluginsFolderIsNot) {
  const juce::File folder = getApplicationDataDirectory();
  EXPECT_EQ(folder, config.getChildFile("Tessaro"));
  EXPECT_TRUE(folder.isDirectory());
  EXPECT_EQ(defaultPluginScanDirectory(), folder.getChildFile("Plugins"));
  EXPECT_FALSE(folder.getChildFile("Plugins").exists());
  EXPECT_EQ(effectivePluginScanDirectory(), folder.getChildFile("Plugins"));
  pluginScanDirectory().set(root.getChildFile("elsewhere"));
  EXPECT_EQ(effectivePluginScanDirectory(), root.getChildFile("elsewhere"));
  pluginScanDirectory().set(juce::File());
}

TEST_F(ApplicationDataFolder, FollowsALinkToItsTarget) {
  const juce::File target = root.getChildFile("real-data");
  target.createDirectory();
  config.createDirectory();
  ASSERT_TRUE(target.createSymbolicLink(config.getChildFile("Tessaro"), false));
  EXPECT_EQ(getApplicationDataDirectory(), target);
  EXPECT_EQ(defaultPluginScanDirectory(), target.getChildFile("Plugins"));
}

// A target that is not UTF-8 text leaves the link itself; a relative one is found beside the link.
TEST_F(ApplicationDataFolder, FollowsALinkOnlyToATargetNamedInUtf8) {
  const std::filesystem::path link = (config.getFullPathName() + "/Tessaro").toStdString();
  const std::filesystem::path odd = root.getFullPathName().toStdString() + "/data-Gai\xC1\xAE";
  std::filesystem::create_directories(odd);
  config.createDirectory();
  std::filesystem::create_directory_symlink(odd, link);
  const juce::File found = getApplicationDataDirectory();
  EXPECT_EQ(std::string(found.getFullPathName().toRawUTF8()), link.string());
  EXPECT_TRUE(isCanonicalUtf8(std::string_view(found.getFullPathName().toRawUTF8())));
  EXPECT_TRUE(found.isDirectory());

  std::filesystem::remove(link);
  root.getChildFile("real-data").createDirectory();
  std::filesystem::create_directory_symlink("../real-data", link);
  EXPECT_EQ(getApplicationDataDirectory(), root.getChildFile("real-data"));
}

TEST(AudioWorkgroups, ListenersHearTheirFirstCallAndNoWorkgroupExists) {
  std::vector<void*> heard;
  const int first = addAudioWorkgroupListener([&](void* w) { heard.push_back(w); });
  const int second = addAudioWorkgroupListener([](void*) {});
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(heard, std::vector<void*>{nullptr});
  setAudioWorkgroup(nullptr);
  EXPECT_EQ(heard.size(), 1u);
  removeAudioWorkgroupListener(first);
  removeAudioWorkgroupListener(second);
  EXPECT_EQ(audioWorkgroupOfDevice(), nullptr);
  EXPECT_EQ(copyAudioWorkgroup(), nullptr);
  std::string error;
  EXPECT_FALSE(fetchEngineAudioWorkgroup(error));
  EXPECT_EQ(error, "No audio workgroups on this platform");
  EXPECT_EQ(joinAudioWorkgroup(nullptr), -1);
  EXPECT_THROW(addAudioWorkgroupListener({}), std::bad_function_call);
}

TEST(AudioWorkgroups, AListenerAddedWhileTheProgramLoadsIsTheFirstAndWasCalledOnce) {
  EXPECT_EQ(loadTimeListener().id, 1);
  EXPECT_EQ(loadTimeListener().heard, std::vector<void*>{nullptr});
  // In a fresh copy of this program, where nothing else has added a listener, the registry counts on.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int next = addAudioWorkgroupListener([](void*) {});
        std::_Exit(next == loadTimeListener().id + 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AudioThreadPriority, ProAudioReportsWhetherItGotTheRealTimeClass) {
  bool joined = false;
  std::thread audio([&] { joined = joinProAudioThreadClass(); });
  audio.join();
  ::testing::Test::RecordProperty("pro_audio_granted", joined ? "yes" : "no");
  EXPECT_TRUE(disableProcessPowerThrottling());
}

}  // namespace
}  // namespace tessaro
