// The audio output on fake device types: starting, pushing and pulling, the device thread's rules and
// the notifications.
#include <atomic>
#include <thread>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/playback/tests/playback_fixture.h"
#include "effects/playback/tests/playback_test_access.h"

namespace {

using Events = std::vector<std::string>;

class PlaybackTest : public PlaybackFixture {};

// Records what the device received in the blocks it ran.
struct BlockRecorder {
  // The installed function keeps a pointer to this recorder, so the recorder has to exist for as
  // long as the device may run blocks. Attaching replaces whatever block function the device type
  // had before.
  void attach(FakeAudioIODeviceType& type) {
    type.behaviour.onBlock = [this](const float* const* outputs, int, int frames) {
      std::lock_guard lock(mutex);
      // Measuring channel 0 is enough here, because the audio these tests supply is the same on
      // both channels. The peak grows across blocks until takePeak resets it.
      for (int i = 0; i < frames; ++i) peak = std::max(peak, std::abs(outputs[0][i]));
      ++blocks;
    };
  }
  // Reading also resets, so each call covers just the blocks since the previous one. The tests
  // call it once without using the result, to drop what an earlier phase left behind.
  float takePeak() {
    std::lock_guard lock(mutex);
    return std::exchange(peak, 0.0f);
  }
  std::mutex mutex;
  float peak = 0.0f;
  int blocks = 0;
};

// Both channels at one level.
juce::AudioBuffer<float> tone(int frames, float level) {
  juce::AudioBuffer<float> buffer(2, frames);
  // A sized juce::AudioBuffer starts with undefined contents, so each channel is filled over its
  // whole length.
  for (int channel = 0; channel < 2; ++channel) juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), level, frames);
  return buffer;
}

TEST_F(PlaybackTest, AnUnknownDeviceTypeFailsWithoutTouchingTheDevices) {
  EXPECT_FALSE(startOn("Foo"));
  EXPECT_EQ(playback->getState(), int(PlaybackState::Failed));
  // The whole list is compared, so this also proves that neither "started" nor a second error was
  // sent.
  EXPECT_EQ(events, (Events{"error: AudioDevice type \"Foo\" does not exist"}));
  EXPECT_EQ(fake->devicesCreated(), 0);
  EXPECT_EQ(log.count("[ERROR] [main] [Playback::start] AudioDevice type \"Foo\" does not exist"), 1);
  EXPECT_FALSE(playback->getCurrentOutputDevice().has_value());
}

TEST_F(PlaybackTest, TheDefaultDevicesOpenWithTwoOutputsAndNoInputs) {
  fake->behaviour.outputLatency = 128;
  ASSERT_TRUE(startOn("Fake Out"));
  EXPECT_EQ(playback->getState(), int(PlaybackState::Playing));
  EXPECT_EQ(events, (Events{"started"}));
  EXPECT_FALSE(offMessageThread);
  EXPECT_EQ(log.count("[DEBUG] [main] [Playback::start] Playback is configured to default "), 1);
  EXPECT_EQ(log.count("Attempting to start audio playback: type='Fake Out', input='', output='', sr='default'"), 1);
  EXPECT_EQ(log.count("Audio playback starting: type='Fake Out' input='' output='Speakers' sr=48000 bs=512"), 1);
  EXPECT_EQ(log.count("Start audio playback on Speakers with sr=48000.0 and bs=512"), 1);
  // The masks are binary with channel 0 on the right: 00000011 is the first two outputs, and all
  // zeros means no inputs.
  EXPECT_EQ(log.count("Selected inputs=00000000, outputs=00000011"), 2);
  EXPECT_EQ(log.count("Done starting audio playback"), 1);
  FakeAudioIODevice* device = fake->openDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->getName(), "Speakers");
  // The last field tells whether the default device was asked for: true here because no output
  // name was given, false in the next test, which names its device.
  EXPECT_EQ(playback->getCurrentOutputDevice(), (AudioDevice{"Fake Out", "Speakers", true}));
  EXPECT_EQ(playback->getSampleRate(), 48000.0);
  EXPECT_EQ(playback->getBufferSize(), 512);
  // The reported latency is the device's 128 frames plus one block of 512, so 640 frames, or about
  // 13.3 ms at 48 kHz.
  EXPECT_DOUBLE_EQ(playback->getOutputLatencyInSeconds(), 640.0 / 48000.0);
  // The ratio is the device rate over the 44100 Hz of the pushed audio, about 1.088 device frames
  // for each source frame.
  EXPECT_DOUBLE_EQ(playback->getResampler().getRatio(), 48000.0 / 44100.0);
}

