// The MDX model over real ONNX Runtime sessions on the tiny networks of testing/models, whose output
// is the input times g: with g = 0 the primary stem is silent and the remainder is the mixture; with
// g = 1 the primary stem is the compensated mixture wherever its spectrum lies in the bins the
// network sees (bins 3 to dim_f - 1).
#include "stems/mdx/mdx_onnx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "stems/core/cancelled_error.h"
#include "stems/core/devices/device_list_cache.h"
#include "stems/core/tests/error_of.h"
#include "stems/core/tests/log_capture.h"
#include "testing/gpu/one_adapter_platform.h"
#include "testing/paths/test_folders.h"

namespace tessaro::mdx {
namespace {

using core::FloatTensor2;
using core::FloatTensor3;
using core::testing::LogCapture;
using core::testing::errorOf;

std::string modelFile(const std::string& name) { return (test_folders::models() / (name + ".onnx")).string(); }

// An MDX model whose session runs can be watched and made to fail.
class ProbeMdx : public MDXOnnx {
 public:
  ProbeMdx(const std::string& model, const MDXConfig& config, bool threading, const std::string& device = "cpu")
      : MDXOnnx(modelFile(model), config, 44100, 0, threading, device) {}

  core::DeviceType type() const { return deviceType; }
  // Counts what waits in both queues under their locks; an item a worker has already taken is not
  // included.
  std::size_t queuedItems() {
    std::lock_guard pre(preprocessQueue.mutex);
    std::lock_guard post(postprocessQueue.mutex);
    return preprocessQueue.tasks.size() + postprocessQueue.tasks.size();
  }

  // Gets the run's number, counted from 1 over the model's whole life and including retries.
  std::function<void(int run)> beforeRun;  // may throw
  std::atomic<int> runs{0};

