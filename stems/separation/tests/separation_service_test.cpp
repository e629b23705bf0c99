// The separation entry points over real models loaded from the tiny networks of testing/models: the
// Demucs mask network gives source s the waveform b_s x mix (b = 0.1, 0.2, 0.3, 0.4); the MDX gain
// network with g = 0 gives a silent primary stem and the mixture as the remainder.
#include "stems/separation/separation_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "stems/core/cancelled_error.h"
#include "stems/core/devices/device_list_cache.h"
#include "stems/core/tests/error_of.h"
#include "stems/core/tests/log_capture.h"
#include "stems/separation/device_text.h"
#include "stems/separation/model_cache.h"
#include "testing/paths/test_folders.h"

namespace tessaro::separation {
namespace {

namespace fs = std::filesystem;
using core::testing::LogCapture;
using core::testing::errorOf;

std::string modelFile(const std::string& name) { return (test_folders::models() / (name + ".onnx")).string(); }

// In the order of the Demucs stems: drums, bass, other, vocals. The index s below relies on it.
constexpr float kGains[] = {0.1f, 0.2f, 0.3f, 0.4f};

// Zero-mean tones, one row per channel.
std::vector<std::vector<float>> tones(int channels, std::int64_t frames, double rate) {
  std::vector<std::vector<float>> rows(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    auto& row = rows[static_cast<std::size_t>(c)];
    double sum = 0.0;
    for (std::int64_t n = 0; n < frames; ++n) {
      // Channel 0 is a 220 Hz tone and channel 1 a 330 Hz tone, so swapped channels would give
      // wrong samples.
      row.push_back(static_cast<float>(0.5 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * static_cast<double>(n) / rate)));
      sum += row.back();
    }
    // The sum was taken over the stored floats, so what is removed is the mean of the samples as
    // they are, rounding included.
    for (float& value : row) value -= static_cast<float>(sum / static_cast<double>(frames));
  }
  return rows;
}

// The request keeps bare pointers into rows and copies no samples, so rows must outlive every use
// of the request. The frame count comes from the first row, and no rows give 0 frames.
SeparationRequest requestFor(ModelType type, const std::string& path, const std::vector<std::vector<float>>& rows,
                             const std::string& device = "cpu") {
  SeparationRequest request;
  request.model = type;
  request.modelPath = path;
  request.device = device;
  for (const auto& row : rows) request.channels.push_back(row.data());
  request.frames = rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size());
  return request;
}

// The entry points use the process-wide model cache, so it is emptied before and after each test;
// otherwise entry counts would depend on the tests run earlier. The process id in the folder name
// keeps test programs running side by side apart.
class StemSeparation : public ::testing::Test {
 protected:
  StemSeparation() {
    core::forgetDeviceListForTests();
    ModelCache::instance().clearAll();
    folder = fs::temp_directory_path() / ("tso-separation-" + std::to_string(::getpid()));
    fs::create_directories(folder / "vocals");
  }
  ~StemSeparation() override {
    ModelCache::instance().clearAll();
    core::forgetDeviceListForTests();
    fs::remove_all(folder);
  }
  fs::path folder;
};

TEST_F(StemSeparation, NamesAndDeviceTexts) {
  EXPECT_EQ(modelTypeFromName("mdxVocals"), ModelType::mdxVocals);
  EXPECT_EQ(modelTypeFromName("Demucs"), std::nullopt);
  EXPECT_EQ(modelTypeName(static_cast<ModelType>(7)), "unknown");
  // 343980 frames are 7.8 s at 44100 Hz, and the fast variant's 85995 frames are 3.9 s at 22050
  // Hz.
  EXPECT_EQ(segmentFramesForModelType(ModelType::demucs), 343980u);
  EXPECT_EQ(segmentFramesForModelType(ModelType::demucsFast), 85995u);
  EXPECT_EQ(warmupFramesForModelType(ModelType::mdxInstrumental), 652680);
  // The check is case-sensitive and looks at the form of the text: "directml:" passes without an
  // index, but "directml" without the colon does not.
  for (const auto& [text, valid] : std::vector<std::pair<std::string, bool>>{
           {"auto", true}, {"cpu", true}, {"directml:", true}, {"directml:1", true}, {"directml", false},
           {"CPU", false}, {"", false}}) {
    EXPECT_EQ(core::isValidDeviceString(text), valid) << text;
  }
  SeparationResult empty;
  EXPECT_EQ(empty.findStem("vocals"), nullptr);
}