TEST_F(PlaybackTest, AConfiguredOutputKeepsItsNameAndAsioOpensBothDirectionsOfOneDevice) {
  ASSERT_TRUE(startOn("Fake Out", "Headset"));
  EXPECT_EQ(fake->openDevice()->getName(), "Headset");
  EXPECT_EQ(playback->getCurrentOutputDevice(), (AudioDevice{"Fake Out", "Headset", false}));
  EXPECT_EQ(log.count("Playback is configured with: type='Fake Out', input='', output='Headset'"), 1);
  playback->stop();

  ASSERT_TRUE(startOn("ASIO", "Interface"));
  FakeAudioIODevice* device = asioType->openDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->requestedInputName(), "Interface");
  // toString(2) writes the channel mask in base 2, so "11" means that channels 0 and 1 are both
  // open.
  EXPECT_EQ(device->getActiveInputChannels().toString(2), "11");
  EXPECT_EQ(device->getActiveOutputChannels().toString(2), "11");
  // The setup keeps the requested (empty) input name.
  EXPECT_EQ(playback->getCurrentInputDevice(), (AudioDevice{"ASIO", "Interface", true}));
  EXPECT_EQ(playback->getCurrentOutputDevice(), (AudioDevice{"ASIO", "Interface", false}));
}

TEST_F(PlaybackTest, ADeviceThatOpensWithABlockSizeOfZeroIsRefused) {
  // The device itself opens without an error, so the refusal has to come from the check of the
  // values it reports.
  fake->behaviour.bufferSize = 0;
  EXPECT_FALSE(startOn("Fake Out"));
  EXPECT_EQ(playback->getState(), int(PlaybackState::Failed));
  EXPECT_EQ(events, (Events{"error: Cannot start audio playback, the device reports a samplerate or buffersize of 0"}));
  EXPECT_EQ(log.count("[ERROR] [main] [Playback::start] Failed to initialize audio callback"), 1);
}

TEST_F(PlaybackTest, ADeviceManagerErrorFailsTheStartWithItsText) {
  fake->behaviour.openError = "Device is busy";
  EXPECT_FALSE(startOn("Fake Out", "Headset"));
  EXPECT_EQ(playback->getState(), int(PlaybackState::Failed));
  EXPECT_EQ(events, (Events{"error: Device is busy"}));
  // This start begins in the Failed state that the first one left, which shows that a failure does
  // not block a later attempt. Its error follows the first in the list, hence back().
  EXPECT_FALSE(startOn("Fake Out", "Nowhere"));
  EXPECT_EQ(events.back(), "error: No such device: Nowhere");
}

TEST_F(PlaybackTest, PushesAreRefusedInEveryStateButPlaying) {
  // The counter is compared as a difference, so checks that failed before this test do not matter.
  const std::int64_t checksBefore = tessaro::failedCheckCount();
  std::vector<std::pair<int, bool>> pushes;  // state, result
  auto push = [&] { pushes.emplace_back(playback->getState(), playback->pushAudio(block(2048))); };

  push();  // 1: constructed
  fake->behaviour.openError = "Device is busy";
  startOn("Fake Out", "Headset");
  push();  // 5: failed
  fake->behaviour.openError = {};
  playback->stop();
  push();  // 0: stopped without a device
  // This runs inside startOn, while the device is being opened, which is how the test catches the
  // short Starting state. The state test skips opens that happen at any other time.
  fake->behaviour.onOpen = [&](FakeAudioIODevice&) {
    if (playback->getState() == int(PlaybackState::Starting)) push();  // 3: starting
  };
  ASSERT_TRUE(startOn("Fake Out", "Headset"));
  fake->behaviour.onOpen = nullptr;
  push();  // 4: playing
  playback->getDeviceChangeListener().onChange = nullptr;  // no restart follows
  fake->openDevice()->stopBySelf();
  ASSERT_TRUE(dispatchUntil([&] { return playback->getState() == int(PlaybackState::Interrupted); }));
  push();  // 6: interrupted

  // Three pushes before the start, at least one while starting, one while playing and one after
  // the interruption make six. Stopping here also keeps the loop below within a sensible range.
  ASSERT_GE(pushes.size(), 6u);
  std::vector<std::pair<int, bool>> expected = {{1, false}, {5, false}, {0, false}};
  // The device may be opened more than once during a start, so the number of Starting entries
  // follows from the total. With 7 pushes, i takes 3 and 4, which gives two of them.
  for (std::size_t i = 3; i + 2 < pushes.size(); ++i) expected.emplace_back(3, false);
  expected.emplace_back(4, true);
  expected.emplace_back(6, false);
  EXPECT_EQ(pushes, expected);
  // Each refused push fails one check, and the push made while playing is the single one accepted,
  // hence the total minus one.
  EXPECT_EQ(tessaro::failedCheckCount() - checksBefore, std::int64_t(pushes.size() - 1));
  EXPECT_EQ(log.count("[tessaro::fxrackCheck] Sending audio to the playback device while paused!"), int(pushes.size() - 1));
}