 protected:
  std::vector<Ort::Value> runSession() override {
    // Counted before the hook, so a run that the hook makes fail is counted too.
    const int run = ++runs;
    if (beforeRun) beforeRun(run);
    return MDXOnnx::runSession();
  }
};

// Tones well inside the network's band, different per channel, faded in and out over 8192 frames so
// that the signal's ends add nothing outside that band.
FloatTensor2 stereoTones(std::int64_t frames) {
  constexpr double kFade = 8192.0;
  FloatTensor2 audio({2, frames});
  for (std::int64_t c = 0; c < 2; ++c) {
    for (std::int64_t n = 0; n < frames; ++n) {
      const double t = static_cast<double>(n) / 44100.0;
      // Distance in frames to the nearer end of the signal, which makes the fade symmetric.
      const double edge = std::min(static_cast<double>(n), static_cast<double>(frames - 1 - n));
      // A raised cosine: 0 at the very ends, 0.5 at 4096 frames from an end and 1 from 8192 on. A
      // signal of 1000 frames therefore stays far below full level throughout.
      const double envelope = edge >= kFade ? 1.0 : 0.5 - 0.5 * std::cos(M_PI * edge / kFade);
      // Channel 0 carries 440 Hz and channel 1 carries 550 Hz, so swapped channels would be
      // noticed. The 3001 Hz tone is common to both, and the sum stays within 0.75.
      audio(c, n) = static_cast<float>(
          envelope * (0.5 * std::sin(2.0 * M_PI * (440.0 + 110.0 * static_cast<double>(c)) * t) +
                      0.25 * std::sin(2.0 * M_PI * 3001.0 * t)));
    }
  }
  return audio;
}

// Compares one stem with the expected signal times gain over both channels. A gain of 0 turns it
// into the stem's largest absolute sample. The result must have at least as many frames as
// expected, so callers assert the sizes first.
float largestDifference(const FloatTensor3& result, std::int64_t stem, const FloatTensor2& expected, float gain) {
  float largest = 0.0f;
  for (std::int64_t c = 0; c < 2; ++c) {
    for (std::int64_t n = 0; n < expected.size(1); ++n) {
      largest = std::max(largest, std::fabs(result(stem, c, n) - gain * expected(c, n)));
    }
  }
  return largest;
}

// Forgets the device list on both sides of each test, so that devices set up for one test do not
// carry over into the next.
class StemMdx : public ::testing::Test {
 protected:
  StemMdx() { core::forgetDeviceListForTests(); }
  ~StemMdx() override { core::forgetDeviceListForTests(); }
};

// Chunks start one step apart, where step is the chunk size less the overlap: 253440 for vocals
// and 256000 for instrumental. The count is the frames divided by the step, rounded up, and the
// padded length is (count - 1) * step + 261120. Thus 308700 frames give two chunks and 253440 +
// 261120 = 514560 padded frames for vocals.
TEST_F(StemMdx, ChunkGridOfBothConfigurations) {
  struct Case {
    const MDXConfig* config;
    const char* model;
    std::int64_t frames;
    std::int64_t padded;
    std::size_t chunks;
  };
  // The last three rows sit on the edges: 253440 frames are exactly one step and need one chunk,
  // one frame more needs a second, and so does a signal as long as a whole chunk.
  const Case cases[] = {
      {&MDX_VOCALS, "mdx_vocals_gain0", 308700, 514560, 2},
      {&MDX_INSTRUMENTAL, "mdx_instrumental_gain0", 308700, 517120, 2},
      {&MDX_VOCALS, "mdx_vocals_gain0", 1, 261120, 1},
      {&MDX_VOCALS, "mdx_vocals_gain0", 253440, 261120, 1},
      {&MDX_VOCALS, "mdx_vocals_gain0", 253441, 514560, 2},
      {&MDX_VOCALS, "mdx_vocals_gain0", 261120, 514560, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.frames));
    ProbeMdx model(c.model, *c.config, false);
    EXPECT_EQ(model.getChunkSize(), 261120);
    EXPECT_EQ(model.getOverlap(), c.config->n_fft);
    const FloatTensor2 audio = stereoTones(c.frames);
    const auto [padded, length] = model.padToChunkGrid(audio);
    EXPECT_EQ(length, c.frames);
    ASSERT_EQ(padded.size(1), c.padded);
    // The last real sample must still be in place and the first frame after it must be silence, so
    // padding goes at the end alone.
    EXPECT_EQ(padded(1, c.frames - 1), audio(1, c.frames - 1));
    if (c.padded > c.frames) {
      EXPECT_EQ(padded(1, c.frames), 0.0f);
    }
    const std::vector<FloatTensor2> chunks = model.splitIntoChunks(padded);
    ASSERT_EQ(chunks.size(), c.chunks);
    const std::int64_t step = model.getChunkSize() - model.getOverlap();
    for (std::size_t k = 0; k < chunks.size(); ++k) {
      EXPECT_EQ(chunks[k].size(1), 261120);
      // Sample 5 of chunk 1 is frame 253445 of the padded vocals signal; a wrong step would read
      // another frame.
      EXPECT_EQ(chunks[k](1, 5), padded(1, static_cast<std::int64_t>(k) * step + 5));
    }
  }
}

// The spectrum has 7680 / 2 + 1 = 3841 bins and 261120 / 1024 + 1 = 256 frames per channel. The
// network input keeps the lowest 3072 bins and silences the first three of them.
TEST_F(StemMdx, ModelInputAndOutputSpectra) {
  ProbeMdx model("mdx_vocals_gain0", MDX_VOCALS, false);
  const FloatTensor2 chunk = stereoTones(261120);
  const core::ComplexTensor3 spectrum = model.chunkSpectrum(chunk);
  ASSERT_EQ(spectrum.sizes(), (core::ComplexTensor3::Sizes{2, 3841, 256}));
  const FloatTensor3 input = model.buildModelInput(spectrum);
  ASSERT_EQ(input.sizes(), (FloatTensor3::Sizes{4, 3072, 256}));
  for (std::int64_t p = 0; p < 4; ++p) {
    for (std::int64_t b = 0; b < 3; ++b) EXPECT_EQ(input(p, b, 7), 0.0f);
  }
  // Bins 3 and 3071 are the first and last ones passed through. The planes are the real and
  // imaginary parts of channel 0, then those of channel 1.
  for (const std::int64_t b : {3, 77, 523, 3071}) {
    EXPECT_EQ(input(0, b, 9), spectrum(0, b, 9).real());
    EXPECT_EQ(input(1, b, 9), spectrum(0, b, 9).imag());
    EXPECT_EQ(input(2, b, 9), spectrum(1, b, 9).real());
    EXPECT_EQ(input(3, b, 9), spectrum(1, b, 9).imag());
  }
  // Feeding the input straight back as the output shows that the two conversions undo each other
  // inside the kept bins, with the spectrum back at its full 3841 bins.
  const core::ComplexTensor3 back = model.spectrumFromOutput(input, 256);
  ASSERT_EQ(back.sizes(), spectrum.sizes());
  EXPECT_EQ(back(1, 523, 9), spectrum(1, 523, 9));
  EXPECT_EQ(back(0, 3072, 9), core::Complex(0.0f, 0.0f));  // bins from dim_f up stay zero
  EXPECT_EQ(back(0, 3840, 9), core::Complex(0.0f, 0.0f));
  // An output smaller than what is read is refused, not read past its end.
  EXPECT_EQ(errorOf([&] { model.spectrumFromOutput(FloatTensor3::zeros({4, 100, 256}), 256); }),
            "MDX output has shape [4, 100, 256], expected at least [4, 3072, 256]");
}

TEST_F(StemMdx, CombiningCrossFadesTheOverlaps) {
  ProbeMdx model("mdx_instrumental_gain0", MDX_INSTRUMENTAL, false);
  const std::int64_t chunk = model.getChunkSize(), overlap = model.getOverlap(), step = chunk - overlap;
  const auto constant = [&](float value) { return FloatTensor3::filled({2, 2, chunk}, value); };
  {
    // A lone chunk has no neighbour to fade with, so its samples come through unchanged and are
    // cut to the requested 1000 frames.
    const FloatTensor3 single = model.combineChunks({constant(0.5f)}, 1000);
    ASSERT_EQ(single.sizes(), (FloatTensor3::Sizes{2, 2, 1000}));
    EXPECT_EQ(single(1, 1, 999), 0.5f);
  }
  // Without chunks the result has no frames at all, whatever length was asked for.
  EXPECT_EQ(model.combineChunks({}, 10).sizes(), (FloatTensor3::Sizes{2, 2, 0}));
  // Chunk 0 is 1 everywhere and chunk 1 is 3: inside the overlap the fades sum to one.
  const std::int64_t length = step + chunk;
  LogCapture capture(core::LogLevel::DEBUG);
  const FloatTensor3 both = model.combineChunks({constant(1.0f), constant(3.0f)}, length);
  // The expected log lines are built from the model's own sizes: length is 256000 + 261120 =
  // 517120 here.
  const std::string L = std::to_string(length), C = std::to_string(chunk);
  EXPECT_TRUE(capture.has("DEBUG", "Combining 2 chunks, original_length = " + L)) << capture.dump();
  EXPECT_TRUE(capture.has("DEBUG", "Initialized result tensor: [2, 2, " + L + "] weights: 2 x " + L));
  EXPECT_TRUE(capture.has("DEBUG", "Processing chunk 0 start_pos = 0 chunk dims: [2, 2, " + C + "]"));
  EXPECT_TRUE(capture.has("DEBUG", "Processing chunk 1 start_pos = " + std::to_string(step) + " chunk dims: [2, 2, " + C + "]"));
  // Both fades are linear over overlap - 1 = 5119 intervals, and their end values are exactly 1.
  // At i = 2560 the fade-in is 2560 / 5119 and the fade-out 2559 / 5119, so the blend of 1 and 3
  // is about 2.0002.
  const float d = 1.0f / static_cast<float>(overlap - 1);
  for (const std::int64_t i : {std::int64_t{0}, std::int64_t{1}, overlap / 2, overlap - 1}) {
    const float fadeIn = i == overlap - 1 ? 1.0f : static_cast<float>(i) * d;
    const float fadeOut = i == 0 ? 1.0f : static_cast<float>(overlap - 1 - i) * d;
    EXPECT_NEAR(both(0, 1, step + i), fadeOut * 1.0f + fadeIn * 3.0f, 1e-5f) << i;
  }
  // Frame 10 lies before the second chunk starts and the last frame lies after the first one ends,
  // so each shows a single chunk's value without any fade.
  EXPECT_EQ(both(0, 0, 10), 1.0f);
  EXPECT_EQ(both(1, 0, length - 1), 3.0f);
}

TEST_F(StemMdx, SeparationsAgainstTheGainNetworks) {
  struct Case {
    const char* model;
    const MDXConfig* config;
    bool threading;
    bool silentNetwork;
  };
  // Each network runs once, and the threaded and single-threaded paths each meet both gains and
  // both configurations.
  const Case cases[] = {
      {"mdx_vocals_gain0", &MDX_VOCALS, true, true},
      {"mdx_instrumental_gain0", &MDX_INSTRUMENTAL, false, true},
      {"mdx_vocals_gain1", &MDX_VOCALS, false, false},
      {"mdx_instrumental_gain1", &MDX_INSTRUMENTAL, true, false},
  };
  const FloatTensor2 mix = stereoTones(308700);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.threading ? " threaded" : " single-threaded"));
    ProbeMdx model(c.model, *c.config, c.threading);
    const FloatTensor3 result = model.process(mix, {}, nullptr);
    ASSERT_EQ(result.sizes(), (FloatTensor3::Sizes{2, 2, 308700}));
    // 308700 frames make two chunks under either configuration, and each passes the network
    // exactly once.
    EXPECT_EQ(model.runs, 2);
    if (c.silentNetwork) {
      // A silent network must give an exactly silent primary stem, so no tolerance is allowed
      // here.
      EXPECT_EQ(largestDifference(result, 0, mix, 0.0f), 0.0f);
      EXPECT_LT(largestDifference(result, 1, mix, 1.0f), 1e-6f);  // the cross-fades' rounding
    } else {
      // The primary stem is the mixture times compensate, so the remainder is the mixture times 1
      // - compensate: about -0.009 for vocals and -0.019 for instrumental. The wider tolerance
      // covers the way through the spectrum and back.
      EXPECT_LT(largestDifference(result, 0, mix, c.config->compensate), 1e-3f);
      EXPECT_LT(largestDifference(result, 1, mix, 1.0f - c.config->compensate), 1e-3f);
    }
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{150000}, std::int64_t{308699}}) {
      // Whatever the network's gain, the two stems add up to the mixture again. The frames are the
      // first, one inside the first chunk and the last.
      EXPECT_NEAR(result(0, 1, n) + result(1, 1, n), mix(1, n), 1e-6f);
    }
  }
}