TEST_F(StemSeparation, InputsAreCheckedBeforeAnyModelLoads) {
  const auto stereo = tones(2, 100, 44100);
  const auto mono = tones(1, 100, 22050);
  struct Case {
    SeparationRequest request;
    std::string error;
  };
  std::vector<Case> cases = {
      {requestFor(ModelType::demucsFast, modelFile("demucs_mask"), stereo), "demucsFast expects 1 input channel(s), got 2"},
      {requestFor(ModelType::mdxVocals, modelFile("mdx_vocals_gain0"), mono), "mdxVocals expects 2 input channel(s), got 1"},
      {requestFor(ModelType::demucs, modelFile("demucs_mask"), stereo), "Input channel data is missing"},
      {requestFor(ModelType::demucs, modelFile("demucs_mask"), stereo), "Input audio is empty"},
  };
  // The channel count is still right, so the missing buffer is what gets reported. In the next
  // case the buffers are there and only the length is wrong.
  cases[2].request.channels[1] = nullptr;
  cases[3].request.frames = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(errorOf([&] { separate(c.request); }), c.error);
  }
  // The flag is set before the call, so the separation must stop before it loads anything. The
  // empty cache checked below covers this request and all the cases above.
  std::atomic<bool> cancel{true};
  SeparationRequest cancelled = requestFor(ModelType::demucs, modelFile("demucs_mask"), stereo);
  cancelled.cancelFlag = &cancel;
  EXPECT_THROW(separate(cancelled), core::CancelledError);
  EXPECT_TRUE(ModelCache::instance().listModels().empty());
  // Every call above ended with an exception, and the count of running separations must still come
  // back to zero.
  EXPECT_EQ(activeSeparationCount(), 0);
}

TEST_F(StemSeparation, DemucsTypesGiveFourNamedStems) {
  struct Case {
    ModelType type;
    int channels;
    double rate;
  };
  for (const Case& c : {Case{ModelType::demucs, 2, 44100}, Case{ModelType::demucsFast, 1, 22050}}) {
    SCOPED_TRACE(modelTypeName(c.type));
    // 30000 frames are shorter than one segment of either type, so the model's input is longer
    // than the audio and the stems must be cut back to the request's length.
    const auto rows = tones(c.channels, 30000, c.rate);
    SeparationRequest request = requestFor(c.type, modelFile("demucs_mask"), rows);
    std::vector<float> reports;
    request.onProgress = [&](float progress, float, const std::string& model, const std::string& device) {
      reports.push_back(progress);
      // Progress carries a display name, "Demucs" or "DemucsFast", not the "demucs" or
      // "demucsFast" that modelTypeName gives.
      EXPECT_EQ(model, c.type == ModelType::demucs ? "Demucs" : "DemucsFast");
      EXPECT_EQ(device, "CPU");
    };
    const SeparationResult result = separate(request);
    EXPECT_EQ(result.stemNames, (std::vector<std::string>{"drums", "bass", "other", "vocals"}));
    EXPECT_EQ(result.sampleRate, static_cast<std::int32_t>(c.rate));
    EXPECT_EQ(result.channels, c.channels);
    EXPECT_EQ(result.deviceType, "CPU");
    EXPECT_EQ(result.requestedDevice, "cpu");
    EXPECT_FALSE(result.fallbackOccurred);
    ASSERT_EQ(result.stems.size(), 4u);
    EXPECT_FALSE(reports.empty());
    for (std::size_t s = 0; s < 4; ++s) {
      const Stem& stem = result.stems[s];
      EXPECT_EQ(stem.mono, c.channels == 1);
      // A mono stem has its samples in left and leaves right empty, so readers must check mono or
      // the size before they index right.
      EXPECT_EQ(stem.right.size(), c.channels == 1 ? 0u : 30000u);
      ASSERT_EQ(stem.left.size(), 30000u);
      // The first and last samples are included because errors of padding or trimming show at the
      // ends.
      for (const std::size_t n : {0u, 12345u, 29999u}) {
        EXPECT_NEAR(stem.left[n], kGains[s] * rows[0][n], 1e-5f);
        if (c.channels == 2) {
          EXPECT_NEAR(stem.right[n], kGains[s] * rows[1][n], 1e-5f);
        }
      }
    }
    // findStem returns a pointer into the result's own stems, which is valid only as long as the
    // result is.
    EXPECT_EQ(result.findStem("bass"), &result.stems[1]);
  }
}