TEST_F(PlaybackTest, PlayingThePushedAudioAndSilenceInEveryOtherState) {
  BlockRecorder recorder;
  recorder.attach(*fake);
  int requests = 0;
  playback->setOnDataNeededCallback([&] {
    ++requests;
    const juce::AudioBuffer<float> level = tone(2048, 0.5f);
    // Tops the resampler up in chunks of 2048 without passing 8192 frames, so an empty one gets
    // four chunks. A refused push ends the loop as well, otherwise it would spin on a full
    // resampler.
    while (playback->getResampler().getNumFramesReady() + 2048 <= 8192 && playback->getResampler().pushAudio(level)) {
    }
  });
  // The first function stays in place: setting another is refused with an error in the log, and
  // FAIL would expose it if it ever ran.
  playback->setOnDataNeededCallback([] { FAIL() << "the second function must not run"; });
  EXPECT_EQ(log.count("[ERROR] [main] [Playback::setOnDataNeededCallback] Callback already set!"), 1);

  ASSERT_TRUE(startOn("Fake Out"));
  EXPECT_EQ(requests, 1);  // the prepare asks once
  FakeAudioIODevice* device = fake->openDevice();
  device->runBlocks(20);
  // The pushed level is 0.5; the lower bound leaves room for the effect of resampling on the peak.
  EXPECT_GT(recorder.takePeak(), 0.45f);
  EXPECT_EQ(playback->getMissedBufferCount(), 0);
  EXPECT_GT(requests, 1);

  // The device reports an error on its own thread: the owner hears of it on the message thread.
  device->reportError("Device unplugged");
  device->runBlocks(1);
  // The block has run on the device side, yet the owner has heard nothing, because the message
  // loop has not been dispatched.
  EXPECT_EQ(events, (Events{"started"}));
  ASSERT_TRUE(dispatchUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (Events{"started", "error: Device unplugged"}));
  EXPECT_FALSE(offMessageThread);
  EXPECT_EQ(playback->getState(), int(PlaybackState::Failed));
  EXPECT_EQ(log.count("Audio device error: Device unplugged"), 1);
  // Drops the peak of the block that ran before the state became Failed, so that the next reading
  // covers the ten later blocks alone.
  recorder.takePeak();
  device->runBlocks(10);
  EXPECT_EQ(recorder.takePeak(), 0.0f);
  // Silence outside the Playing state does not count as missed buffers.
  EXPECT_EQ(playback->getMissedBufferCount(), 0);
}

TEST_F(PlaybackTest, ABusyLockGivesASilentBlockThatIsNotCounted) {
  BlockRecorder recorder;
  recorder.attach(*fake);
  ASSERT_TRUE(startOn("Fake Out"));
  ASSERT_TRUE(playback->pushAudio(tone(4096, 0.5f)));
  {
    // The mutex is recursive, so holding it here keeps the callback out only because the blocks
    // run on a thread other than this one.
    std::lock_guard lock(PlaybackTestAccess::processingLock(*playback));
    fake->openDevice()->runBlocks(3);
  }
  EXPECT_EQ(recorder.takePeak(), 0.0f);
  // A block that cannot get the lock takes nothing from the resampler, so the audio is delayed and
  // not lost.
  EXPECT_EQ(playback->getResampler().getNumFramesReady(), 4096);
  EXPECT_EQ(playback->getMissedBufferCount(), 0);
  // Three blocks met the held lock, but the log has one line: the message is not repeated for each
  // block.
  EXPECT_EQ(log.count("[Playback::audioDeviceIOCallbackWithContext] Waiting for processing lock"), 1);
  fake->openDevice()->runBlocks(1);
  EXPECT_GT(recorder.takePeak(), 0.45f);
  // 512 device frames need 512 * 44100 / 48000 = 470.4 source frames. This first block takes 471,
  // which leaves 3625.
  EXPECT_EQ(playback->getResampler().getNumFramesReady(), 4096 - 471);
}

