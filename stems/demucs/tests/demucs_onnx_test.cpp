// The Demucs model over real ONNX Runtime sessions on the tiny networks of testing/models. The mask
// networks give source s the waveform b_s x mix (b = 0.1, 0.2, 0.3, 0.4) and no spectral part, so a
// separation of a zero-mean track yields b_s x the track.
#include "stems/demucs/demucs_onnx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "stems/core/cancelled_error.h"
#include "stems/core/devices/device_list_cache.h"
#include "stems/core/tests/error_of.h"
#include "stems/core/tests/log_capture.h"
#include "stems/demucs/segment_weights.h"
#include "testing/gpu/one_adapter_platform.h"
#include "testing/paths/test_folders.h"

namespace tessaro::demucs {
namespace {

using core::FloatTensor2;
using core::FloatTensor3;
using core::testing::LogCapture;
using core::testing::errorOf;

// Indexed by the first axis of the stems, so the order must stay that of the sources the networks
// put out.
constexpr float kGains[] = {0.1f, 0.2f, 0.3f, 0.4f};

std::string modelFile(const std::string& name) { return (test_folders::models() / (name + ".onnx")).string(); }

// Holds the numbers as given and checks nothing: LoadFailures passes zero and negative values
// through it to see the model's constructor refuse them.
struct Config {
  std::int64_t sampleRate;
  std::int64_t segmentSamples;
  std::int64_t channels;
};
// Both lengths are whole tenths of a second: 343980 / 44100 = 7.8 s and 85995 / 22050 = 3.9 s. At
// one spectrogram frame per 1024 samples they give 336 and 84 frames, the last of them only partly
// filled, which is where the shapes in the loading test come from.
constexpr Config kDemucs{44100, 343980, 2};
constexpr Config kDemucsFast{22050, 85995, 1};
// A tenth of the Demucs segment, for separations that need several segments but little time.
constexpr Config kSmall{44100, 34398, 2};

// A Demucs model whose session runs can be watched and made to fail.
class ProbeDemucs : public DemucsOnnx {
 public:
  // The base is built before the members below and before this class's override is in force, so
  // nothing the base constructor does can reach beforeRun or be counted in runs. A test sets
  // beforeRun on the finished model, and loading cannot be disturbed by it.
  ProbeDemucs(const std::string& model, Config config, bool threading, const std::string& device = "cpu")
      : DemucsOnnx(modelFile(model), config.sampleRate, config.segmentSamples, config.channels, threading, device) {}

  const std::vector<core::TensorShape>& inputs() const { return inputShapes; }
  const std::vector<core::TensorShape>& outputs() const { return outputShapes; }
  core::DeviceType type() const { return deviceType; }
  // Both locks are held together, so the sum belongs to one moment rather than two. The tests call
  // it after process has returned or thrown and expect 0: a record left behind would belong to a
  // separation that has already ended.
  std::size_t queuedRecords() {
    std::lock_guard pre(preprocessQueue.mutex);
    std::lock_guard post(postprocessQueue.mutex);
    return preprocessQueue.tasks.size() + postprocessQueue.tasks.size();
  }

  // Gets the number of the run about to start, counted from 1 over the life of the model rather
  // than per call of process. An empty function is allowed and means no hook.
  std::function<void(int run)> beforeRun;  // may throw
  std::atomic<int> runs{0};