TEST_F(StemMdx, ThreadedAndSingleThreadedResultsAreIdentical) {
  const FloatTensor2 mix = stereoTones(600000);  // three chunks
  ProbeMdx threaded("mdx_vocals_gain1", MDX_VOCALS, true);
  ProbeMdx single("mdx_vocals_gain1", MDX_VOCALS, false);
  const FloatTensor3 a = threaded.process(mix, {}, nullptr);
  const FloatTensor3 b = single.process(mix, {}, nullptr);
  ASSERT_EQ(a.sizes(), b.sizes());
  // Compared byte for byte, since threading may change when a chunk is computed but not its
  // values. Floating-point sums depend on their order, so this also guards the order in which
  // chunks are blended.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.bytes()), 0);
}

TEST_F(StemMdx, ProgressReportsOfTwoChunks) {
  for (const bool threading : {false, true}) {
    SCOPED_TRACE(threading ? "threaded" : "single-threaded");
    ProbeMdx model("mdx_vocals_gain0", MDX_VOCALS, threading);
    std::vector<float> reports;
    model.process(stereoTones(308700), [&](float progress, float speed) {
      reports.push_back(progress);
      EXPECT_GE(speed, 0.0f);
    }, nullptr);
    // One report follows each chunk's network run, 1/2 and then 2/2, and the final report repeats
    // 1.0 once the run is complete.
    EXPECT_EQ(reports, (std::vector<float>{0.5f, 1.0f, 1.0f}));
  }
}