TEST_F(PlaybackTest, PullModeAsksForExactlyTheFramesOfEachBlock) {
  struct Source {
    std::vector<int> asked;
    std::atomic<int> calls{0};
  } source;
  // Room for more than the 40 blocks run below, so push_back does not allocate inside the audio
  // callback.
  source.asked.reserve(64);
  playback->setPullSource({[](void* user, float* left, float* right, int frames) {
                             auto& s = *static_cast<Source*>(user);
                             s.asked.push_back(frames);
                             for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.25f;
                             ++s.calls;
                             return frames;
                           },
                           &source});
  BlockRecorder recorder;
  recorder.attach(*fake);
  ASSERT_TRUE(startOn("Fake Out"));
  fake->openDevice()->runBlocks(40);
  ASSERT_EQ(source.asked.size(), 40u);
  // 512 device frames at 48 kHz take 470 or 471 source frames, 40 blocks 18816 in all.
  int total = 0;
  for (const int frames : source.asked) {
    EXPECT_TRUE(frames == 470 || frames == 471) << frames;
    total += frames;
  }
  // The tolerance is one frame over all 40 blocks. Rounding each block up to 471 would give 18840,
  // 24 too many, and fail.
  EXPECT_NEAR(double(total), 40.0 * 512.0 * 44100.0 / 48000.0, 1.0);
  EXPECT_EQ(playback->getMissedBufferCount(), 0);
  EXPECT_GT(recorder.takePeak(), 0.2f);
}

TEST_F(PlaybackTest, StoppingTwiceNotifiesOnce) {
  ASSERT_TRUE(startOn("Fake Out"));
  playback->stop();
  // Stopping an open device returns to Idle, the state of a new Playback. The second stop finds no
  // device and ends in Stopped, without another notice.
  EXPECT_EQ(playback->getState(), int(PlaybackState::Idle));
  EXPECT_EQ(events, (Events{"started", "stopped"}));
  playback->stop();
  EXPECT_EQ(playback->getState(), int(PlaybackState::Stopped));
  EXPECT_EQ(events, (Events{"started", "stopped"}));
  EXPECT_EQ(log.count("Done stopping audio playback"), 1);
  EXPECT_EQ(playback->getSampleRate(), 0.0);
  EXPECT_EQ(playback->getOutputLatencyInSeconds(), 0.0);
}

TEST_F(PlaybackTest, StartingAgainWhilePlayingStopsAndStartsTheDevice) {
  ASSERT_TRUE(startOn("Fake Out"));
  ASSERT_TRUE(startOn("Fake Out", "Headset"));
  // Exactly one "stopped" lies between the two starts, so the first device is closed before the
  // second is announced.
  EXPECT_EQ(events, (Events{"started", "stopped", "started"}));
  EXPECT_EQ(playback->getState(), int(PlaybackState::Playing));
  EXPECT_EQ(fake->openDevice()->getName(), "Headset");
}

TEST_F(PlaybackTest, ADeviceThatStopsByItselfWhilePlayingInterruptsPlayback) {
  ASSERT_TRUE(startOn("Fake Out"));
  playback->getDeviceChangeListener().onChange = nullptr;  // the restart policy has tests of its own
  fake->openDevice()->stopBySelf();
  // The interruption is reported through the message thread, so the loop has to be dispatched
  // before the event can appear.
  ASSERT_TRUE(dispatchUntil([&] { return events.size() >= 2; }));
  EXPECT_EQ(playback->getState(), int(PlaybackState::Interrupted));
  EXPECT_EQ(events, (Events{"started", "stopped"}));
  EXPECT_FALSE(offMessageThread);
  EXPECT_EQ(log.count("Audio playback was automatically stopped"), 1);
}

TEST_F(PlaybackTest, NoticesQueuedForADestroyedPlaybackDoNothing) {
  ASSERT_TRUE(startOn("Fake Out"));
  FakeAudioIODevice* device = fake->openDevice();
  device->reportError("late");
  device->runBlocks(1);  // the error is reported before the block
  // Destroying a playing object still sends "stopped", while the notice of the error is left
  // waiting in the message queue.
  playback.reset();
  // Delivers the leftover notice. The list below has no "error: late", so the notice recognised
  // that its target was gone.
  dispatch();
  EXPECT_EQ(events, (Events{"started", "stopped"}));
}

TEST(PlaybackOffTheMessageThread, WorksWithoutFollowingDeviceChanges) {
  LogCapture log;
  std::thread worker([] {
    // The object is built, used and destroyed on the worker, which is not the message thread. That
    // is why this test does without the fixture and its ready-made playback.
    Playback playback;
    EXPECT_EQ(playback.getState(), int(PlaybackState::Idle));
    EXPECT_FALSE(playback.pushAudio(juce::AudioBuffer<float>(2, 16)));
    playback.audioDevicesChanged(false);
  });
  // Joining first makes sure that all the worker's log lines are there before they are counted.
  worker.join();
  EXPECT_EQ(log.count("[ERROR] [") , 3);
  EXPECT_EQ(log.count("[Playback::Playback] Cannot initialize Playback class"), 1);
  EXPECT_EQ(log.count("[Playback::audioDevicesChanged] cannot be called from a background thread"), 1);
}

}  // namespace
