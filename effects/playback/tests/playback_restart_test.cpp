// Device changes while playing and the restart policy, with the restart clock under the test's hand:
// time moves only when the test says, and a scheduled restart runs only when the test fires it.
#include <functional>
#include <thread>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/playback/tests/playback_fixture.h"
#include "effects/playback/tests/playback_test_access.h"

namespace {

using Events = std::vector<std::string>;

// Each test plays on the fake devices, alters them and checks what the playback decides. A change
// runs through the message loop to the policy, which either leaves the playback alone or stops it
// and hands a delayed call to the injected clock. That call waits in scheduled until fireScheduled
// runs it, so the state between stop and restart can be examined at leisure.
class PlaybackRestartTest : public PlaybackFixture {
 protected:
  PlaybackRestartTest() {
    // Both halves of the clock are replaced before a test starts anything: the current time comes
    // from now, and a delayed call is stored along with its delay instead of starting a timer.
    PlaybackTestAccess::setClock(*playback, {[this] { return now; },
                                             [this](int milliseconds, std::function<void()> call) {
                                               delays.push_back(milliseconds);
                                               scheduled.push_back(std::move(call));
                                             }});
  }

  // Runs the restarts scheduled so far, as the message thread's timer would.
  void fireScheduled() {
    std::vector<std::function<void()>> due;
    // Swapped out first, so that a restart which schedules another one adds it to the emptied
    // list. It then waits for the next fireScheduled, and the loop does not run over a vector that
    // grows.
    due.swap(scheduled);
    for (auto& call : due) call();
  }

  // A device change as the device type reports it, delivered like the device manager's broadcast.
  void change(juce::StringArray outputs, int defaultOutput) {
    fake->setDevices(std::move(outputs), defaultOutput);
    dispatch();
  }

  int state() const { return playback->getState(); }