TEST_F(StemMdx, ALongSignalHoldsOnlyAFewChunksAtATime) {
  // 20 chunks: submission runs at most kPreprocessAhead ahead of the network.
  const std::int64_t frames = 19 * 253440 + 1000;
  ProbeMdx model("mdx_vocals_gain0", MDX_VOCALS, true);
  const FloatTensor3 result = model.process(FloatTensor2::zeros({2, frames}), {}, nullptr);
  EXPECT_EQ(result.size(2), frames);
  EXPECT_EQ(model.runs, 20);
  EXPECT_GE(model.peakChunksInFlight(), 2);
  // While chunks are being submitted for round k, up to kPreprocessAhead + 1 chunks from k onward
  // are in flight and up to kPostprocessPending earlier ones await blending. The bound leaves one
  // chunk of slack above that sum.
  EXPECT_LE(model.peakChunksInFlight(), MDXOnnx::kPreprocessAhead + 1 + MDXOnnx::kPostprocessPending + 1);
  EXPECT_EQ(model.queuedItems(), 0u);
}

TEST_F(StemMdx, RefusedInputsAndCancellationLeaveTheModelUsable) {
  for (const bool threading : {false, true}) {
    SCOPED_TRACE(threading ? "threaded" : "single-threaded");
    ProbeMdx model("mdx_vocals_gain0", MDX_VOCALS, threading);
    EXPECT_EQ(errorOf([&] { model.process(FloatTensor2::zeros({1, 1000}), {}, nullptr); }),
              "MDX expects stereo input (2 channels), got 1");
    EXPECT_EQ(errorOf([&] { model.process(FloatTensor2({2, 0}), {}, nullptr); }), "Empty audio input");
    // A flag set before the start ends the run before any chunk reaches the network, so the run
    // count stays 0.
    std::atomic<bool> cancel{true};
    EXPECT_THROW(model.process(stereoTones(1000), {}, &cancel), core::CancelledError);
    EXPECT_EQ(model.runs, 0);

    // Cancelled after the first chunk's report, while later chunks are queued.
    cancel = false;
    LogCapture capture(core::LogLevel::DEBUG);
    // The signal makes five chunks and the progress callback raises the flag after the first one.
    // The cancel must be seen before the second network run, which leaves the count at 1.
    EXPECT_THROW(model.process(stereoTones(5 * 253440), [&](float, float) { cancel = true; }, &cancel),
                 core::CancelledError);
    EXPECT_EQ(model.runs, 1);
    if (threading) {
      EXPECT_TRUE(capture.has("DEBUG", "Cleared MDX preprocess queue")) << capture.dump();
      EXPECT_TRUE(capture.has("DEBUG", "Cleared MDX postprocess queue"));
      // Leftover items would be worked on ahead of the next run's chunks.
      EXPECT_EQ(model.queuedItems(), 0u);
    }
    cancel = false;
    // The same model then completes a short run, which on the threaded path needs both workers to
    // be still alive after the cancel.
    EXPECT_EQ(model.process(stereoTones(1000), {}, &cancel).size(2), 1000);
  }
}

