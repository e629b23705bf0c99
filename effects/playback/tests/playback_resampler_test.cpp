// The resampler as the device path drives it: blocks pushed into the queue or pulled from a source,
// device blocks served at the device's rate, and the scrubbing before the device.
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/playback/playback_resampler.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Drives the resampler without a sound card: a generated 44100 Hz signal goes in through the queue
// or a pull callback, device blocks of a chosen rate and size come out, and the checks look at the
// samples, the frame counts and the log. The pushed runs share one order: the data function is
// set, prepare triggers the first fill, then each block is read, the queue topped up and the
// output scrubbed. Frame counts are exact or within one frame, because a small error per block
// would add up over a long playback.
constexpr double kSourceRate = 44100.0;

// A stereo sine at 44100 Hz, left and right equal, at half scale.
juce::AudioBuffer<float> sine(int frames, double frequency, int startFrame = 0) {
  juce::AudioBuffer<float> buffer(2, frames);
  for (int i = 0; i < frames; ++i) {
    const float value = float(0.5 * std::sin(2.0 * std::numbers::pi * frequency * double(startFrame + i) / kSourceRate));
    buffer.setSample(0, i, value);
    buffer.setSample(1, i, value);
  }
  return buffer;
}

// Energy of a Hann-windowed signal at one frequency (Goertzel).
double energyAt(const std::vector<float>& samples, double frequency, double sampleRate) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
  double s1 = 0.0, s2 = 0.0;
  const double n = double(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The window falls to zero at both ends, so a sine cut off in mid-cycle does not leak into the
    // neighbouring frequencies it is compared with.
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / (n - 1.0));
    const double s0 = double(samples[i]) * window + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// Runs push mode as the device callback and the application would: every device block is served
// from the queue, and the data-needed function pushes 2048-frame blocks of the source while they fit.
struct PushRun {
  PushRun(double deviceRate, int blockSize, const juce::AudioBuffer<float>& source) : source(source) {
    // Set before prepare, because prepare itself asks for data once; that request fills the queue
    // ahead of the first device block.
    resampler.onDataNeeded = [this] { fill(); };
    resampler.prepare(deviceRate, blockSize);
  }

  void fill() {
    while (pushed < source.getNumSamples()) {
      const int frames = std::min(2048, source.getNumSamples() - pushed);
      juce::AudioBuffer<float> block(2, frames);
      for (int channel = 0; channel < 2; ++channel) block.copyFrom(channel, 0, source, channel, pushed, frames);
      // A refused push takes nothing, and pushed moves on after an accepted one, so the same
      // frames are offered again at the next request. From an empty queue of 8192 frames, four
      // blocks of 2048 go in and the fifth ends the loop.
      if (!resampler.pushAudio(block)) return;
      pushed += frames;
    }
  }

  // Serves `blocks` device blocks and returns one channel of what the device received.
  std::vector<float> run(int blocks, int blockSize, int channel = 0) {
    std::vector<float> left;
    juce::AudioBuffer<float> device(2, blockSize);
    for (int i = 0; i < blocks; ++i) {
      device.clear();
      // Reading comes before the request, so each block is served from what was queued earlier, as
      // on a device that cannot wait for the application. The buffer is cleared first because a
      // block that cannot be served is left as it is.
      resampler.readAudio(device);
      resampler.requestDataIfNeeded();
      PlaybackResampler::removeInvalidAudioValues(device, reports);
      left.insert(left.end(), device.getReadPointer(channel), device.getReadPointer(channel) + blockSize);
    }
    return left;
  }

  // Frames handed over minus those still queued, which is what the resampler has really taken. The
  // number pushed alone would be too high by up to a full queue.
  int consumed() const { return pushed - resampler.getNumFramesReady(); }

  const juce::AudioBuffer<float>& source;
  PlaybackResampler resampler;
  PlaybackResampler::InvalidValueReports reports;
  int pushed = 0;
};

