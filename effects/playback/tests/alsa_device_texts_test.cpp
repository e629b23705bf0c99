// ALSA device texts from a configuration of the test's own (ALSA_CONFIG_PATH, read again whenever it
// names other files): hints that are not canonical UTF-8 keep JUCE's ALSA device types out of the
// device manager, with one error line, while a configuration in canonical UTF-8 is listed as before.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "effects/playback/audio_device_list.h"
#include "effects/playback/checked_audio_device_manager.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Points ALSA_CONFIG_PATH at a temporary file for as long as the object lives, so it must be built
// before the device manager that is to read it. The destructor clears the variable before the file
// member goes, and does not bring back an earlier value.
class AlsaConfiguration {
 public:
  explicit AlsaConfiguration(const std::string& text) {
    // Written as raw bytes, because a trip through juce::String could alter the malformed
    // sequences under test.
    file.getFile().replaceWithData(text.data(), text.size());
    ::setenv("ALSA_CONFIG_PATH", file.getFile().getFullPathName().toRawUTF8(), 1);
  }
  ~AlsaConfiguration() { ::unsetenv("ALSA_CONFIG_PATH"); }

 private:
  const juce::TemporaryFile file{".conf"};
};

std::string nullPcm(const std::string& name, const std::string& description) {
  return "pcm." + name + " {\n  type null\n  hint {\n    show on\n    description \"" + description + "\"\n  }\n}\n";
}

bool hasAlsaType(juce::AudioDeviceManager& manager) {
  for (juce::AudioIODeviceType* type : manager.getAvailableDeviceTypes())
    if (type->getTypeName().startsWith("ALSA")) return true;
  return false;
}

TEST(AlsaDeviceTexts, HintsThatAreNotUtf8KeepTheAlsaDevicesOutWithOneError) {
  struct Case {
    std::string configuration;
    const char* error;
  };
  // The first and third strings hold overlong two-byte forms, which canonical UTF-8 forbids, and
  // the second ends in a lead byte with nothing after it. The first literal is split because the e
  // of ests would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {nullPcm("tsonull", "Tessaro \xC1\xB4" "ests"),
       "The ALSA device hint DESC \"Tessaro \\xc1\\xb4ests\" is not UTF-8 text"},
      {nullPcm("tsonull", "Caf\xE9"), "The ALSA device hint DESC \"Caf\\xe9\" is not UTF-8 text"},
      {nullPcm("tso\xC0\xAEnull", "Tessaro null output"),
       "The ALSA device hint NAME \"tso\\xc0\\xaenull\" is not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const AlsaConfiguration configuration(c.configuration);
    const LogCapture log;
    CheckedAudioDeviceManager manager;
    AudioDeviceList list(manager);
    list.updateAudioDeviceList();
    EXPECT_FALSE(hasAlsaType(manager));
    for (const AudioDevice& device : list.getOutputDevices()) EXPECT_FALSE(device.deviceType.startsWith("ALSA"));
    // By now hasAlsaType has asked the manager for its types as well, and that must not add a
    // second line.
    EXPECT_EQ(log.count(juce::String("ALSA devices are not listed: ") + c.error), 1);
  }
}

TEST(AlsaDeviceTexts, HintsInUtf8AreListed) {
  const AlsaConfiguration configuration(nullPcm("tsonull", "Tessaro n\xC3\xBCll output"));
  const LogCapture log;
  CheckedAudioDeviceManager manager;
  AudioDeviceList list(manager);
  list.updateAudioDeviceList();
  bool listed = false;
  // fromUTF8 is needed because a juce::String built from a plain char literal expects ASCII.
  for (const AudioDevice& device : list.getOutputDevices())
    listed = listed || (device.deviceType == "ALSA" && device.deviceName == juce::String::fromUTF8("Tessaro n\xC3\xBCll output"));
  EXPECT_TRUE(listed);
  EXPECT_EQ(log.count("ALSA devices are not listed"), 0);
}

}  // namespace
