// The desk: which channels exist in which order, the chain each one gets, how channels are linked
// for the sidechains, notes on channels, the noise note of the sound-effect channel, and the
// errors for channels that do not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/synth/channels/studio_channels.h"
#include "engine/synth/engine.h"
#include "engine/synth/tests/synth_test_support.h"

namespace tessaro::audio_engine::synth {
namespace {

using testing::smallOptions;

// The names in the order of the mixer's effect list, so that a comparison checks the order of the
// chain as well as its members.
std::vector<std::string> effectNames(const SynthMixer* mixer) {
  std::vector<std::string> names;
  for (const auto& effect : mixer->effects) names.push_back(effect->name);
  return names;
}

// The setup most tests here start from. Fields not set keep their defaults, and tests that need
// something else change their own copy before building the desk.
StudioChannelsOptions fullOptions() {
  StudioChannelsOptions options;
  options.useEffectsHost = true;
  options.voiceOverSidechain = true;
  options.controlHorizon = 1.0;
  return options;
}

TEST(StudioChannels, ChannelsAreRegisteredMasterFirstAndMetronomeLast) {
  Engine engine(smallOptions());
  StudioChannels desk(engine, fullOptions());
  // After master channel 17 come the track channels 0 to 12, the sound-effect channel 13, the
  // extra channel 33 and the metronome 32. The order is not numeric at the end, so 33 before 32 is
  // intended.
  EXPECT_EQ(desk.order(), (std::vector<std::int32_t>{17, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 33, 32}));
  EXPECT_EQ(desk.trackChannels(), 13);
  // Channel 14 falls in the gap after 13, and asking for it gives null rather than an error.
  EXPECT_EQ(desk.mixerFor(14), nullptr);
  EXPECT_EQ(desk.mixerFor(17)->controls->channel, 17);
  // Channel 13 alone is checked to have the special handler; 12 is its nearest neighbour and the
  // last track channel.
  EXPECT_NE(dynamic_cast<SoundEffectControlHandler*>(desk.mixerFor(13)->controls), nullptr);
  EXPECT_EQ(dynamic_cast<SoundEffectControlHandler*>(desk.mixerFor(12)->controls), nullptr);
}

TEST(StudioChannels, EachChannelGetsItsChain) {
  Engine engine(smallOptions());
  StudioChannels desk(engine, fullOptions());
  const MixerSetup* master = desk.masterSetup();
  ASSERT_NE(desk.masterEffects(), nullptr);
  // Parents are checked from the root down: the master's effects mixer hangs under the root and
  // the master's channel mixer under that. The master takes no notes, hence no note mixer.
  EXPECT_EQ(desk.masterEffects()->mixer->parent, engine.track.root.get());
  EXPECT_EQ(master->channelMixer->parent, desk.masterEffects()->mixer);
  EXPECT_EQ(master->noteMixer, nullptr);

  const MixerSetup* track = desk.mixerFor(5);
  EXPECT_EQ(effectNames(track->channelMixer), (std::vector<std::string>{"flanger-delay", "VST"}));
  EXPECT_EQ(track->channelMixer->effects[0]->params.lookback, 8.0);
  EXPECT_EQ(track->channelMixer->parent, master->channelMixer);
  // The node kept for the effects host must be the second effect, "VST", and not a copy of it, so
  // the pointers are compared.
  EXPECT_EQ(track->effectsNode, track->channelMixer->effects[1].get());
  EXPECT_EQ(effectNames(track->chainEnd), (std::vector<std::string>{"FT", "EQ", "iFT", "MERGE_OUT"}));
  EXPECT_EQ(track->chainEnd->effects[1]->params.slotsPerBlock, 2);
  EXPECT_EQ(track->chainEnd->effects[3]->params.slotsPerBlock, 0);
  // The EQ node reads the channel's own controls, while the FT node before it gets none.
  EXPECT_EQ(track->eqNode->params.controls, track->controls);
  EXPECT_EQ(track->chainEnd->effects[0]->params.controls, nullptr);
  // On a track channel the notes pass through the sidechain's mixer before they reach the end of
  // the spectral chain.
  EXPECT_EQ(track->sidechainNode->mixer->parent, track->chainEnd);
  EXPECT_EQ(track->noteMixer->parent, track->sidechainNode->mixer);
  EXPECT_EQ(track->noteMixer->input->name, "playTrack");

  const MixerSetup* effect = desk.mixerFor(13);
  // No "VST" here, although the options turn the effects host on. Without a sidechain node the
  // note mixer hangs directly under the chain end.
  EXPECT_EQ(effectNames(effect->channelMixer), (std::vector<std::string>{"flanger-delay"}));
  EXPECT_EQ(effect->sidechainNode, nullptr);
  EXPECT_EQ(effect->noteMixer->input->name, "noise");
  EXPECT_EQ(effect->noteMixer->parent, effect->chainEnd);

  const MixerSetup* metronome = desk.metronomeSetup();
  // The metronome hangs under the root beside the master, so the master's chain does not touch it.
  EXPECT_EQ(metronome->channelMixer->parent, engine.track.root.get());
  EXPECT_EQ(metronome->channelMixer->input->name, "metronome");

  // Without the spectral chain the notes hang under the channel mixer itself.
  Engine plainEngine(smallOptions());
  // Starts from the defaults, not from fullOptions(), so the effects host is not asked for and the
  // master gets no effects mixer.
  StudioChannelsOptions plain;
  plain.spectralEq = false;
  plain.flanger = false;
  StudioChannels plainDesk(plainEngine, plain);
  EXPECT_EQ(plainDesk.mixerFor(3)->noteMixer->parent, plainDesk.mixerFor(3)->channelMixer);
  EXPECT_TRUE(plainDesk.mixerFor(3)->channelMixer->effects.empty());
  EXPECT_EQ(plainDesk.masterEffects(), nullptr);
}

TEST(StudioChannels, LinkingFeedsTheVoiceOverIntoTheOtherTrackChannels) {
  struct Case {
    bool sidechain;
    std::int32_t voice;
    std::int32_t linked;  // -1: none
  };
  // A voice channel of -1 picks the last track channel, 12. Channel 4 is taken as given. Channel 0
  // links nothing even with the sidechain on, and with the sidechain off nothing is linked either.
  for (const Case& c : {Case{true, -1, 12}, Case{true, 4, 4}, Case{true, 0, -1}, Case{false, -1, -1}}) {
    Engine engine(smallOptions());
    StudioChannelsOptions options = fullOptions();
    options.voiceOverSidechain = c.sidechain;
    options.voiceOverChannel = c.voice;
    StudioChannels desk(engine, options);
    // Only the front entry is compared, because the voice-over's node may follow it in the lists
    // of channels 0 and 1.
    const auto& firstSources = desk.mixerFor(0)->eqNode->params.sideInputs;
    ASSERT_FALSE(firstSources.empty());
    EXPECT_EQ(firstSources.front(), desk.mixerFor(1)->eqNode);  // channels 0 and 1 always listen to each other
    EXPECT_EQ(desk.mixerFor(1)->eqNode->params.sideInputs.front(), desk.mixerFor(0)->eqNode);
    const MixerSetup* other = desk.mixerFor(7);
    if (c.linked < 0) {
      EXPECT_TRUE(other->eqNode->params.sideInputs.empty());
      EXPECT_EQ(other->sidechainNode->params.sideInput, nullptr);
    } else {
      const MixerSetup* voice = desk.mixerFor(c.linked);
      // The two links take different nodes of the voice channel: the EQ listens to its EQ node,
      // the sidechain to its merge output.
      EXPECT_EQ(other->eqNode->params.sideInputs, (std::vector<SynthShaderInfo*>{voice->eqNode}));
      EXPECT_EQ(other->sidechainNode->params.sideInput, voice->mergeOutNode);
      // The voice channel must not be fed by its own output.
      EXPECT_EQ(voice->sidechainNode->params.sideInput, nullptr);
    }
    // The sound-effect and extra channels are never linked.
    EXPECT_TRUE(desk.mixerFor(13)->eqNode->params.sideInputs.empty());
    EXPECT_TRUE(desk.mixerFor(33)->eqNode->params.sideInputs.empty());
  }
}

TEST(StudioChannels, NotesStartOnTheirChannelAndLeaveItWhenTheyEnd) {
  Engine engine(smallOptions());
  StudioChannels desk(engine, fullOptions());
  NoteRecord record;
  record.channel = 4;
  SynthNote* open = desk.addNote(1.0, record, 0.0, 2.0);
  // A third argument of 0 means no end is known: the note gets 1.0 + 5400 + 4.5 = 5405.5, and the
  // 2.0 passed last plays no part.
  EXPECT_EQ(open->end, 1.0 + 5400 + 4.5);
  EXPECT_EQ(open->parent, desk.mixerFor(4)->noteMixer);
  EXPECT_EQ(open->controls, desk.mixerFor(4)->controls);
  SynthNote* released = desk.addNote(1.0, record, 3.0, 2.0);
  // With an end given, the last argument is added to it: 3.0 + 2.0 = 5.0. The start at 1.0 does
  // not shift it.
  EXPECT_EQ(released->end, 5.0);
  EXPECT_EQ(desk.mixerFor(4)->notes, (std::vector<SynthNote*>{open, released}));
  open->finish();
  // Finishing a note takes it off its channel's list at once, without a block being rendered.
  EXPECT_EQ(desk.mixerFor(4)->notes, (std::vector<SynthNote*>{released}));
  desk.stopChannel(4);
  // The note is read after it was stopped, so leaving the channel's list must not destroy it.
  EXPECT_TRUE(released->finished);
  EXPECT_TRUE(desk.mixerFor(4)->notes.empty());
  desk.stopChannel(99);  // nothing there: nothing happens
}

TEST(StudioChannels, ChannelsWithoutASetUpAreRefusedByName) {
  Engine engine(smallOptions());
  StudioChannels desk(engine, fullOptions());
  // Gives the message of a std::runtime_error, or an empty string when nothing is thrown, which
  // then fails the comparison. Any other exception type passes through and fails the test.
  auto errorOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  NoteRecord record;
  record.channel = 99;
  // The message names the method that was called, so each entry point has to make the check under
  // its own name.
  EXPECT_EQ(errorOf([&] { desk.addNote(0, record, 0, 0); }), "StudioChannels.addNote: no mixer for channel 99");
  EXPECT_EQ(errorOf([&] { desk.muteChannel(50, true); }), "StudioChannels.muteChannel: no mixer for channel 50");
  EXPECT_EQ(errorOf([&] { desk.overrideControl(-3, 7, {}); }),
            "StudioChannels.overrideControl: no mixer for channel -3");
  EXPECT_EQ(errorOf([&] { desk.releaseOverride(14, 7); }), "StudioChannels.releaseOverride: no mixer for channel 14");
}

TEST(StudioChannels, StoppingEveryChannelResetsEvenASilentEngine) {
  Engine engine(smallOptions());
  StudioChannels desk(engine, fullOptions());
  // Time and block index are set by hand with no note playing, so the reset cannot depend on there
  // being notes to stop. Channel -1 stands for all channels.
  engine.time = 12.0;
  engine.blockIndex = 40;
  desk.stopChannel(-1);
  EXPECT_EQ(engine.time, 0.0);
  EXPECT_EQ(engine.blockIndex, 0);
}

TEST(StudioChannels, WhiteNoiseStartsOneNoiseNoteAndReleasesItWithATail) {
  Engine engine(smallOptions(441));
  StudioChannelsOptions options = fullOptions();
  options.useEffectsHost = false;
  StudioChannels desk(engine, options);
  MixerSetup* effect = desk.mixerFor(13);
  // Counts over the engine's notes by parent mixer, because the noise note does not appear in the
  // channel's own list.
  auto noiseNotes = [&] {
    std::size_t count = 0;
    for (const auto& note : engine.track.notes) count += note->parent == effect->noteMixer ? 1 : 0;
    return count;
  };
  effect->controls->override(1004, ControlOverride{0.5, false});
  engine.renderBlock();
  // The second block runs with the control still at 0.5 and must not start another note.
  engine.renderBlock();
  EXPECT_EQ(noiseNotes(), 1u);
  // The raw pointer is used again after the release, which works because the note's tail of 4.5
  // keeps it alive past the next block.
  SynthNote* noise = engine.track.notes.back().get();
  effect->controls->override(1004, ControlOverride{0.0, false});
  // Taken before rendering, since the note is released at the start of the block and rendering
  // moves the engine's time on.
  const double releasedAt = engine.time;
  engine.renderBlock();
  EXPECT_DOUBLE_EQ(noise->end, releasedAt + 4.5);
  EXPECT_TRUE(effect->notes.empty());  // the noise note is not one of the channel's notes
}

TEST(StudioChannels, TheLimiterIsSwitchedOnByNameOnTheMaster) {
  Engine engine(smallOptions());
  StudioChannels desk(engine, fullOptions());
  desk.setControlsAndLimiter({{"production_effects_limiter_enabled", 310, 0.0, 0, 0}, {"volume", 7, -3.0, 0, 0}});
  // The list gives control 310 the value 0, yet the master reads 1 and channel 2 keeps 0. NAN
  // equals nothing, itself included, so if it came back for a missing control the check would
  // fail.
  EXPECT_EQ(desk.masterSetup()->controls->valueAt(0, 310, NAN), 1.0);
  EXPECT_EQ(desk.mixerFor(2)->controls->valueAt(0, 310, NAN), 0.0);
  EXPECT_EQ(desk.mixerFor(2)->controls->valueAt(0, 7, NAN), -3.0);
  // Every channel has its own copy of the list.
  EXPECT_NE(&desk.mixerFor(2)->controlList, &desk.mixerFor(3)->controlList);
  EXPECT_EQ(desk.mixerFor(3)->controlList.entries.size(), 2u);
}

TEST(StudioChannels, DestructionDetachesTheEngineHooks) {
  Engine engine(smallOptions());
  {
    // The inner scope ends the desk before the engine, so the engine can be examined and rendered
    // without it.
    StudioChannels desk(engine, fullOptions());
    // A null entry is enough because the metronome check needs the list to be non-empty, not a
    // note that sounds. It is removed again before the desk is destroyed.
    desk.mixerFor(32)->notes.push_back(nullptr);
    engine.renderBlock();
    EXPECT_EQ(engine.metronomeSounding, 1);
    desk.mixerFor(32)->notes.clear();
  }
  EXPECT_FALSE(engine.noteEnded);
  // A hook left behind would call into the destroyed desk during this block.
  EXPECT_NO_THROW(engine.renderBlock());
}

// A desk without an effects host, its EQ and volume controls set, a 500 Hz sine on channel 2 at -6 dB.
struct SineDesk {
  SineDesk() {
    engine.streamCache = &cache;
    testing::putSine(cache, "sine", 20000, 500.0, 0.5);
    // Has to be set before the desk is built, as the chains are made from the options in its
    // constructor.
    options.useEffectsHost = false;
    desk = std::make_unique<StudioChannels>(engine, options);
    desk->setControls({{"eq_band_width", 103, 0.5, 0, 0}, {"eq_band_frequency", 102, 1000, 0, 0},
                       {"eq_low_frequency", 109, 200, 0, 0}, {"eq_low_width", 110, 0.5, 0, 0},
                       {"eq_high_frequency", 111, 5000, 0, 0}, {"eq_high_width", 112, 0.5, 0, 0},
                       {"eq-low", 106, 1, 0, 0}, {"eq-mid", 107, 1, 0, 0}, {"eq-high", 108, 1, 0, 0},
                       {"volume", 7, 0, 0, 0}});
    NoteRecord record;
    record.channel = 2;
    record.source = "sine";
    // With 0 as its end the note stays open, so it sounds through all the blocks the tests render.
    desk->addNote(0.0, record, 0.0, 0.0);
    // The list leaves the volume at 0 and the -6 comes from an override, which keeps it out of the
    // report's controls.
    desk->overrideControl(2, 7, ControlOverride{-6.0, false});
  }