struct RateCase {
  double deviceRate;
  int blockSize;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to print the parameter
// of a failing case, so it has to stay in the namespace of RateCase.
void PrintTo(const RateCase& c, std::ostream* os) { *os << c.deviceRate << " Hz, " << c.blockSize << " frames"; }

class PlaybackResamplerRates : public ::testing::TestWithParam<RateCase> {};

// Long-run drift is what this catches. At 48000 Hz and 512 frames, 937 blocks are 479744 device
// frames, which need 440764.8 source frames, so 440764 or 440765 pass. Being one source frame off
// in every block would end more than 900 frames away.
TEST_P(PlaybackResamplerRates, TenSecondsConsumeTheIdealSourceFramesWithoutErrors) {
  const auto [deviceRate, blockSize] = GetParam();
  LogCapture log;
  // The counter covers the whole process and may already be above zero, so the test compares it
  // with its value at the start.
  const std::int64_t checksBefore = tessaro::failedCheckCount();
  // Ten seconds of source plus one full queue of 8192 frames, so that the queue can still be
  // topped up near the end and no block is missed for lack of material.
  const juce::AudioBuffer<float> source = sine(int(kSourceRate * 10) + 8192, 1000.0);
  PushRun run(deviceRate, blockSize, source);
  const int blocks = int(deviceRate * 10.0 / blockSize);
  run.run(blocks, blockSize);
  const double ideal = double(blocks) * blockSize * kSourceRate / deviceRate;
  EXPECT_NEAR(double(run.consumed()), ideal, 1.0);
  EXPECT_EQ(run.resampler.getMissedBufferCount(), 0);
  EXPECT_EQ(tessaro::failedCheckCount(), checksBefore);
  EXPECT_EQ(log.count("Output position error"), 0);
  EXPECT_EQ(log.count("count error"), 0);
  EXPECT_EQ(log.count("Encountered"), 0);
}

// Repeated or dropped frames at block edges would spread energy around the tone. The sine has to
// hold more than 1000 times (30 dB) the energy found 20 Hz to either side and at the frequencies
// further off.
TEST_P(PlaybackResamplerRates, ASineStaysAtItsFrequency) {
  const auto [deviceRate, blockSize] = GetParam();
  const juce::AudioBuffer<float> source = sine(int(kSourceRate * 2), 1000.0);
  PushRun run(deviceRate, blockSize, source);
  // 1.5 s of output use about 66150 of the 88200 source frames, so the source does not run out
  // within the measured signal.
  std::vector<float> out = run.run(int(deviceRate * 1.5 / blockSize), blockSize);
  out.erase(out.begin(), out.begin() + blockSize * 4);  // past the filter's settling
  const double peak = energyAt(out, 1000.0, deviceRate);
  for (const double neighbour : {980.0, 1020.0, 700.0, 1300.0, 2000.0})
    EXPECT_GT(peak, 1000.0 * energyAt(out, neighbour, deviceRate)) << neighbour << " Hz";
}

INSTANTIATE_TEST_SUITE_P(DeviceRatesAndBlocks, PlaybackResamplerRates,
                         ::testing::Values(RateCase{44100, 480}, RateCase{44100, 512}, RateCase{44100, 2048},
                                           RateCase{48000, 480}, RateCase{48000, 512}, RateCase{48000, 2048},
                                           RateCase{96000, 480}, RateCase{96000, 512}, RateCase{96000, 2048},
                                           RateCase{22050, 480}, RateCase{22050, 512}, RateCase{22050, 2048}),
                         [](const auto& info) {
                           // GoogleTest accepts letters, digits and underscores in these names and
                           // needs them to be unique, hence the rate as a whole number:
                           // 48000Hz_512.
                           return std::to_string(int(info.param.deviceRate)) + "Hz_" + std::to_string(info.param.blockSize);
                         });

TEST(PlaybackResampler, PrepareLogsItsSettingsAndTheFilter) {
  struct Case {
    double rate;
    int block;
    const char* settings;
    const char* filter;
  };
  const Case cases[] = {
      {48000, 512, "Resampling settings: ratio=1.09 inputbs=471", "inputSr=44100.0 filterSr=48000 filterFreq=20000"},
      {22050, 512, "Resampling settings: ratio=0.50 inputbs=1025", "inputSr=44100.0 filterSr=44100 filterFreq=8820"},
      {44100, 2048, "Resampling settings: ratio=1.00 inputbs=2049", "inputSr=44100.0 filterSr=44100 filterFreq=20000"},
  };
  for (const Case& c : cases) {
    // A fresh log for each case, so that a count of one belongs to this prepare alone.
    LogCapture log;
    PlaybackResampler resampler;
    resampler.prepare(c.rate, c.block);
    EXPECT_EQ(log.count(c.settings), 1) << c.settings;
    EXPECT_EQ(log.count(juce::String("resampling configured with: ") + c.filter), 1) << c.filter;
  }
}

// Exact equality is meant: with equal rates the samples pass through unfiltered and unrounded. The
// one-frame delay makes the first output zero and leaves source frame 2047, already consumed, for
// the start of a fifth block.
TEST(PlaybackResampler, AtTheSourceRateTheOutputIsTheSourceOneFrameLate) {
  const juce::AudioBuffer<float> source = sine(4096, 440.0);
  PushRun run(44100, 512, source);
  const std::vector<float> out = run.run(4, 512);
  EXPECT_EQ(out[0], 0.0f);
  for (int i = 1; i < 2048; ++i) ASSERT_EQ(out[size_t(i)], source.getSample(0, i - 1)) << i;
  EXPECT_EQ(run.consumed(), 2048);
}

TEST(PlaybackResampler, BlocksOf480FramesAt48kHzEndOnTheBlockEnd) {
  // 441 source frames give exactly 480 device frames; rounding must not leave the next block one
  // source frame short.
  RealtimeResampler resampler;
  const double ratio = 48000.0 / 44100.0;
  resampler.reset(ratio);
  juce::AudioBuffer<float> output(2, 480);
  for (int block = 0; block < 20; ++block) {
    const int needed = resampler.sourceFramesFor(480, ratio);
    ASSERT_EQ(needed, 441) << block;
    // The input starts at frame block * 441, so the converter sees one unbroken sine over all
    // twenty blocks.
    juce::AudioBuffer<float> input = sine(needed, 1000.0, block * 441);
    resampler.resample(input, output, ratio);
    // The position is carried from block to block. It has to stay from zero up to, but not
    // including, one ratio (about 1.088 here); leaving that range would change the number of
    // source frames the next block asks for.
    ASSERT_GE(resampler.getPosition(), 0.0);
    ASSERT_LT(resampler.getPosition(), ratio);
  }
}

// At equal rates a block of 3200 needs 3200 source frames. With 3000 queued the whole block stays
// silent, counts as one miss and leaves all 3000 in place; playing the part that is there would
// cut the audio in the middle of a block.
TEST(PlaybackResampler, AShortQueueGivesASilentBlockAndLosesNothing) {
  PlaybackResampler resampler;
  int requests = 0;
  resampler.onDataNeeded = [&] { ++requests; };
  resampler.prepare(44100, 3200);
  EXPECT_EQ(requests, 1);
  ASSERT_TRUE(resampler.pushAudio(sine(3000, 440.0)));
  juce::AudioBuffer<float> device(2, 3200);
  device.clear();
  resampler.readAudio(device);
  resampler.requestDataIfNeeded();
  EXPECT_EQ(device.getMagnitude(0, 3200), 0.0f);
  EXPECT_EQ(resampler.getMissedBufferCount(), 1);
  EXPECT_EQ(resampler.getNumFramesReady(), 3000);
  EXPECT_EQ(requests, 2);

  // Once enough is queued the block plays from where the audio stopped.
  ASSERT_TRUE(resampler.pushAudio(sine(2048, 440.0, 3000)));
  resampler.readAudio(device);
  EXPECT_EQ(device.getSample(0, 1), sine(1, 440.0).getSample(0, 0));
  // 3000 + 2048 = 5048 frames were queued and the block took 3200, which leaves 1848, few enough
  // for the next request to go out.
  EXPECT_EQ(resampler.getNumFramesReady(), 5048 - 3200);
  resampler.requestDataIfNeeded();
  EXPECT_EQ(requests, 3);
  ASSERT_TRUE(resampler.pushAudio(sine(2048, 440.0)));
  ASSERT_TRUE(resampler.pushAudio(sine(2048, 440.0)));
  resampler.requestDataIfNeeded();  // 5944 queued: no request
  EXPECT_EQ(requests, 3);

  // A prepare drops whatever is queued and asks for data once.
  resampler.prepare(48000, 512);
  EXPECT_EQ(resampler.getNumFramesReady(), 0);
  EXPECT_EQ(requests, 4);
  // The count of missed blocks outlives a prepare, unlike the queued audio.
  EXPECT_EQ(resampler.getMissedBufferCount(), 1);
}

// 6145 + 2048 = 8193 is one frame more than fits, so the push is refused whole and the queue stays
// at 6145; 6144 + 2048 = 8192 fills it to the last frame.
TEST(PlaybackResampler, APushIsAllOrNothing) {
  LogCapture log;
  struct Case {
    int queued;
    bool accepted;
  };
  // The queue holds 8192 frames, the number asked for when it is empty.
  for (const Case c : {Case{6145, false}, Case{6144, true}}) {
    PlaybackResampler resampler;
    resampler.prepare(44100, 512);
    ASSERT_TRUE(resampler.pushAudio(sine(c.queued, 440.0)));
    EXPECT_EQ(resampler.pushAudio(sine(2048, 440.0)), c.accepted) << c.queued;
    EXPECT_EQ(resampler.getNumFramesReady(), c.queued + (c.accepted ? 2048 : 0));
  }
  // One log spans both cases, so a count of one also shows that the push which exactly fills the
  // queue writes no error.
  EXPECT_EQ(log.count("[ERROR] [main] [PlaybackResampler::pushAudio] Pushing too much data to audio playback"), 1);
}

// One channel goes to both sides, of three channels the first two are used, and none gives
// silence. The push still returns true in each case, and the wrong count shows up as one failed
// check.
TEST(PlaybackResampler, PushesOfOtherChannelCountsAreReportedAndStayWithinTheQueue) {
  LogCapture log;
  struct Case {
    int channels;
    float left;
    float right;
  };
  for (const Case c : {Case{1, 0.25f, 0.25f}, Case{3, 0.25f, 0.5f}, Case{0, 0.0f, 0.0f}}) {
    PlaybackResampler resampler;
    resampler.prepare(44100, 64);
    juce::AudioBuffer<float> buffer(c.channels, 256);
    for (int channel = 0; channel < c.channels; ++channel)
      juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), 0.25f * float(channel + 1), 256);
    const std::int64_t checksBefore = tessaro::failedCheckCount();
    EXPECT_TRUE(resampler.pushAudio(buffer));
    EXPECT_EQ(tessaro::failedCheckCount(), checksBefore + 1);
    juce::AudioBuffer<float> device(2, 64);
    device.clear();
    resampler.readAudio(device);
    // Frame 10 lies well past the one-frame delay, whose leading zero would otherwise be taken for
    // missing audio.
    EXPECT_EQ(device.getSample(0, 10), c.left) << c.channels;
    EXPECT_EQ(device.getSample(1, 10), c.right) << c.channels;
  }
  EXPECT_EQ(log.count("Invalid audio data channel count (1)"), 1);
  EXPECT_EQ(log.count("Invalid audio data channel count (3)"), 1);
}