TEST_F(StemMdx, LoadFailures) {
  struct Case {
    std::string model;
    std::string error;
    std::string logged;
  };
  // The caller gets a short error for each kind of failure. For the network with two inputs the
  // exact reason is found in the log alone.
  const Case cases[] = {
      {"missing", "Model file not found: " + modelFile("missing"), "[-] MDXOnnx model loading failed: Model file"},
      {"not_a_model", "Failed to load ONNX model (file may be corrupted or incompatible)",
       "[-] MDXOnnx model loading failed: Failed to load ONNX model"},
      {"mdx_two_inputs", "Model validation failed", "MDXOnnx: Expected 1 input, got 2 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    LogCapture capture(core::LogLevel::INFO);
    // Loading happens in the constructor, so its exception is the one compared here.
    EXPECT_EQ(errorOf([&] { ProbeMdx model(c.model, MDX_VOCALS, true); }), c.error);
    EXPECT_TRUE(capture.has("ERROR", c.logged)) << capture.dump();
  }
  // A successful load logs the model's name, stem and chunk size at INFO level; the capture starts
  // before the constructor so that it sees them.
  LogCapture capture(core::LogLevel::INFO);
  ProbeMdx loaded("mdx_vocals_gain0", MDX_VOCALS, true);
  EXPECT_TRUE(capture.has("INFO", "[+] MDXOnnx model loaded successfully in"));
  EXPECT_TRUE(capture.has("INFO", "  Model: mdx_vocals (Primary stem: vocals) "));
  EXPECT_TRUE(capture.has("INFO", "  Chunk Size: 261120 "));
}

TEST_F(StemMdx, OutputsOfAnotherShapeAreRefusedWithTheirShape) {
  struct Case {
    const char* model;
    const char* shape;
  };
  // Each network breaks a different part of the shape: the number of dimensions, the planes (2
  // instead of 4) and the bins (3000 instead of 3072).
  const Case cases[] = {{"mdx_rank2_output", "[4, 3072]"},
                        {"mdx_two_planes_output", "[1, 2, 3072, 256]"},
                        {"mdx_short_bins_output", "[1, 4, 3000, 256]"}};
  for (const Case& c : cases) {
    for (const bool threading : {false, true}) {
      SCOPED_TRACE(std::string(c.model) + (threading ? " threaded" : ""));
      ProbeMdx model(c.model, MDX_VOCALS, threading);
      EXPECT_EQ(errorOf([&] { model.process(stereoTones(300000), {}, nullptr); }),
                std::string("MDX output has shape ") + c.shape + ", expected [1, 4, 3072, 256]");
      // 300000 frames make two chunks, so a count of 1 shows that the refusal of the first output
      // ends the run.
      EXPECT_EQ(model.runs, 1);  // no later chunk reaches the network
    }
  }
}

// The base constructor forgets the device list before adapter_ is set up, and the base destructor
// forgets it again after adapter_ is gone, so the list made with this adapter lives no longer than
// the test.
class StemMdxOnAnAdapter : public StemMdx {
 protected:
  tessaro::testing::OneAdapterPlatform adapter_;
};

// Every failure carries the same error code, so the cases below differ by message and device
// alone.
[[noreturn]] void throwOrt(const char* message) { throw Ort::Exception(message, ORT_RUNTIME_EXCEPTION); }

TEST_F(StemMdxOnAnAdapter, ADirectMLFailureMovesTheModelToTheCpuAndTheRunGoesOn) {
  const FloatTensor2 mix = stereoTones(600000);  // three chunks
  ProbeMdx reference("mdx_vocals_gain1", MDX_VOCALS, false);
  const FloatTensor3 expected = reference.process(mix, {}, nullptr);
  for (const bool threading : {false, true}) {
    SCOPED_TRACE(threading ? "threaded" : "single-threaded");
    ProbeMdx model("mdx_vocals_gain1", MDX_VOCALS, threading, "directml:0");
    ASSERT_EQ(model.type(), core::DeviceType::DirectML);
    model.beforeRun = [](int run) {
      // Only the second run fails, so the first chunk is finished on the adapter and the second
      // one is retried.
      if (run == 2) throwOrt("Non-zero status code returned while running Conv node. 80070057");
    };
    // Created after the model, so the threading message of the constructor is not in it; the
    // message would appear only if the workers were started again.
    LogCapture capture;
    const FloatTensor3 result = model.process(mix, {}, nullptr);
    ASSERT_EQ(result.sizes(), expected.sizes());
    EXPECT_EQ(std::memcmp(result.data(), expected.data(), result.bytes()), 0);
    // Run 1 is the first chunk, run 2 the failing second one, run 3 its retry on the CPU and run 4
    // the third chunk.
    EXPECT_EQ(model.runs, 4);
    EXPECT_TRUE(capture.has("ERROR", "MDX ONNX inference failed - ONNX Runtime error: Non-zero status"));
    EXPECT_TRUE(capture.has("WARNING", "DirectML inference error detected for MDX. Falling back to CPU and retrying once."));
    EXPECT_TRUE(capture.has("INFO", "MDX retry on CPU succeeded after DirectML failure."));
    EXPECT_FALSE(capture.mentions("MDX threading initialized successfully"));  // the workers went on
    EXPECT_FALSE(capture.mentions("broken"));
    // The move to the CPU is lasting: type, device text and device info all report it after the
    // run.
    EXPECT_EQ(model.type(), core::DeviceType::CPU);
    EXPECT_EQ(model.getDevice(), "cpu");
    EXPECT_EQ(model.deviceInfo().id, "cpu");
  }
}

TEST_F(StemMdxOnAnAdapter, OtherFailuresAndASecondFailureAreNotRetried) {
  struct Case {
    std::string device;
    std::function<void(int)> beforeRun;
    std::string error;
    std::string logged;
  };
  // In order: a failure on DirectML whose message does not point to it, a DirectML message while
  // already on the CPU, and a DirectML failure whose retry fails as well. The hook throws on every
  // run, so the third case has no way to succeed.
  const Case cases[] = {
      {"directml:0", [](int) { throwOrt("invalid dimensions"); }, "invalid dimensions",
       "MDX ONNX inference failed - ONNX Runtime error: invalid dimensions "},
      {"cpu", [](int) { throwOrt("DmlExecutionProvider failed"); }, "DmlExecutionProvider failed",
       "MDX ONNX inference failed - ONNX Runtime error: DmlExecutionProvider failed "},
      {"directml:0", [](int) { throwOrt("DirectML.dll lost the device"); }, "DirectML.dll lost the device",
       "MDX fallback to CPU also failed: DirectML.dll lost the device "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " " + c.error);
    ProbeMdx model("mdx_vocals_gain0", MDX_VOCALS, true, c.device);
    model.beforeRun = c.beforeRun;
    LogCapture capture;
    // The caller gets the ONNX Runtime message unchanged; the text about the fallback goes to the
    // log.
    EXPECT_EQ(errorOf([&] { model.process(stereoTones(1000), {}, nullptr); }), c.error);
    EXPECT_TRUE(capture.has("ERROR", c.logged)) << capture.dump();
  }
}

}  // namespace
}  // namespace tessaro::mdx