  // Members are destroyed in reverse order, so the desk goes first, while the engine whose hooks
  // it detaches still exists.
  Engine engine{smallOptions(256)};
  StreamCache cache;
  StudioChannelsOptions options = fullOptions();
  std::unique_ptr<StudioChannels> desk;
};

// What the render thread reads after every block, without allocating, is what the report gives.
TEST(StudioChannels, ChannelLevelsAndControlValuesAgreeWithTheReport) {
  SineDesk sine;
  Engine& engine = sine.engine;
  const StudioChannelsOptions& options = sine.options;
  StudioChannels& desk = *sine.desk;
  desk.overrideControl(2, 8, ControlOverride{3.0, true});
  desk.overrideControl(options.masterChannel, 9, ControlOverride{0.5, false});
  // Two controls with four slots each need eight values; the single control below needs four.
  desk.mixerFor(2)->controls->applyUpdates({500, 501}, 0.0, 4, std::vector<float>(8, 0.25f));
  desk.mixerFor(3)->controls->applyUpdates({502}, 0.0, 4, std::vector<float>(4, 0.75f));
  for (int block = 0; block < 3; ++block) engine.renderBlock();
  engine.takeOutput(2);
  BlockReport report;
  desk.blockReport(report);
  ASSERT_EQ(report.master.channels.size(), 13u);
  for (std::int32_t channel = 0; channel < 13; ++channel) {
    SCOPED_TRACE(channel);
    const ChannelReport& expected = report.master.channels[static_cast<std::size_t>(channel)];
    StudioChannels::ChannelLevels levels;
    ASSERT_TRUE(desk.channelLevels(channel, levels));
    // The levels give one peak for both sides, the larger of the two that the report keeps apart.
    EXPECT_EQ(levels.peak, std::max(expected.mergePeakLeft, expected.mergePeakRight));
    EXPECT_EQ(levels.compressorReductionGain, expected.compressorReductionGain);
    EXPECT_EQ(levels.compressorOutputGain, expected.compressorOutputGain);
    std::vector<double> pairs;
    // Flattened to control, value, control, value, the layout of the report's controls.
    desk.forEachControlValue(channel, [&](std::uint32_t control, double value) {
      pairs.push_back(control);
      pairs.push_back(value);
    });
    // The report leaves overrides out, while forEachControlValue gives them after the updated
    // controls. Channel 2 therefore yields 500, 0.25, 501, 0.25, 7, -6.
    std::vector<double> withOverrides = expected.controls;
    // The overridden volume holds a value; the blank override does not.
    if (channel == 2) withOverrides.insert(withOverrides.end(), {7.0, -6.0});
    EXPECT_EQ(pairs, withOverrides);
  }
  // Makes sure the comparisons above did not merely match silence with silence.
  EXPECT_GT(report.master.channels[2].mergePeakLeft, 0.1f);
  EXPECT_EQ(report.master.channels[3].controls, (std::vector<double>{502, 0.75}));
  StudioChannels::ChannelLevels none;
  EXPECT_FALSE(desk.channelLevels(40, none)) << "no mixer";
  std::vector<double> master;
  desk.forEachControlValue(desk.masterChannel(), [&](std::uint32_t control, double value) {
    master.push_back(control);
    master.push_back(value);
  });
  std::vector<double> masterExpected = report.master.controls;
  // The master's override of control 9 is appended in the same way.
  masterExpected.insert(masterExpected.end(), {9.0, 0.5});
  EXPECT_EQ(master, masterExpected);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth

namespace tessaro::audio_engine::synth {
namespace {

TEST(StudioChannels, ReportsTheLastBlocksPeaksControlsAndChannels) {
  SineDesk sine;
  Engine& engine = sine.engine;
  StudioChannels& desk = *sine.desk;
  desk.mixerFor(2)->controls->applyUpdates({500, 501}, 0.0, 4, std::vector<float>(8, 0.25f));
  for (int block = 0; block < 3; ++block) engine.renderBlock();
  engine.takeOutput(2);
  BlockReport report;
  desk.blockReport(report);
  // Blocks count from 0, so the last of three is number 2, and the time reported is where that
  // block starts, not where it ends.
  EXPECT_EQ(report.blockIndex, 2);
  EXPECT_DOUBLE_EQ(report.time, 2 * engine.blockDuration);
  EXPECT_EQ(report.master.output.size(), 512u);
  EXPECT_EQ(report.master.peakLeft, engine.levelLeft);
  // Only the track channels 0 to 12 are listed, so the index in the list is the channel number.
  ASSERT_EQ(report.master.channels.size(), 13u);
  const ChannelReport& playing = report.master.channels[2];
  EXPECT_GT(playing.mergePeakLeft, 0.1f);
  EXPECT_EQ(report.master.channels[3].mergePeakLeft, 0.0f);  // its merge node did not run
  // The controls of the block's slot, without the overridden volume.
  EXPECT_EQ(playing.controls, (std::vector<double>{500, 0.25, 501, 0.25}));
  EXPECT_EQ(playing.compressorReductionGain, 0.0);
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