struct PullCase {
  int answer;  // what the source returns; the request is the block's need
  // Frames of the answer that may count: negative answers become 0 and larger ones are cut to the
  // request, so 1000 becomes 256.
  int expectedWritten;
  bool missed;
};

TEST(PlaybackResampler, APullSourceIsAskedForExactlyEachBlocksFramesAndItsAnswerIsLimited) {
  const PullCase cases[] = {{-5, 0, true}, {0, 0, true}, {128, 128, true}, {1000, 256, false}};
  for (const PullCase& c : cases) {
    PlaybackResampler resampler;
    resampler.prepare(44100, 256);
    struct Source {
      int answer;
      int asked = 0;
    } state{c.answer};
    // The lambda captures nothing and reaches its state through the user pointer, so state has to
    // live until the pull returns.
    const PlaybackPullSource source{[](void* user, float* left, float* right, int frames) {
                                      auto& s = *static_cast<Source*>(user);
                                      s.asked = frames;
                                      // All requested frames are filled whatever the answer says.
                                      // With an answer of 128 the second half of the buffer holds
                                      // 0.5 as well, yet just 128 frames may reach the device, so
                                      // it is the answer that decides.
                                      for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.5f;
                                      return s.answer;
                                    },
                                    &state};
    juce::AudioBuffer<float> device(2, 256);
    device.clear();
    resampler.pullAudio(device, source);
    EXPECT_EQ(state.asked, 256);
    EXPECT_EQ(resampler.getMissedBufferCount(), c.missed ? 1 : 0) << c.answer;
    // One frame late: output frame i holds source frame i - 1.
    int written = 0;
    for (int i = 1; i < 256; ++i) written += device.getSample(0, i) == 0.5f ? 1 : 0;
    // Of 256 source frames, 255 can appear in this block, since the last one waits for the next
    // because of the delay. Hence the limit of 255.
    EXPECT_EQ(written, std::min(c.expectedWritten, 255)) << c.answer;
    // Pulled audio bypasses the push queue, which stays empty even after a full answer.
    EXPECT_EQ(resampler.getNumFramesReady(), 0);
  }
}

