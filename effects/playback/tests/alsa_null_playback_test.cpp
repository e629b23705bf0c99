// The real ALSA path without a sound card: the test's own HOME holds an .asoundrc whose null PCM
// (with a hint, so that the device type lists it) takes the audio.
#include <cstdlib>

#include "effects/playback/playback.h"
#include "effects/playback/tests/log_capture.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* kNullDevice = "Tessaro null output";

class AlsaNullPlaybackTest : public ::testing::Test {
 protected:
  // Before anything in this process reads the ALSA configuration.
  static void SetUpTestSuite() {
    home = new juce::TemporaryFile();
    const juce::File folder = home->getFile();
    folder.createDirectory();
    folder.getChildFile(".asoundrc")
        .replaceWithText(juce::String("pcm.tsonull {\n  type null\n  hint {\n    show on\n    description \"") + kNullDevice +
                         "\"\n  }\n}\n");
    setenv("HOME", folder.getFullPathName().toRawUTF8(), 1);
  }

  static void TearDownTestSuite() {
    home->getFile().deleteRecursively();
    delete home;
  }

  static void dispatch() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

  static juce::TemporaryFile* home;
  LogCapture log;
};

juce::TemporaryFile* AlsaNullPlaybackTest::home = nullptr;

TEST_F(AlsaNullPlaybackTest, PlaysAndStopsOnTheNullDevice) {
  Playback playback;
  std::atomic<int> requests{0};
  playback.setOnDataNeededCallback([&] { ++requests; });
  std::vector<std::string> events;
  playback.onAudioDeviceStarted = [&](const juce::String&) { events.push_back("started"); };
  playback.onAudioDeviceStopped = [&] { events.push_back("stopped"); };
  playback.onAudioDeviceError = [&](const juce::String& text) { events.push_back("error: " + text.toStdString()); };
  playback.getDeviceList().updateAudioDeviceList();

  bool listed = false;
  for (const AudioDevice& device : playback.getDeviceList().getOutputDevices())
    listed = listed || (device.deviceType == "ALSA" && device.deviceName == kNullDevice);
  ASSERT_TRUE(listed);

  ASSERT_TRUE(playback.start({"ALSA", "", false}, {"ALSA", kNullDevice, false})) << (events.empty() ? "" : events.back());
  EXPECT_EQ(playback.getState(), int(PlaybackState::Playing));
  EXPECT_EQ(events, std::vector<std::string>{"started"});
  EXPECT_GT(playback.getSampleRate(), 0.0);
  EXPECT_GT(playback.getBufferSize(), 0);
  EXPECT_EQ(playback.getCurrentOutputDevice(), (AudioDevice{"ALSA", kNullDevice, false}));

  juce::AudioBuffer<float> block(2, 2048);
  block.clear();
  EXPECT_TRUE(playback.pushAudio(block));
  // The device thread runs blocks: it takes the queued audio and asks for more.
  for (int i = 0; i < 200 && (requests.load() < 3 || playback.getResampler().getNumFramesReady() > 0); ++i) dispatch();
  EXPECT_GE(requests.load(), 3);
  EXPECT_EQ(playback.getResampler().getNumFramesReady(), 0);
  EXPECT_EQ(playback.getState(), int(PlaybackState::Playing));

  playback.stop();
  EXPECT_EQ(playback.getState(), int(PlaybackState::Idle));
  EXPECT_EQ(events, (std::vector<std::string>{"started", "stopped"}));
  EXPECT_EQ(log.count("Audio device error"), 0);
}

}  // namespace