 protected:
  std::vector<Ort::Value> runSession() override {
    // Counted before the hook, so an attempt that throws is a run too. A failed run and its
    // repetition therefore add two, which the fallback test relies on.
    const int run = ++runs;
    if (beforeRun) beforeRun(run);
    return DemucsOnnx::runSession();
  }
};

// Zero-mean tones, different per channel.
FloatTensor2 track(std::int64_t channels, std::int64_t frames, std::int64_t sampleRate) {
  // The first tone is 220 Hz in channel 0 and 330 Hz in channel 1, so stems with swapped channels
  // would not pass for the right ones. The 3001 Hz part is the same in each channel.
  FloatTensor2 audio({channels, frames});
  for (std::int64_t c = 0; c < channels; ++c) {
    double sum = 0.0;
    for (std::int64_t n = 0; n < frames; ++n) {
      const double t = static_cast<double>(n) / static_cast<double>(sampleRate);
      const double value = 0.5 * std::sin(2.0 * M_PI * (220.0 + 110.0 * static_cast<double>(c)) * t) +
                           0.25 * std::sin(2.0 * M_PI * 3001.0 * t);
      audio(c, n) = static_cast<float>(value);
      // Sums the stored float rather than the double it came from, so that the mean taken off
      // below is that of the samples the model really gets.
      sum += audio(c, n);
    }
    const float mean = static_cast<float>(sum / static_cast<double>(frames));
    // A constant offset would break the relation of stem to input that expectMaskedSources checks,
    // so each channel loses its own mean. What float rounding leaves of it is far below the
    // tolerance.
    for (std::int64_t n = 0; n < frames; ++n) audio(c, n) -= mean;
  }
  return audio;
}

void expectMaskedSources(const FloatTensor3& stems, const FloatTensor2& input, float tolerance = 1e-5f) {
  // The sizes must match before any element is read, since the loops below index the stems by the
  // input's sizes. An ASSERT leaves only this helper: the calling test records the failure and
  // goes on with its next statement.
  ASSERT_EQ(stems.sizes(), (FloatTensor3::Sizes{4, input.size(0), input.size(1)}));
  for (std::int64_t s = 0; s < 4; ++s) {
    for (std::int64_t c = 0; c < input.size(0); ++c) {
      for (std::int64_t n = 0; n < input.size(1); ++n) {
        // The tolerance is absolute. NaN fails as well, because no comparison with it holds.
        ASSERT_NEAR(stems(s, c, n), kGains[s] * input(c, n), tolerance) << "source " << s << " channel " << c << " frame " << n;
      }
    }
  }
}

// Drops the cached device list on both sides of each test, so that a list made under one set of
// devices is never used under another. Tests that build a model belong on this fixture; the window
// test needs no device and does without.
class StemDemucs : public ::testing::Test {
 protected:
  StemDemucs() { core::forgetDeviceListForTests(); }
  ~StemDemucs() override { core::forgetDeviceListForTests(); }
};

TEST_F(StemDemucs, LoadingFixesTheShapesOfBothModelKinds) {
  struct Case {
    Config config;
    std::vector<core::TensorShape> inputs;
    std::vector<core::TensorShape> outputs;
  };
  // The expected shapes follow from the configuration: waveform [1, C, N], spectrum [1, 2C, 2048,
  // ceil(N / 1024)], and the same with an axis of four sources for the outputs. The two small
  // cases sit on either side of a frame boundary: 1024 samples make 1 frame, 1025 make 2.
  const Case cases[] = {
      {kDemucs, {{1, 2, 343980}, {1, 4, 2048, 336}}, {{1, 4, 4, 2048, 336}, {1, 4, 2, 343980}}},
      {kDemucsFast, {{1, 1, 85995}, {1, 2, 2048, 84}}, {{1, 4, 2, 2048, 84}, {1, 4, 1, 85995}}},
      {{44100, 1024, 2}, {{1, 2, 1024}, {1, 4, 2048, 1}}, {{1, 4, 4, 2048, 1}, {1, 4, 2, 1024}}},
      {{44100, 1025, 2}, {{1, 2, 1025}, {1, 4, 2048, 2}}, {{1, 4, 4, 2048, 2}, {1, 4, 2, 1025}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.segmentSamples);
    LogCapture capture(core::LogLevel::INFO);
    ProbeDemucs model("demucs_mask", c.config, false);
    EXPECT_TRUE(model.isModelLoaded());
    EXPECT_EQ(model.inputs(), c.inputs);
    EXPECT_EQ(model.outputs(), c.outputs);
    EXPECT_EQ(model.getSampleRate(), c.config.sampleRate);
    EXPECT_EQ(model.getDevice(), "cpu");
    EXPECT_TRUE(capture.has("INFO", "[+] DemucsOnnx model loaded successfully in")) << capture.dump();
    EXPECT_TRUE(capture.has("INFO", "  Threading: disabled "));
    EXPECT_TRUE(capture.has("INFO", "  Segment Samples: " + std::to_string(c.config.segmentSamples) + " "));
  }
}

TEST_F(StemDemucs, LoadFailures) {
  const std::string missing = (std::filesystem::temp_directory_path() / "no-such-demucs.onnx").string();
  const std::string folder = std::filesystem::temp_directory_path().string();
  struct Case {
    std::string path;
    Config config;
    std::string error;
    std::string logged;  // an ERROR line before the failure line, or empty
  };
  // The cases with bad numbers also fix the order of the checks. {0, 0, 0} is wrong in each value
  // yet reports the sample rate, and {44100, 0, 0} reports the segment samples before the
  // channels.
  const Case cases[] = {
      {modelFile("demucs_three_outputs"), kDemucs, "Model validation failed", "DemucsOnnx: Expected 1 or 2 outputs, got 3 "},
      {modelFile("demucs_rank4_input"), kDemucs, "Model validation failed",
       "DemucsOnnx: Expected 3D input tensor, got 4 dimensions "},
      {missing, kDemucs, "Model file not found: " + missing, ""},
      {modelFile("not_a_model"), kDemucs, "Failed to load ONNX model (file may be corrupted or incompatible)", ""},
      {folder, kDemucs, "Model file is not a regular file: " + folder, ""},  // a folder exists
      {modelFile("demucs_mask"), {0, 0, 0}, "Sample rate must be positive", ""},
      {modelFile("demucs_mask"), {44100, 0, 0}, "Segment samples must be positive", ""},
      {modelFile("demucs_mask"), {44100, 1024, -1}, "Channels must be positive", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture capture(core::LogLevel::ERROR);
    const std::string error = errorOf([&] {
      DemucsOnnx model(c.path, c.config.sampleRate, c.config.segmentSamples, c.config.channels, true, "cpu");
    });
    // Compares only as many characters as the case gives, so a message may go on with details
    // after the expected start.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    if (!c.logged.empty()) {
      EXPECT_TRUE(capture.has("ERROR", c.logged)) << capture.dump();
    }
    const bool configuration = c.config.sampleRate <= 0 || c.config.segmentSamples <= 0 || c.config.channels <= 0;
    // Checks both directions: a failure to load must leave the failure line in the log, while a
    // refused configuration must throw without it.
    EXPECT_EQ(capture.has("ERROR", "[-] DemucsOnnx model loading failed: " + c.error), !configuration) << capture.dump();
  }
  EXPECT_STREQ(core::CancelledError().what(), "Cancelled");
}

TEST(StemDemucsWeights, TriangularWindows) {
  struct Case {
    std::int64_t length;
    float power;
    std::vector<float> expected;
  };
  // With power 1 the weights rise by equal steps to a peak of 1 and fall again: length 4 gives (1,
  // 2, 2, 1) / 2 and length 5 gives (1, 2, 3, 2, 1) / 3. The power is applied after that scaling,
  // so 0.5 becomes 0.25 while the peak stays 1. No weight is 0, not even at the ends.
  const Case cases[] = {
      {1, 3.0f, {1.0f}},
      {4, 1.0f, {0.5f, 1.0f, 1.0f, 0.5f}},
      {5, 1.0f, {1.0f / 3, 2.0f / 3, 1.0f, 2.0f / 3, 1.0f / 3}},
      {4, 2.0f, {0.25f, 1.0f, 1.0f, 0.25f}},
  };
  for (const Case& c : cases) {
    const std::vector<float> weights = makeSegmentWeights(c.length, c.power);
    ASSERT_EQ(weights.size(), c.expected.size());
    for (std::size_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(weights[i], c.expected[i], 1e-7f) << c.length << " " << i;
  }
}

TEST_F(StemDemucs, EveryNetworkFormGivesTheMaskedSourcesThreadedOrNot) {
  // By the arithmetic given in ShortTracksAndSilence, 88200 frames make a region of 88200 + 11025
  // = 99225, and three strides of 32334 cover only 97002, so a fourth segment is needed.
  const FloatTensor2 input = track(2, 2 * 44100, 44100);  // four segments
  FloatTensor3 reference;
  for (const char* network : {"demucs_mask", "demucs_mask_waveform_only", "demucs_mask_combined"}) {
    for (const bool threading : {false, true}) {
      SCOPED_TRACE(std::string(network) + (threading ? " threaded" : " single-threaded"));
      ProbeDemucs model(network, kSmall, threading);
      std::vector<float> progress;
      const FloatTensor3 stems = model.process(input, [&](float p, float) { progress.push_back(p); }, nullptr);
      expectMaskedSources(stems, input);
      EXPECT_EQ(model.runs, 4);
      ASSERT_EQ(progress.size(), 5u);  // one per segment, then the end
      // Progress is the share of segments done, 1/4 to 4/4. The closing call repeats 1.0, so a
      // listener must not take the first 1.0 for the last call.
      EXPECT_EQ(progress[0], 0.25f);
      EXPECT_EQ(progress[3], 1.0f);
      EXPECT_EQ(progress[4], 1.0f);
      // Set once, by the first network without threads. The other five combinations are held
      // against it, across networks as well as threading modes.
      if (reference.empty()) {
        reference = stems;
      } else {
        // The same steps over the same data, summed in the same order: identical to the bit.
        ASSERT_EQ(std::memcmp(stems.data(), reference.data(), reference.bytes()), 0);
      }
    }
  }
}

TEST_F(StemDemucs, ShortTracksAndSilence) {
  struct Case {
    std::int64_t frames;
    bool silent;
    int segments;
  };
  // With a stride of 32334 frames: 20000 frames make a region of 31025, one segment; 22000 make
  // 33025, two, the second of 691 frames. Silence gives silent stems, not NaN.
  for (const Case c : {Case{20000, false, 1}, Case{22000, false, 2}, Case{44100, true, 2}}) {
    for (const bool threading : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.frames << (threading ? " threaded" : ""));
      ProbeDemucs model("demucs_mask", kSmall, threading);
      // The silent track makes a region of 44100 + 11025 = 55125 frames, more than one stride and
      // less than two, hence two segments.
      const FloatTensor2 input = c.silent ? FloatTensor2::zeros({2, c.frames}) : track(2, c.frames, 44100);
      const FloatTensor3 stems = model.process(input, {}, nullptr);
      EXPECT_EQ(model.runs, c.segments);
      expectMaskedSources(stems, input);
      if (c.silent) {
        // Stricter than the check above, which would let a residue of up to 1e-5 through: silence
        // must come out as exact zeros.
        for (std::int64_t i = 0; i < stems.count(); ++i) ASSERT_EQ(stems.data()[i], 0.0f) << i;
      }
    }
  }
}

TEST_F(StemDemucs, ALongTrackHoldsOnlyAFewSegmentsAtATime) {
  ProbeDemucs model("demucs_mask", kDemucsFast, true);
  // Four minutes in one channel, 5292000 frames. The track has to make far more segments than the
  // pipeline may hold, or the limit below would prove nothing.
  const FloatTensor2 input = track(1, 240 * 22050, 22050);
  LogCapture capture(core::LogLevel::WARNING);
  const FloatTensor3 stems = model.process(input, {}, nullptr);
  EXPECT_EQ(model.runs, 66);
  // The peak is bounded by the model's own constants and does not grow with the 66 segments. The
  // lower bound of 2 shows that stages did overlap, so the upper one is not met merely by working
  // on one segment at a time.
  EXPECT_LE(model.peakSegmentsInFlight(), DemucsOnnx::kPreprocessAhead + DemucsOnnx::kPostprocessPending + 1);
  EXPECT_GE(model.peakSegmentsInFlight(), 2);
  EXPECT_FALSE(capture.mentions("queue too large")) << capture.dump();
  expectMaskedSources(stems, input);
  EXPECT_EQ(model.queuedRecords(), 0u);
}

TEST_F(StemDemucs, InputChecksComeBeforeAnyWork) {
  ProbeDemucs model("demucs_mask", kDemucs, true);
  // This input is wrong twice, in its channels and in being empty. The channel count is reported,
  // so that check comes first; the next input has the right channels and reaches the check for
  // emptiness.
  EXPECT_EQ(errorOf([&] { model.process(FloatTensor2({1, 0}), {}, nullptr); }),
            "Input waveform must have 2 channels, got 1");
  EXPECT_EQ(errorOf([&] { model.process(FloatTensor2({2, 0}), {}, nullptr); }), "Input waveform cannot be empty");
  EXPECT_EQ(model.runs, 0);
}

TEST_F(StemDemucs, CancellationEndsTheRunAtASegmentBoundaryAndEmptiesTheQueues) {
  const FloatTensor2 input = track(2, 2 * 44100, 44100);
  for (const bool threading : {false, true}) {
    SCOPED_TRACE(threading ? "threaded" : "single-threaded");
    ProbeDemucs model("demucs_mask", kSmall, threading);
    // Set before the first call, so process has to notice it before any session run. With
    // threading, two clearing messages are expected even though no segment was inferred.
    std::atomic<bool> cancel{true};
    LogCapture capture;
    EXPECT_THROW(model.process(input, {}, &cancel), core::CancelledError);
    EXPECT_EQ(model.runs, 0);
    EXPECT_EQ(capture.count("DEBUG", "Cleared Demucs"), threading ? 2 : 0);
    EXPECT_EQ(model.queuedRecords(), 0u);

    cancel = false;
    // The flag is raised from the first progress call. Exactly one run must be counted with
    // threads too, so the flag has to be seen before the second segment enters the session.
    EXPECT_THROW(model.process(input, [&](float, float) { cancel = true; }, &cancel), core::CancelledError);
    EXPECT_EQ(model.runs, 1);
    EXPECT_EQ(model.queuedRecords(), 0u);

    // Nothing in process is expected to reset the caller's flag; left set, it would end this call
    // as well.
    cancel = false;
    expectMaskedSources(model.process(input, {}, &cancel), input);  // the model is still usable
  }
}

TEST_F(StemDemucs, OutputsOfAnotherShapeAreRefusedWithTheirShape) {
  const FloatTensor2 input = track(2, 44100, 44100);
  struct Case {
    const char* network;
    std::string error;
  };
  // Each network misses by the smallest step, one frame or one sample. A segment of 34398 samples
  // needs ceil(34398 / 1024) = 34 frames, and the 16 is 4 sources x 2 channels x 2 parts.
  const Case cases[] = {
      {"demucs_short_spectra", "DemucsOnnx: spectral output has shape [1, 16, 2048, 33], expected [1, 16, 2048, 34]"},
      {"demucs_short_waveforms", "DemucsOnnx: time output has shape [1, 4, 2, 34397], expected [1, 4, 2, 34398]"},
  };
  for (const Case& c : cases) {
    for (const bool threading : {false, true}) {
      SCOPED_TRACE(std::string(c.network) + (threading ? " threaded" : ""));
      ProbeDemucs model(c.network, kSmall, threading);
      LogCapture capture(core::LogLevel::ERROR);
      EXPECT_EQ(errorOf([&] { model.process(input, {}, nullptr); }), c.error);
      // The log line is expected of the single-threaded path only; with threads the test asks just
      // for the same error to reach the caller.
      if (!threading) {
        EXPECT_TRUE(capture.has("ERROR", "Exception in ONNX inference:  " + c.error));
      }
      EXPECT_EQ(model.queuedRecords(), 0u);
    }
  }
}

// The member outlives neither side of the base: the base constructor forgets the device list
// before the adapter platform exists, and the base destructor forgets it again after the platform
// is gone. A list naming this adapter thus cannot reach a later test.
class StemDemucsOnAnAdapter : public StemDemucs {
 protected:
  tessaro::testing::OneAdapterPlatform adapter_;
};

// All the failures made here carry the same error code, so the differing outcomes in the tests
// below can come only from the message text and the device in use.
[[noreturn]] void throwOrt(const char* message) { throw Ort::Exception(message, ORT_RUNTIME_EXCEPTION); }

TEST_F(StemDemucsOnAnAdapter, ADirectMLFailureMovesTheModelToTheCpuAndTheRunGoesOn) {
  // The region is 75000 + 11025 = 86025 frames, between two strides (64668) and three (97002).
  const FloatTensor2 input = track(2, 75000, 44100);  // three segments
  for (const bool threading : {false, true}) {
    SCOPED_TRACE(threading ? "threaded" : "single-threaded");
    ProbeDemucs model("demucs_mask", kSmall, threading, "directml:0");
    ASSERT_EQ(model.type(), core::DeviceType::DirectML);
    ASSERT_EQ(model.deviceInfo().name, "NVIDIA GeForce RTX 4080");
    // The second segment's run fails as a DirectML device does, after the first was queued on.
    model.beforeRun = [](int run) {
      // Only run 2 fails. The second segment is then repeated as run 3, which the hook lets pass,
      // and the third segment becomes run 4.
      if (run == 2) throwOrt("Non-zero status code returned while running Conv node. DmlExecutionProvider 80070057");
    };
    // Starts after the model is built, so messages from loading are not in it. A line about
    // threading being initialised could then only come from workers started anew during process.
    LogCapture capture;
    const FloatTensor3 stems = model.process(input, {}, nullptr);
    expectMaskedSources(stems, input);
    EXPECT_EQ(model.runs, 4);  // three segments, one of them twice
    EXPECT_TRUE(capture.has("WARNING", "DirectML inference error detected. Falling back to CPU and retrying once."));
    EXPECT_TRUE(capture.has("INFO", "Retry on CPU succeeded after DirectML failure."));
    EXPECT_FALSE(capture.mentions("Demucs threading initialized successfully"));  // the workers went on
    EXPECT_FALSE(capture.mentions("broken"));
    EXPECT_EQ(model.type(), core::DeviceType::CPU);
    EXPECT_EQ(model.getDevice(), "cpu");
    EXPECT_EQ(model.deviceInfo().id, "cpu");
  }
}

TEST_F(StemDemucsOnAnAdapter, OtherFailuresAndASecondFailureAreNotRetried) {
  const FloatTensor2 input = track(2, 20000, 44100);
  struct Case {
    std::string device;
    std::function<void(int)> beforeRun;
    std::string error;
    std::string logged;
  };
  // A retry needs both a DirectML device and a message that points to DirectML. The first case
  // lacks the message and the second lacks the device. The third has both, but its hook throws on
  // each run, so the repetition on the CPU fails too and its error is the one thrown.
  const Case cases[] = {
      {"directml:0", [](int) { throwOrt("invalid dimensions"); }, "invalid dimensions",
       "ONNX inference failed - ONNX Runtime error: invalid dimensions "},
      {"cpu", [](int) { throwOrt("DmlExecutionProvider failed"); }, "DmlExecutionProvider failed",
       "ONNX inference failed - ONNX Runtime error: DmlExecutionProvider failed "},
      {"directml:0", [](int) { throwOrt("DirectML.dll lost the device"); }, "DirectML.dll lost the device",
       "Fallback to CPU also failed:  DirectML.dll lost the device "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " " + c.error);
    ProbeDemucs model("demucs_mask", kSmall, true, c.device);
    model.beforeRun = c.beforeRun;
    LogCapture capture;
    EXPECT_EQ(errorOf([&] { model.process(input, {}, nullptr); }), c.error);
    EXPECT_TRUE(capture.has("ERROR", c.logged)) << capture.dump();
    EXPECT_EQ(model.queuedRecords(), 0u);
  }
}

}  // namespace
}  // namespace tessaro::demucs