// A 512-frame block at 48000 Hz needs 470.4 source frames, but requests are whole numbers, so
// single blocks have to differ in size for the sum to come out right. Over 937 blocks the sum may
// miss 440764.8 by at most one.
TEST(PlaybackResampler, PullModeAsksForTheFramesTheDeviceConsumes) {
  PlaybackResampler resampler;
  resampler.prepare(48000, 512);
  struct Source {
    std::int64_t asked = 0;
    double phase = 0.0;
  } state;
  const PlaybackPullSource source{[](void* user, float* left, float* right, int frames) {
                                    auto& s = *static_cast<Source*>(user);
                                    s.asked += frames;
                                    for (int i = 0; i < frames; ++i) left[i] = right[i] = 0.1f;
                                    return frames;
                                  },
                                  &state};
  juce::AudioBuffer<float> device(2, 512);
  const int blocks = 48000 * 10 / 512;
  for (int i = 0; i < blocks; ++i) resampler.pullAudio(device, source);
  EXPECT_NEAR(double(state.asked), double(blocks) * 512 * 44100.0 / 48000.0, 1.0);
  EXPECT_EQ(resampler.getMissedBufferCount(), 0);
}

TEST(PlaybackResampler, DeviceBuffersOfOneChannelGetTheAverageAndOthersStaySilent) {
  LogCapture log;
  PlaybackResampler resampler;
  resampler.prepare(44100, 64);
  // 512 frames cover both device blocks of 64, so the silence of the four-channel block comes from
  // its channel count and not from a short queue.
  juce::AudioBuffer<float> source(2, 512);
  juce::FloatVectorOperations::fill(source.getWritePointer(0), 0.2f, 512);
  juce::FloatVectorOperations::fill(source.getWritePointer(1), 0.6f, 512);
  ASSERT_TRUE(resampler.pushAudio(source));
  juce::AudioBuffer<float> mono(1, 64);
  mono.clear();
  resampler.readAudio(mono);
  // (0.2 + 0.6) / 2 = 0.4, compared with a tolerance because neither value is exact in binary.
  EXPECT_FLOAT_EQ(mono.getSample(0, 5), 0.4f);
  juce::AudioBuffer<float> four(4, 64);
  four.clear();
  resampler.readAudio(four);
  for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(four.getMagnitude(channel, 0, 64), 0.0f);
  EXPECT_EQ(log.count("[PlaybackResampler::copyToOutput] PlaybackResampler does not support resampling to 4 output channels"), 1);
}