TEST_F(StemSeparation, TheProcessorFallbackRewritesOnlyTheFileName) {
  // A folder named vocals holding both networks.
  fs::copy_file(modelFile("mdx_vocals_gain0"), folder / "vocals" / "mdx_vocals.onnx");
  fs::copy_file(modelFile("mdx_instrumental_gain0"), folder / "vocals" / "mdx_instrumental.onnx");
  // A copy whose file name lacks "vocals" although its folder has it, for the case where no
  // instrumental name can be derived.
  fs::copy_file(modelFile("mdx_vocals_gain0"), folder / "vocals" / "separator.onnx");
  const std::string vocals = (folder / "vocals" / "mdx_vocals.onnx").string();
  const auto rows = tones(2, 20000, 44100);

  LogCapture capture(core::LogLevel::INFO);
  // The path ending in vocals/mdx_vocals.onnx must become vocals/mdx_instrumental.onnx. Replacing
  // the first "vocals" of the whole path would change the folder and point at a file that does not
  // exist.
  const SeparationResult result = separate(requestFor(ModelType::mdxVocals, vocals, rows, "cpu"));
  EXPECT_TRUE(result.fallbackOccurred);
  EXPECT_EQ(result.fallbackReason, "CPU-only environment detected; vocals model requires too much memory");
  EXPECT_EQ(result.stemNames, (std::vector<std::string>{"instrumental", "vocals"}));
  const std::string instrumental = (folder / "vocals" / "mdx_instrumental.onnx").string();
  EXPECT_TRUE(capture.has("INFO", "Adjusted model path for fallback: " + instrumental));
  const std::vector<CachedModelInfo> rowsCached = ModelCache::instance().listModels();
  // One entry only: the vocals network is never loaded on the way to the fallback.
  ASSERT_EQ(rowsCached.size(), 1u);
  EXPECT_EQ(rowsCached[0].modelPath, instrumental);
  ASSERT_EQ(result.stems.size(), 2u);
  // Exact equality holds because the remainder is the mixture minus an estimate of zero, which
  // changes no bit of the sample.
  EXPECT_EQ(result.findStem("vocals")->left[777], rows[0][777]);  // the remainder of a silent estimate
  EXPECT_EQ(result.findStem("instrumental")->right[777], 0.0f);
  // The entry was loaded from the instrumental file, yet it is found by the vocals path that was
  // requested. This also empties the cache, which the check after the next error relies on.
  EXPECT_TRUE(ModelCache::instance().clearModel(vocals));  // the requested path matches too

  const std::string unnamed = (folder / "vocals" / "separator.onnx").string();
  EXPECT_EQ(errorOf([&] { separate(requestFor(ModelType::mdxVocals, unnamed, rows, "cpu")); }),
            "Cannot fallback to instrumental model: unable to determine instrumental model path from " + unnamed);
  EXPECT_TRUE(ModelCache::instance().listModels().empty());

  // The instrumental type never falls back.
  const SeparationResult direct = separate(requestFor(ModelType::mdxInstrumental, instrumental, rows, "cpu"));
  EXPECT_FALSE(direct.fallbackOccurred);
  EXPECT_EQ(direct.stemNames, (std::vector<std::string>{"instrumental", "vocals"}));
}

TEST_F(StemSeparation, LoadingAndWarmingUp) {
  EXPECT_TRUE(loadModelOfType(ModelType::mdxInstrumental, modelFile("mdx_instrumental_gain0"), "cpu"));
  warmupModelOfType(ModelType::mdxInstrumental, modelFile("mdx_instrumental_gain0"), "cpu", nullptr);
  EXPECT_THROW(loadModelOfType(ModelType::demucs, modelFile("missing"), "cpu"), std::runtime_error);

  // A trial run that fails reports its failure; the model stays cached.
  LogCapture capture(core::LogLevel::INFO);
  // This network loads and fails only when it runs, because its output has the wrong rank. The
  // device is not "cpu" because a vocals request there would look for an instrumental file name,
  // and this name has no "vocals" to replace.
  EXPECT_EQ(errorOf([&] { warmupModelOfType(ModelType::mdxVocals, modelFile("mdx_rank2_output"), "directml:0", nullptr); }),
            "MDX output has shape [4, 3072], expected [1, 4, 3072, 256]");
  EXPECT_TRUE(capture.has("WARNING", "Warmup processing failed (model still loaded):"));
  EXPECT_TRUE(ModelCache::instance().isModelLoaded(modelFile("mdx_rank2_output")));

  std::atomic<bool> cancel{true};
  // The cancellation arrives as its own type and not as a failed warm-up, so callers can tell the
  // two apart.
  EXPECT_THROW(warmupModelOfType(ModelType::mdxInstrumental, modelFile("mdx_instrumental_gain0"), "cpu", &cancel),
               core::CancelledError);

  // Loading and separating refuse the torch backend at different places, so their messages differ.
  setDemucsBackend(DemucsBackend::torch);
  EXPECT_EQ(errorOf([&] { loadModelOfType(ModelType::demucs, modelFile("demucs_mask"), "cpu"); }),
            "Model type not supported: demucs");
  // The temporary rows live until the end of the full expression, which includes the whole
  // separate call, so the request's pointers stay valid.
  EXPECT_EQ(errorOf([&] { separate(requestFor(ModelType::demucs, modelFile("demucs_mask"), tones(2, 100, 44100))); }),
            "Torch support not enabled");
  // The backend is a setting of the whole process; left at torch, it would make later Demucs tests
  // fail. The checks above are EXPECT and not ASSERT, so a failed one still reaches this line.
  setDemucsBackend(DemucsBackend::onnx);
}

}  // namespace
}  // namespace tessaro::separation