  // JUCE counts months from zero, so this is noon on 1 January. The date itself does not matter,
  // just the distance between times.
  juce::Time now = juce::Time(2024, 0, 1, 12, 0);
  // Collects the delay of every scheduled call and is not emptied by fireScheduled.
  std::vector<int> delays;
  std::vector<std::function<void()>> scheduled;
};

TEST_F(PlaybackRestartTest, PlaybackFollowsTheDefaultOutputAfterTheDelay) {
  ASSERT_TRUE(startOn("Fake Out"));
  change({"Speakers", "Headset"}, 1);
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(log.count("Default output is now 'Headset' while playing on 'Speakers', restart needed"), 1);
  EXPECT_EQ(log.count("Restarting audio playback..."), 1);
  EXPECT_EQ(state(), int(PlaybackState::RestartPending));
  EXPECT_EQ(events, (Events{"started", "stopped"}));
  // The device is stopped at once, while the new start waits 300 ms, so the state in between is
  // RestartPending and the second started event is still to come.
  ASSERT_EQ(delays, std::vector<int>{300});
  fireScheduled();
  EXPECT_EQ(state(), int(PlaybackState::Playing));
  EXPECT_EQ(events, (Events{"started", "stopped", "started"}));
  EXPECT_EQ(fake->openDevice()->getName(), "Headset");
  EXPECT_EQ(playback->getCurrentOutputDevice(), (AudioDevice{"Fake Out", "Headset", true}));
}

TEST_F(PlaybackRestartTest, AnUnrelatedDeviceChangesTheListButNotThePlayback) {
  ASSERT_TRUE(startOn("Fake Out"));
  change({"Speakers", "Headset", "Dock"}, 0);
  EXPECT_EQ(listChanges, 1);
  EXPECT_EQ(log.count("Audio device 'Speakers' is still playing, no restart needed"), 1);
  EXPECT_TRUE(scheduled.empty());
  EXPECT_EQ(state(), int(PlaybackState::Playing));
}

// A named output is remembered even while another device plays in its place. The fallback to
// Speakers counts as normal playing, and the return of Headset triggers the restart although the
// default stays Speakers throughout.
TEST_F(PlaybackRestartTest, AConfiguredOutputIsTakenBackWhenItReturns) {
  ASSERT_TRUE(startOn("Fake Out", "Headset"));
  // The headset goes: the device manager falls back to another device by itself.
  change({"Speakers"}, 0);
  EXPECT_EQ(fake->openDevice()->getName(), "Speakers");
  EXPECT_EQ(state(), int(PlaybackState::Playing));
  EXPECT_EQ(log.count("Audio device 'Speakers' is still playing, no restart needed"), 1);
  EXPECT_TRUE(scheduled.empty());

  change({"Speakers", "Headset"}, 0);
  EXPECT_EQ(log.count("Configured output 'Headset' is available again, restart needed"), 1);
  fireScheduled();
  EXPECT_EQ(state(), int(PlaybackState::Playing));
  EXPECT_EQ(fake->openDevice()->getName(), "Headset");
  EXPECT_EQ(playback->getCurrentOutputDevice(), (AudioDevice{"Fake Out", "Headset", false}));
}

TEST_F(PlaybackRestartTest, AFailedRestartIsRetriedOnTheNextChange) {
  ASSERT_TRUE(startOn("Fake Out", "Headset"));
  // With the listener detached, the policy does not hear of the stop and cannot schedule a restart
  // at once, so the test can reach Interrupted first. The same forwarding is put back afterwards.
  playback->getDeviceChangeListener().onChange = nullptr;
  fake->openDevice()->stopBySelf();
  ASSERT_TRUE(dispatchUntil([&] { return state() == int(PlaybackState::Interrupted); }));
  playback->getDeviceChangeListener().onChange = [this](AudioDeviceChangeListener::ChangeReason reason) {
    playback->audioDevicesChanged(reason == AudioDeviceChangeListener::DefaultDeviceChanged);
  };

  fake->behaviour.openError = "Device is busy";
  change({"Speakers", "Headset", "Dock"}, 0);
  EXPECT_EQ(log.count("Playback was interrupted, restart needed"), 1);
  fireScheduled();
  // A failed restart goes back to Interrupted, not to the failed state, which is refused restarts.
  // That is what lets the next device change try again.
  EXPECT_EQ(state(), int(PlaybackState::Interrupted));
  EXPECT_EQ(events.back(), "error: Device is busy");
  EXPECT_EQ(log.count("Restart attempt failed, will retry on next device change event"), 1);

  fake->behaviour.openError = {};
  change({"Speakers", "Headset"}, 0);
  fireScheduled();
  EXPECT_EQ(state(), int(PlaybackState::Playing));
  EXPECT_EQ(fake->openDevice()->getName(), "Headset");
}

TEST_F(PlaybackRestartTest, ADeviceThatStopsByItselfIsRestartedEvenWhenItsStopNoticeComesLast) {
  // The device manager's broadcast reaches the policy before the device's own stop notice.
  ASSERT_TRUE(startOn("Fake Out"));
  const std::int64_t checksBefore = tessaro::failedCheckCount();
  fake->openDevice()->stopBySelf();
  // The device's thread notices its stop in its own time; a loaded machine may need several rounds.
  for (int round = 0; round < 100 && log.count("Audio device is no longer playing, restart needed") == 0; ++round) {
    dispatch();
  }
  EXPECT_EQ(log.count("Audio device is no longer playing, restart needed"), 1);
  // The restart is already pending when the device's own notice arrives. That late notice must not
  // change the state, fail a check or add a second stopped event.
  EXPECT_EQ(state(), int(PlaybackState::RestartPending));
  EXPECT_EQ(tessaro::failedCheckCount(), checksBefore);
  fireScheduled();
  EXPECT_EQ(state(), int(PlaybackState::Playing));
  EXPECT_EQ(events, (Events{"started", "stopped", "started"}));
}

TEST_F(PlaybackRestartTest, AtMostFiveRestartsWithinSixtySeconds) {
  ASSERT_TRUE(startOn("Fake Out"));
  const juce::Time first = now;
  for (int restart = 0; restart < 5; ++restart) {
    // The default alternates, Headset first, so each round differs from what is playing and needs
    // a restart. The fifth ends on Headset, and the restarts lie at 0, 10, 20, 30 and 40 s.
    change({"Speakers", "Headset"}, (restart + 1) % 2);
    fireScheduled();
    ASSERT_EQ(state(), int(PlaybackState::Playing)) << restart;
    now = now + juce::RelativeTime::seconds(10);
  }
  EXPECT_EQ(log.count("Restarting audio playback..."), 5);
  // The sixth, 50 s after the first: refused, reported, nothing stopped.
  change({"Speakers", "Headset"}, 0);
  const std::string refusal = "Audio playback was restarted 5 times within 60 seconds, not restarting again";
  EXPECT_EQ(events.back(), "error: " + refusal);
  EXPECT_EQ(log.count("[ERROR] [main] [Playback::restartAudioDeviceIfNeeded] " + refusal), 1);
  EXPECT_TRUE(scheduled.empty());
  EXPECT_EQ(state(), int(PlaybackState::Playing));
  EXPECT_EQ(fake->openDevice()->getName(), "Headset");

  // A time exactly sixty seconds old still counts; one more second lets the oldest go.
  now = first + juce::RelativeTime::seconds(60);
  // Headset is still playing, so this first change needs no restart. It merely moves the default
  // back, so that the second one is a real change to Speakers and asks the policy again.
  change({"Speakers", "Headset"}, 1);
  change({"Speakers", "Headset"}, 0);
  EXPECT_EQ(log.count(refusal), 2);
  now = first + juce::RelativeTime::seconds(61);
  change({"Speakers", "Headset"}, 1);
  change({"Speakers", "Headset"}, 0);
  // At 61 s the restart at 0 s has dropped out and four remain, so one more is allowed. The
  // refusals at 50 and 60 s do not count as restarts; if they did, the limit would still be
  // reached.
  fireScheduled();
  EXPECT_EQ(log.count("Restarting audio playback..."), 6);
  EXPECT_EQ(fake->openDevice()->getName(), "Speakers");
}

// The cases share one playback and build on each other, so their order matters: idle can be seen
// just before anything else has happened, and restart pending comes last because it leaves a call
// scheduled.
TEST_F(PlaybackRestartTest, NoRestartOutsidePlayingOrInterrupted) {
  struct Case {
    const char* name;
    std::function<void()> reach;
    int state;
  };
  const Case cases[] = {
      {"idle", [] {}, 1},
      {"stopped", [this] { playback->stop(); }, 0},
      {"failed", [this] { startOn("Foo"); }, 5},
      {"restart pending",
       [this] {
         startOn("Fake Out");
         change({"Speakers", "Headset"}, 1);
       },
       2},
  };
  for (const Case& c : cases) {
    c.reach();
    ASSERT_EQ(state(), c.state) << c.name;
    const int listed = listChanges;
    const std::size_t pending = scheduled.size();
    const juce::String line = "No restart needed with state: " + juce::String(c.state);
    // The log also holds lines from earlier steps, so the test looks for one line more than
    // before.
    const int lines = log.count(line);
    // The case name serves as an extra device, so the list differs each time and its change is
    // reported. The default stays where the case left it: index 1 while a restart is pending,
    // otherwise 0.
    change({"Speakers", "Headset", c.name}, state() == 2 ? 1 : 0);
    EXPECT_EQ(listChanges, listed + 1) << c.name;
    EXPECT_EQ(scheduled.size(), pending) << c.name;
    EXPECT_EQ(log.count(line), lines + 1) << c.name;
  }

  // While starting: a change that arrives inside the start.
  playback->stop();
  // Clears out the call left from the pending case, which does nothing after the stop, so that the
  // empty list checked below speaks for the start alone.
  fireScheduled();
  // The hook runs while the device is being opened, which is inside start, and so delivers the
  // change at a moment no outside call on the same thread could hit.
  fake->behaviour.onOpen = [this](FakeAudioIODevice&) {
    if (state() == int(PlaybackState::Starting)) playback->audioDevicesChanged(false);
  };
  ASSERT_TRUE(startOn("Fake Out", "Speakers"));
  EXPECT_GE(log.count("No restart needed with state: 3"), 1);
  EXPECT_TRUE(scheduled.empty());
}

// The clock has no way to withdraw a call, so a cancelled restart still runs and has to notice by
// itself that it is no longer wanted.
TEST_F(PlaybackRestartTest, AStopOrADestructionWithinTheDelayCancelsTheRestart) {
  ASSERT_TRUE(startOn("Fake Out"));
  change({"Speakers", "Headset"}, 1);
  ASSERT_EQ(scheduled.size(), 1u);
  const int created = fake->devicesCreated();
  playback->stop();
  fireScheduled();
  EXPECT_EQ(state(), int(PlaybackState::Stopped));
  // No new device was even created, which a check of the final state alone would not show.
  EXPECT_EQ(fake->devicesCreated(), created);

  ASSERT_TRUE(startOn("Fake Out"));
  change({"Speakers", "Headset"}, 0);
  ASSERT_EQ(scheduled.size(), 1u);
  playback.reset();
  // The call now outlives its playback and has to return without touching it; coming through this
  // line is the test.
  fireScheduled();
}

TEST_F(PlaybackRestartTest, WithoutADefaultOutputOnlyADefaultDeviceNoticeRestarts) {
  ASSERT_TRUE(startOn("Fake Out"));
  change({"Speakers", "Headset"}, -1);
  EXPECT_EQ(log.count("Cannot determine the default output, restart not needed"), 1);
  EXPECT_TRUE(scheduled.empty());

  // The notice is raised on another thread, as a platform callback would be. The join makes sure
  // it has been sent before dispatch delivers it on the message thread.
  std::thread platform([this] { playback->getDeviceChangeListener().getDefaultDeviceListener().noticeFunction()(); });
  platform.join();
  dispatch();
  EXPECT_EQ(log.count("Cannot determine the default output, restart needed"), 1);
  EXPECT_EQ(scheduled.size(), 1u);
}

// Closing the device through the manager leaves nothing to look up, so the policy logs that the
// device was not found. It still schedules the restart, which opens a device anew.
TEST_F(PlaybackRestartTest, ADeviceThatIsGoneIsReportedAndTheRestartGoesOn) {
  ASSERT_TRUE(startOn("Fake Out"));
  playback->getDeviceChangeListener().onChange = nullptr;
  playback->getDeviceManager().closeAudioDevice();
  ASSERT_EQ(state(), int(PlaybackState::Interrupted));
  PlaybackTestAccess::restartAudioDeviceIfNeeded(*playback);
  EXPECT_EQ(log.count("AudioDevice not found in Fake Out: '', ''"), 1);
  fireScheduled();
  EXPECT_EQ(state(), int(PlaybackState::Playing));
}

TEST_F(PlaybackRestartTest, DeviceChangesAreRefusedOffTheMessageThread) {
  ASSERT_TRUE(startOn("Fake Out"));
  std::thread worker([this] {
    playback->audioDevicesChanged(true);
    PlaybackTestAccess::restartAudioDeviceIfNeeded(*playback);
  });
  worker.join();
  // One line for each of the two calls. Both return without scheduling anything or changing the
  // state, which belongs to the message thread.
  EXPECT_EQ(log.count("cannot be called from a background thread"), 2);
  EXPECT_TRUE(scheduled.empty());
  EXPECT_EQ(state(), int(PlaybackState::Playing));
}

}  // namespace