TEST(PlaybackResampler, InvalidOutputValuesAreReplacedAndReportedOncePerKind) {
  LogCapture log;
  juce::AudioBuffer<float> buffer(2, 4);
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.5f, -2.0f};
  for (int channel = 0; channel < 2; ++channel)
    for (int i = 0; i < 4; ++i) buffer.setSample(channel, i, values[i]);
  // The reports object carries the rate limit from call to call, so the 50 later calls have to
  // share it; a new one per call would log each time. The counts of one also rely on the loop
  // ending within a second of the first report.
  PlaybackResampler::InvalidValueReports reports;
  PlaybackResampler::removeInvalidAudioValues(buffer, reports);
  const float expected[] = {0.0f, 0.0f, 1.0f, -1.0f};
  for (int channel = 0; channel < 2; ++channel)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer.getSample(channel, i), expected[i]) << i;
  // A run of bad blocks on the device thread writes one line a second per kind.
  for (int i = 0; i < 50; ++i) {
    buffer.setSample(0, 0, std::numeric_limits<float>::quiet_NaN());
    PlaybackResampler::removeInvalidAudioValues(buffer, reports);
  }
  EXPECT_EQ(log.count("[ERROR]") , 2);
  EXPECT_EQ(log.count("[PlaybackResampler::removeInvalidAudioValues] Encountered Inf or NaN values in audio output"), 1);
  EXPECT_EQ(log.count("[PlaybackResampler::removeInvalidAudioValues] Encountered clipping in audio output"), 1);
}

