// Device lists and change notices over a device manager that offers only fake device types.
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "effects/playback/audio_device_change_listener.h"
#include "effects/playback/audio_device_list.h"
#include "effects/playback/tests/fake_audio_io_device_type.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Posted messages are delivered while this runs the loop for 30 ms, so a test sees no effect of
// them before calling it.
void dispatch() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

// Sets up three types that cover the default output index: 1 makes the second name the default, 0
// the first, and -1 means none.
class AudioDeviceListTest : public ::testing::Test {
 protected:
  AudioDeviceListTest() {
    auto first = std::make_unique<FakeAudioIODeviceType>("Fake Shared", juce::StringArray{"Speakers", "Headset"}, 1,
                                                         juce::StringArray{"Microphone"}, 0);
    auto second = std::make_unique<FakeAudioIODeviceType>("Fake Direct", juce::StringArray{"Speakers", "Line Out"}, 0);
    auto third = std::make_unique<FakeAudioIODeviceType>("ASIO", juce::StringArray{"Interface"}, -1);
    // Borrowed pointers, taken before the move: the manager owns the types, and the tests still
    // need to change their devices.
    shared = first.get();
    direct = second.get();
    manager.addAudioDeviceType(std::move(first));
    manager.addAudioDeviceType(std::move(second));
    manager.addAudioDeviceType(std::move(third));
  }

  LogCapture log;
  juce::AudioDeviceManager manager;
  FakeAudioIODeviceType* shared = nullptr;
  FakeAudioIODeviceType* direct = nullptr;
  // Declared after manager so that it is destroyed first. Member initialisers run before the
  // constructor body, so the list is built while the manager has none of the fake types.
  AudioDeviceList list{manager};
};

TEST_F(AudioDeviceListTest, ListsEveryTypeInOrderWithEachDefaultFirst) {
  EXPECT_TRUE(list.getOutputDevices().empty());
  EXPECT_FALSE(list.getDefaultOutputDevice({}).has_value());
  int changes = 0;
  list.onDevicesChanged = [&] { ++changes; };
  list.updateAudioDeviceList();
  EXPECT_EQ(changes, 1);
  // The default moves to the front of its type and the rest keep their order: Speakers, Headset
  // with default 1 becomes Headset, Speakers. ASIO has no default, so its one device stays
  // unflagged.
  const std::vector<AudioDevice> outputs = {{"Fake Shared", "Headset", true},
                                            {"Fake Shared", "Speakers", false},
                                            {"Fake Direct", "Speakers", true},
                                            {"Fake Direct", "Line Out", false},
                                            {"ASIO", "Interface", false}};
  EXPECT_EQ(list.getOutputDevices(), outputs);
  EXPECT_EQ(list.getInputDevices(), (std::vector<AudioDevice>{{"Fake Shared", "Microphone", true}}));

  struct Case {
    juce::String type;
    std::optional<AudioDevice> expected;
  };
  // An empty type name takes the first default in the list, here Headset. ASIO is a listed type
  // without a default and Foo is not listed at all, and both give no value.
  const Case cases[] = {{"Fake Direct", AudioDevice{"Fake Direct", "Speakers", true}},
                        {"", AudioDevice{"Fake Shared", "Headset", true}},
                        {"ASIO", std::nullopt},
                        {"Foo", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(list.getDefaultOutputDevice(c.type), c.expected) << c.type;
  EXPECT_EQ(list.getDefaultInputDevice({}), (AudioDevice{"Fake Shared", "Microphone", true}));
  EXPECT_FALSE(list.getDefaultInputDevice("Fake Direct").has_value());
  EXPECT_EQ(log.count("[DEBUG] [main] [AudioDeviceList::scanDevices] Scanning output: ASIO"), 1);
}

TEST_F(AudioDeviceListTest, OnlyARescanThatFindsADifferenceRunsTheChangeFunction) {
  list.updateAudioDeviceList();
  int changes = 0;
  list.onDevicesChanged = [&] { ++changes; };
  list.updateAudioDeviceList();
  EXPECT_EQ(changes, 0);
  // The one line comes from the first scan, which went from nothing to a full list; the second
  // scan ran, as the two marks show, but found no difference.
  EXPECT_EQ(log.count("Audio devices have changed"), 1);
  EXPECT_EQ(log.countMarks("AudioDeviceList::updateAudioDeviceList"), 2);

  // Only the default flag moves.
  shared->setDevices({"Speakers", "Headset"}, 0, {"Microphone"}, 0);
  list.updateAudioDeviceList();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list.getDefaultOutputDevice("Fake Shared")->deviceName, "Speakers");
  EXPECT_EQ(log.count("Audio devices have changed"), 2);

  direct->setDevices({"Speakers"}, 0);
  list.updateAudioDeviceList();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(list.getOutputDevices().size(), 4u);
}

TEST_F(AudioDeviceListTest, BroadcastsAndNoticesReachTheOwnerOnTheMessageThread) {
  std::vector<std::pair<AudioDeviceChangeListener::ChangeReason, bool>> calls;
  // Held by pointer so that the test can destroy it while messages are still queued.
  auto listener = std::make_unique<AudioDeviceChangeListener>(manager);

  // Without a function a broadcast only writes its line.
  manager.sendChangeMessage();
  dispatch();
  EXPECT_EQ(log.count("External audio device change callback"), 1);

  listener->onChange = [&](AudioDeviceChangeListener::ChangeReason reason) {
    calls.emplace_back(reason, juce::MessageManager::existsAndIsCurrentThread());
  };
  manager.sendChangeMessage();
  dispatch();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, AudioDeviceChangeListener::DeviceListChanged);

  std::thread worker([&] {
    listener->handleChange(AudioDeviceChangeListener::DeviceListChanged);
    listener->getDefaultDeviceListener().noticeFunction()();
  });
  worker.join();
  // Checked after the join and before the dispatch, so it shows that the worker only posted: had
  // the function run there, calls would have grown already. For the same reason calls needs no
  // lock.
  EXPECT_EQ(calls.size(), 1u);
  dispatch();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], std::make_pair(AudioDeviceChangeListener::DeviceListChanged, true));
  EXPECT_EQ(calls[2], std::make_pair(AudioDeviceChangeListener::DefaultDeviceChanged, true));
  EXPECT_EQ(log.count("[AudioDeviceChangeListener::handleChange] function called on a background thread"), 1);
  EXPECT_EQ(log.count("Default input or output device changed"), 1);

  // Messages still queued when the listener goes do nothing.
  const std::function<void()> notice = listener->getDefaultDeviceListener().noticeFunction();
  std::thread late([&] {
    listener->handleChange(AudioDeviceChangeListener::DeviceListChanged);
    notice();
  });
  late.join();
  listener.reset();
  // The copied notice outlives the listener, so it must cope with the listener being gone, both
  // for the message queued from the thread and for this direct call.
  notice();
  dispatch();
  EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