// A NaN that stayed in the converter's or filter's state would spoil everything after the burst.
// As the run scrubs its output, that would show as silence rather than as NaN, so finite samples
// alone prove little and the level of the tail is checked too.
TEST(PlaybackResampler, ANaNBurstLeavesFiniteOutputAndTheAudioAfterIt) {
  for (const double rate : {48000.0, 22050.0, 44100.0}) {
    juce::AudioBuffer<float> source = sine(44100, 1000.0);
    for (int i = 10000; i < 10100; ++i) {
      source.setSample(0, i, std::numeric_limits<float>::quiet_NaN());
      source.setSample(1, i, i % 2 == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    }
    for (int channel = 0; channel < 2; ++channel) {
      // A new run per channel, since a run returns one channel: the left one carries the NaN
      // burst, the right one infinities of alternating sign.
      PushRun run(rate, 512, source);
      const std::vector<float> out = run.run(int(rate * 0.9 / 512), 512, channel);
      for (const float value : out) ASSERT_TRUE(std::isfinite(value));
      // Well after the burst the sine plays on at full level.
      const std::vector<float> tail(out.end() - 4096, out.end());
      float peak = 0.0f;
      for (const float value : tail) peak = std::max(peak, std::abs(value));
      EXPECT_GT(peak, 0.45f) << rate << " Hz, channel " << channel;
    }
  }
}

// Two runs get the same source, one with an empty block after its first. Equal output, sample for
// sample, shows that the empty block moved neither the queue nor the position and was not counted
// as missed.
TEST(PlaybackResampler, AnEmptyDeviceBlockChangesNothing) {
  const juce::AudioBuffer<float> source = sine(8000, 1000.0);
  PushRun plain(48000, 512, source);
  PushRun withEmpty(48000, 512, source);
  const std::vector<float> first = plain.run(3, 512);
  std::vector<float> second = withEmpty.run(1, 512);
  juce::AudioBuffer<float> empty(2, 0);
  withEmpty.resampler.readAudio(empty);
  PlaybackResampler::removeInvalidAudioValues(empty, withEmpty.reports);
  EXPECT_EQ(withEmpty.resampler.getMissedBufferCount(), 0);
  const std::vector<float> rest = withEmpty.run(2, 512);
  second.insert(second.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, second);

  // The converter itself keeps a finite position over an empty block.
  RealtimeResampler resampler;
  resampler.reset(1.5);
  juce::AudioBuffer<float> none(2, 0);
  resampler.resample(none, none, 1.5);
  EXPECT_TRUE(std::isfinite(resampler.getPosition()));
  EXPECT_EQ(resampler.sourceFramesFor(0, 1.5), 0);
}

TEST(PlaybackResampler, WithoutAPrepareOrWithARateOfZeroDeviceBlocksStaySilent) {
  LogCapture log;
  PlaybackResampler resampler;
  juce::AudioBuffer<float> device(2, 256);
  device.clear();
  resampler.readAudio(device);
  resampler.prepare(0.0, 512);
  // The push is accepted even with an unusable rate. 1024 frames would be plenty for a block of
  // 256 at any normal rate, so the silence below stems from the settings.
  ASSERT_TRUE(resampler.pushAudio(sine(1024, 440.0)));
  resampler.readAudio(device);
  EXPECT_EQ(device.getMagnitude(0, 256), 0.0f);
  // Blocks served without valid settings are not counted as missed, which keeps that number for
  // queues or sources that ran short.
  EXPECT_EQ(resampler.getMissedBufferCount(), 0);
  EXPECT_EQ(log.count("Invalid device settings for resampling: sr=0 bs=512"), 1);
}

}  // namespace
